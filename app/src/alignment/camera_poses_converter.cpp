/*
 * Turns the images.bin of a COLMAP workspace into a JSON file of camera centres and rotations.
 * convert() picks the highest-numbered model folder, parses the whole file into poses, formats
 * them as text and writes that beside the workspace. The helpers are static and keep no state
 * between calls; errors thrown while reading or writing are caught in convert() and become one log
 * line and a false result.
 */
#include "alignment/camera_poses_converter.h"

#include "alignment/colmap_images_bin.h"
#include "core/file_util.h"
#include "core/json.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <charconv>
#include <cmath>

namespace zorv {

using namespace Qt::StringLiterals;

// The formula holds for a unit quaternion only; any other length gives a matrix that is no pure
// rotation, and its transpose is then no inverse for parseImagesBin(). For example (1, 0, 0, 0)
// gives the identity, and a quarter turn about z, with qw = qz = √½, gives the rows (0, -1, 0),
// (1, 0, 0), (0, 0, 1).
std::array<std::array<double, 3>, 3> CameraPosesConverter::qvec2rotmat(double qw, double qx, double qy, double qz)
{
    return {{
        {1 - 2 * qy * qy - 2 * qz * qz, 2 * qx * qy - 2 * qw * qz, 2 * qx * qz + 2 * qw * qy},
        {2 * qx * qy + 2 * qw * qz, 1 - 2 * qx * qx - 2 * qz * qz, 2 * qy * qz - 2 * qw * qx},
        {2 * qx * qz - 2 * qw * qy, 2 * qy * qz + 2 * qw * qx, 1 - 2 * qx * qx - 2 * qy * qy},
    }};
}

std::vector<CameraPose> CameraPosesConverter::parseImagesBin(const QByteArray &bytes)
{
    QBuffer file;
    // QBuffer ignores setData() once it is open, so the bytes go in first.
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    std::vector<CameraPose> poses;
    for (const ColmapImageRecord &image : readColmapImagesBin(file)) {
        const auto [qw, qx, qy, qz] = image.qvec;
        const auto [tx, ty, tz] = image.tvec;
        CameraPose pose;
        pose.name = image.name;
        const auto r = qvec2rotmat(qw, qx, qy, qz);
        for (int k = 0; k < 3; ++k) {
            // The file stores the world-to-camera transform, so it is inverted here: column k of r
            // serves as row k of the transpose. With the identity and t = (1, 2, 3) the centre is
            // (-1, -2, -3).
            pose.position[k] = -(r[0][k] * tx + r[1][k] * ty + r[2][k] * tz);
            pose.rotation[k] = {r[0][k], r[1][k], r[2][k]};
        }
        // A linear search keeps the poses in file order without a second index, at a cost that
        // grows with the square of the image count.
        auto existing = std::find_if(poses.begin(), poses.end(),
                                     [&name = pose.name](const CameraPose &p) { return p.name == name; });
        if (existing != poses.end())
            *existing = pose;
        else
            poses.push_back(pose);
    }
    return poses;
}

QString CameraPosesConverter::formatDouble(double value)
{
    // NaN and the infinities have to leave before the digit parsing below: to_chars writes them
    // without an exponent, and std::stoi would throw on the rest.
    if (std::isnan(value))
        return u"NaN"_s;
    if (std::isinf(value))
        return value > 0 ? u"Infinity"_s : u"-Infinity"_s;
    if (value == 0)
        return std::signbit(value) ? u"-0.0"_s : u"0.0"_s;
    // Shortest round-trip digits and the decimal exponent, then laid out by hand.
    char buffer[64];
    // Scientific form always gives one digit, an optional fraction and an exponent, so digits and
    // exponent separate easily: 1250 becomes "1.25e+03", that is digits "125" and exponent 3.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const bool negative = text.front() == '-';
    const auto ePos = text.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < ePos; ++i) {
        if (text[i] != '.')
            digits += text[i];
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int exponent = std::stoi(text.substr(ePos + 1));
    std::string out = negative ? "-" : "";
    // The exponent is rebuilt from the integer, which drops the padding of to_chars: "1e-07" comes
    // out as "1e-7".
    if (exponent < -6 || exponent >= 21) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        // The zeros between the point and the first digit number one less than the negated
        // exponent: 0.00125 has digits "125" and exponent -3, so two zeros give "0.00125".
        out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
        // All digits lie before the point, so zeros fill up to the units place: "125" with
        // exponent 3 needs one and gives "1250.0".
        out += digits + std::string(static_cast<size_t>(exponent + 1 - static_cast<int>(digits.size())), '0') + ".0";
    } else {
        // The point falls inside the digits: "125" with exponent 1 splits after two and gives
        // "12.5".
        out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." + digits.substr(static_cast<size_t>(exponent + 1));
    }
    return QString::fromStdString(out);
}

QByteArray CameraPosesConverter::toJson(const std::vector<CameraPose> &poses)
{
    if (poses.empty())
        return "{}";
    // The text is laid out by hand so that the numbers keep the form formatDouble() gives them;
    // only the image name goes through dumpJson, which quotes and escapes it.
    QString out = u"{\n"_s;
    const auto list = [](const std::array<double, 3> &values, const QString &indent) {
        QString text = u"[\n"_s;
        for (int i = 0; i < 3; ++i)
            text += indent + u"  "_s + formatDouble(values[i]) + (i < 2 ? u",\n"_s : u"\n"_s);
        return text + indent + u"]"_s;
    };
    for (size_t i = 0; i < poses.size(); ++i) {
        const CameraPose &pose = poses[i];
        out += u"  "_s + QString::fromUtf8(dumpJson(Json(pose.name.toStdString()))) + u": {\n"_s;
        out += u"    \"position\": "_s + list(pose.position, u"    "_s) + u",\n"_s;
        out += u"    \"rotation\": [\n"_s;
        for (int row = 0; row < 3; ++row)
            out += u"      "_s + list(pose.rotation[row], u"      "_s) + (row < 2 ? u",\n"_s : u"\n"_s);
        out += u"    ]\n  }"_s + (i + 1 < poses.size() ? u",\n"_s : u"\n"_s);
    }
    out += u"}"_s;
    return out.toUtf8();
}

QString CameraPosesConverter::findMaxNumberedFolder(const QString &folder)
{
    static const QRegularExpression digitsOnly(u"^[0-9]+$"_s);
    QString best;
    const auto entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        if (!digitsOnly.match(name).hasMatch())
            continue;
        // Compare by value without overflowing: strip leading zeros, then length, then text.
        const auto trimmed = [](const QString &s) {
            qsizetype i = 0;
            // Stops before the last character, so "000" becomes "0" and not an empty text.
            while (i + 1 < s.size() && s[i] == u'0')
                ++i;
            return s.mid(i);
        };
        const QString a = trimmed(name);
        const QString b = trimmed(best);
        // Once leading zeros are gone, the longer number is the larger, so "10" beats "2" although
        // it sorts lower as text. Equal values such as "1" and "01" keep the one met first, and
        // the name is returned with its zeros so that it still fits the folder on disk.
        if (best.isEmpty() || a.size() > b.size() || (a.size() == b.size() && a > b))
            best = name;
    }
    return best;
}

bool CameraPosesConverter::convert(const QString &workspaceFolder, const AlignmentLogSink &log) const
{
    const QString sparse = workspaceFolder + u"/sparse"_s;
    const QString model = findMaxNumberedFolder(sparse);
    if (model.isEmpty()) {
        log(u"❌ No valid sparse folder found"_s);
        return false;
    }
    const QString imagesBin = sparse + u"/"_s + model + u"/images.bin"_s;
    if (!QFileInfo::exists(imagesBin)) {
        log(u"❌ images.bin not found: "_s + imagesBin);
        return false;
    }
    try {
        // cleanPath drops a trailing slash, which would otherwise make absoluteDir() the workspace
        // itself. A workspace "/data/job/colmap" gives "/data/job/output".
        const QString outputFolder = QFileInfo(QDir::cleanPath(workspaceFolder)).absoluteDir().filePath(u"output"_s);
        if (!QDir().mkpath(outputFolder))
            throw ColmapModelError("cannot create " + outputFolder.toStdString());
        QFile file(imagesBin);
        if (!file.open(QIODevice::ReadOnly))
            throw ColmapModelError(file.errorString().toStdString());
        // Parsing is complete before the write starts, so a damaged images.bin leaves an earlier
        // camera_poses.json as it was.
        const auto poses = parseImagesBin(file.readAll());
        QString error;
        if (!writeFileAtomic(outputFolder + u"/camera_poses.json"_s, toJson(poses), &error))
            throw ColmapModelError(error.toStdString());
        log(u"✅ camera_poses.json created successfully ("_s + QString::number(poses.size()) + u" cameras)"_s);
        return true;
    } catch (const std::exception &e) {
        log(u"❌ Error converting images.bin to JSON: "_s + QString::fromStdString(e.what()));
        return false;
    }
}

} // namespace zorv
