/*
 * Decides whether a set of frames carries GPS good enough for spatial matching or GPS alignment.
 * `ColmapGpsCheck::run` lists the images, has exiftool read the whole input folder in one call and
 * hands the records to `evaluate`, which sorts the frames into problem lists or valid positions
 * and measures the spread of the latter. `problem` turns that survey into a refusal text, or none.
 * The exiftool call is passed in as a function, so no process is started here directly.
 */
#include "alignment/gps_check.h"

#include "inputs/image_listing.h"

#include <QDir>
#include <QSet>

#include <cmath>

namespace zorv {

using namespace Qt::StringLiterals;

QString gpsUseText(GpsUse use)
{
    return use == GpsUse::spatialMatcher ? u"GpsUse.spatialMatcher"_s : u"GpsUse.modelAligner"_s;
}

QStringList gpsExiftoolOptions()
{
    // "-n" prints coordinates as decimal numbers instead of degrees, minutes and seconds, the form
    // readNumber can take; "-r" covers sub-folders.
    return {u"-q"_s, u"-q"_s, u"-n"_s, u"-r"_s, u"-json"_s, u"-fast2"_s, u"-GPSLatitude"_s, u"-GPSLongitude"_s};
}

namespace {

// Both sides of the lookup go through this function, so "Cam1\A.JPG" and "cam1/a.jpg" meet at the
// same key.
QString matchKey(const QString &path)
{
    QString key = path;
    key.replace(u'\\', u'/');
    return key.toLower();
}

// Takes a number, or text that is a number as a whole. A null record, a missing key or text such
// as "48 deg" gives nullopt and not 0, so an unreadable position cannot pass for the fake location
// (0, 0).
std::optional<double> readNumber(const Json &record, const char *key)
{
    if (!record.is_object())
        return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end())
        return std::nullopt;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        bool ok = false;
        const double value = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

} // namespace

GpsCheckResult GpsCheckResult::evaluate(const Json &records, const QStringList &frames, const QString &inputFolder)
{
    const QDir input(inputFolder);
    // The map holds pointers into `records`, not copies, so it may not outlive the caller's JSON.
    std::map<QString, const Json *> byPath;
    if (records.is_array()) {
        for (const Json &record : records) {
            if (!record.is_object())
                continue;
            const auto source = record.find("SourceFile");
            if (source == record.end() || !source->is_string())
                continue;
            QString path = QString::fromStdString(source->get<std::string>());
            path.replace(u'\\', u'/');
            // Relative to the input folder, a record's path takes the form the frames have: with
            // input "/p/input", "/p/input/a/1.jpg" becomes "a/1.jpg".
            byPath[matchKey(input.relativeFilePath(path))] = &record;
        }
    }
    GpsCheckResult result;
    result.total = static_cast<int>(frames.size());
    std::vector<std::pair<double, double>> valid;
    for (const QString &frame : frames) {
        const auto found = byPath.find(matchKey(frame));
        // A frame without a record is read from this null value, which yields no coordinates and
        // puts the frame in `noGps`.
        const Json empty;
        const Json &record = found == byPath.end() ? empty : *found->second;
        const auto lat = readNumber(record, "GPSLatitude");
        const auto lon = readNumber(record, "GPSLongitude");
        // Each frame lands in exactly one group, which validCount() relies on when it subtracts
        // the list sizes. Both coordinates must be near zero to count as fake: (0, 9.5) on the
        // equator is valid.
        if (!lat || !lon)
            result.noGps.append(frame);
        else if (std::fabs(*lat) < 0.000001 && std::fabs(*lon) < 0.000001)
            result.fakeLocation.append(frame);
        else if (std::fabs(*lat) > 90.0 || std::fabs(*lon) > 180.0)
            result.outOfRange.append(frame);
        else
            valid.emplace_back(*lat, *lon);
    }
    result.spreadMeters = ImageListing::gpsSpread(valid);
    return result;
}

std::optional<QString> GpsCheckResult::problem(GpsUse use) const
{
    const QString subject = use == GpsUse::spatialMatcher ? u"Spatial matching"_s : u"GPS alignment"_s;
    if (total == 0)
        return subject + u" can't be used: no images were found."_s;
    const QString advice = use == GpsUse::spatialMatcher
                               ? u"Choose Sequential or Exhaustive (Align › Matcher) instead."_s
                               : u"Choose Orientation (Align › Aligner) instead."_s;
    if (noGps.isEmpty() && fakeLocation.isEmpty() && outOfRange.isEmpty()) {
        constexpr double minimumSpread = 10.0;
        // Spatial matching is not held to a minimum spread. For GPS alignment a spread of 3.2 m is
        // refused, while exactly 10 m passes.
        if (use == GpsUse::modelAligner && spreadMeters < minimumSpread) {
            return subject + u" can't be used: the GPS positions of these images span only "_s
                   + QString::number(spreadMeters, 'f', 1) + u" m (at least "_s
                   + QString::number(minimumSpread, 'f', 0)
                   + u" m is needed). The GPS probably didn't update while shooting, so the model would be "
                     "scaled and placed wrongly. "_s
                   + advice;
        }
        return std::nullopt;  // a NaN spread fails the comparison above and counts as enough
    }
    QStringList counts;
    if (!noGps.isEmpty())
        counts << QString::number(noGps.size()) + u" have no GPS"_s;
    if (!fakeLocation.isEmpty())
        counts << QString::number(fakeLocation.size()) + u" have a fake location (0, 0)"_s;
    if (!outOfRange.isEmpty())
        counts << QString::number(outOfRange.size()) + u" have a location out of range"_s;
    // At most five names, those without GPS first: with four of them and three fake locations, the
    // examples are the four and the first of the three.
    const QStringList examples = (noGps + fakeLocation + outOfRange).mid(0, 5);
    return subject + u" can't be used: it needs GPS on every image, but of "_s + QString::number(total)
           + u" images "_s + counts.join(u", "_s) + u" (e.g. "_s + examples.join(u", "_s) + u"). "_s + advice;
}

} // namespace zorv

namespace zorv {

QCoro::Task<GpsCheckResult> ColmapGpsCheck::run(QString inputFolder, std::optional<QStringList> frames,
                                                ExiftoolRun exiftool)
{
    QStringList images = ImageListing::listImages(inputFolder);
    if (frames) {
        const QSet<QString> wanted(frames->cbegin(), frames->cend());
        // Filtering the listing, rather than taking `frames` as given, leaves out requested frames
        // that are not among the listed images; they do not count in `total`.
        images.removeIf([&wanted](const QString &path) { return !wanted.contains(path); });
    }
    const QStringList options = gpsExiftoolOptions();
    const QStringList paths{inputFolder};
    const CommandResult result = co_await exiftool(options, paths);
    const QByteArray output = result.stdoutText.trimmed().toUtf8();
    Json records = Json::array();
    if (!output.isEmpty()) {
        const auto parsed = parseJson(output);
        // Output counts for more than the exit code, so records printed before a failure are still
        // used. Output that is not a JSON array leaves `records` empty, and every image then
        // counts as having no GPS.
        if (parsed && parsed->is_array())
            records = *parsed;
    } else if (result.exitCode != 0 && !images.isEmpty()) {
        throw GpsReadError(("exiftool: " + result.stderrText.trimmed()).toStdString());
    }
    co_return GpsCheckResult::evaluate(records, images, inputFolder);
}

} // namespace zorv
