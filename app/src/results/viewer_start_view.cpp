/*
 * Chooses the photo of a COLMAP model from whose place the viewer first shows a result trained on
 * it. forResult leads the way: modelFolderFor finds the model, readCameras turns its images file
 * into centres and axes in world coordinates, choose picks one photo, and readFieldsOfView
 * supplies that photo's vertical angle by camera id. A pose that cannot be read throws
 * ColmapCameraError, which forResult turns into a missing view with a reason. Trouble in the
 * cameras file is milder: the view is still given, without its field of view.
 */
#include "results/viewer_start_view.h"

#include "alignment/alignment_history.h"
#include "alignment/camera_poses_converter.h"
#include "alignment/colmap_images_bin.h"
#include "alignment/training_model_folder.h"
#include "core/json.h"
#include "results/result_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace zorv {

using Vec3 = std::array<double, 3>;

namespace {

Vec3 add(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(const Vec3 &a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Vec3 &a) { return std::sqrt(dot(a, a)); }

bool finite(const Vec3 &a)
{
    return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

QVariantList toList(const Vec3 &a)
{
    return {a[0], a[1], a[2]};
}

QString decodeName(const QByteArray &raw)
{
    // Stateless makes a sequence cut off at the end an error instead of a remainder kept for the
    // next call. The conversion happens when the result becomes a QString, so hasError is asked
    // after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = decoder.decode(raw);
    if (decoder.hasError())
        throw ColmapCameraError("an image name of the model is not UTF-8");
    return name;
}

std::vector<RegisteredCamera> parseImagesBin(QFile &file)
{
    std::vector<ColmapImageRecord> images;
    try {
        images = readColmapImagesBin(file);
    } catch (const ColmapModelError &error) {
        // Changed into the one exception type that forResult catches, so binary and text models
        // fail alike.
        throw ColmapCameraError(error.what());
    }
    std::vector<RegisteredCamera> cameras;
    cameras.reserve(images.size());
    for (const ColmapImageRecord &image : images) {
        cameras.push_back(ViewerStartViews::fromColmap(image.name, image.qvec, image.tvec));
        // fromColmap knows the pose alone; the camera id is added here because forResult looks up
        // the field of view by it.
        cameras.back().cameraId = image.cameraId;
    }
    return cameras;
}

// Solves the symmetric 3x3 system a·x = b; none when it is nearly singular for its scale.
std::optional<Vec3> solve(const std::array<Vec3, 3> &a, const Vec3 &b)
{
    const auto det3 = [](const Vec3 &c0, const Vec3 &c1, const Vec3 &c2) {
        return c0[0] * (c1[1] * c2[2] - c1[2] * c2[1]) - c1[0] * (c0[1] * c2[2] - c0[2] * c2[1])
            + c2[0] * (c0[1] * c1[2] - c0[2] * c1[1]);
    };
    // The columns of the matrix, for Cramer's rule: each unknown is the determinant with its
    // column replaced by b, divided by the determinant of the whole.
    const Vec3 c0{a[0][0], a[1][0], a[2][0]};
    const Vec3 c1{a[0][1], a[1][1], a[2][1]};
    const Vec3 c2{a[0][2], a[1][2], a[2][2]};
    const double det = det3(c0, c1, c2);
    // With unit axes each photo adds 2 to the trace. Two photos give 4, so the limit is 0.001 *
    // (4/3)^3, about 0.0024, while their determinant is 2 * sin² of the angle between them: axes
    // less than about 2 degrees apart are refused.
    const double trace = a[0][0] + a[1][1] + a[2][2];
    // Relative to the scale of the matrix: axes all (nearly) parallel leave one direction unfixed.
    if (!(trace > 0) || std::abs(det) < 1e-3 * std::pow(trace / 3, 3))
        return std::nullopt;
    return Vec3{det3(b, c1, c2) / det, det3(c0, b, c2) / det, det3(c0, c1, b) / det};
}

// The point nearest to every photo's axis (least squares), when the photos look at it together:
// in front of most of them, and most of them look at it within 30 degrees.
std::optional<Vec3> sharedFocus(const std::vector<RegisteredCamera> &cameras)
{
    if (cameras.size() < 2)
        return std::nullopt;
    std::array<Vec3, 3> a{};
    Vec3 b{};
    for (const RegisteredCamera &camera : cameras) {
        const Vec3 &f = camera.forward;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // I - f·fᵀ removes the part of an offset that runs along the axis and leaves the
                // distance from it. A photo looking along z adds 1, 1, 0 on the diagonal: it fixes
                // x and y of the point and says nothing of z, which has to come from photos
                // looking another way.
                const double m = (r == c ? 1.0 : 0.0) - f[r] * f[c];
                a[r][c] += m;
                b[r] += m * camera.centre[c];
            }
        }
    }
    const std::optional<Vec3> focus = solve(a, b);
    if (!focus || !finite(*focus))
        return std::nullopt;
    std::vector<double> angles;
    for (const RegisteredCamera &camera : cameras) {
        const Vec3 to = sub(*focus, camera.centre);
        const double d = length(to);
        // Rounding can lift the cosine just above 1, where acos gives NaN and would upset the
        // ordering below; hence the clamp. A photo standing on the point itself has no direction
        // to it and counts as looking away.
        angles.push_back(d > 0 ? std::acos(std::clamp(dot(to, camera.forward) / d, -1.0, 1.0)) : M_PI);
    }
    // The middle angle settles both conditions, as a point behind a photo is more than 90 degrees
    // off its axis. For an even number it is the upper of the two middle ones: 5, 10, 40 and 50
    // degrees give 40, and the point is refused.
    std::nth_element(angles.begin(), angles.begin() + qsizetype(angles.size() / 2), angles.end());
    if (angles.at(angles.size() / 2) > 30.0 * M_PI / 180.0)
        return std::nullopt;
    return focus;
}

// COLMAP's camera models by id: the name "cameras.txt" gives, how many parameters follow and
// which of them is the vertical focal length (fy, or the one focal length of the "SIMPLE" ones).
struct CameraModel {
    qint32 id;
    const char *name;
    int parameters;
    // Index into the parameters, not a length: PINHOLE stores fx, fy, cx, cy, so 1; SIMPLE_PINHOLE
    // stores f, cx, cy, so 0.
    int fy;
};

// The largest parameter count, 12, is also the size of the array in parseCamerasBin; a model with
// more needs that array enlarged.
constexpr CameraModel kCameraModels[] = {
    {0, "SIMPLE_PINHOLE", 3, 0}, {1, "PINHOLE", 4, 1},           {2, "SIMPLE_RADIAL", 4, 0},
    {3, "RADIAL", 5, 0},         {4, "OPENCV", 8, 1},            {5, "OPENCV_FISHEYE", 8, 1},
    {6, "FULL_OPENCV", 12, 1},   {7, "FOV", 5, 1},               {8, "SIMPLE_RADIAL_FISHEYE", 4, 0},
    {9, "RADIAL_FISHEYE", 5, 0}, {10, "THIN_PRISM_FISHEYE", 12, 1},
};

// Takes a test instead of a key because the binary file names a model by id and the text file by
// name. The pointer leads into the constant table and stays valid; null means an unknown model.
const CameraModel *cameraModel(const std::function<bool(const CameraModel &)> &match)
{
    for (const CameraModel &model : kCameraModels)
        if (match(model))
            return &model;
    return nullptr;
}

// Height and focal length are both in pixels: 1080 over a focal length of 1080 gives 2 *
// atan(0.5), about 53.1 degrees. The negated comparisons turn away NaN as well as zero and
// negative values.
std::optional<double> verticalFieldOfView(double height, double fy)
{
    if (!(height > 0) || !(fy > 0) || !std::isfinite(height) || !std::isfinite(fy))
        return std::nullopt;
    return 2 * std::atan(height / (2 * fy)) * 180 / M_PI;
}

} // namespace

std::map<quint32, double> ViewerStartViews::parseCamerasBin(const QByteArray &bytes)
{
    std::map<quint32, double> fields;
    qsizetype at = 0;
    // Copies the next value and moves on, or leaves the position where it was when too few bytes
    // remain. memcpy asks no alignment of the byte array.
    const auto read = [&bytes, &at](auto &value) {
        if (bytes.size() - at < qsizetype(sizeof value))
            return false;
        std::memcpy(&value, bytes.constData() + at, sizeof value);
        at += sizeof value;
        return true;
    };
    quint64 count = 0;
    if (!read(count))
        return {};
    // A count larger than the data does no harm to the loop: the first read that fails ends it. A
    // record cut short drops the cameras before it too, unlike an unknown model, which keeps them.
    for (quint64 i = 0; i < count; ++i) {
        quint32 id = 0;
        qint32 modelId = 0;
        quint64 width = 0, height = 0;
        if (!read(id) || !read(modelId) || !read(width) || !read(height))
            return {};
        // An unknown model leaves the length of its record unknown, so nothing after it reads.
        const CameraModel *model = cameraModel([modelId](const CameraModel &m) { return m.id == modelId; });
        if (!model)
            return fields;
        std::array<double, 12> params{};
        // The whole parameter list is read, though one value is used, because the next record
        // starts right after it.
        for (int p = 0; p < model->parameters; ++p)
            if (!read(params[size_t(p)]))
                return {};
        if (const std::optional<double> fov = verticalFieldOfView(double(height), params[size_t(model->fy)]))
            fields[id] = *fov;
    }
    return fields;
}

std::map<quint32, double> ViewerStartViews::parseCamerasText(const QByteArray &text)
{
    std::map<quint32, double> fields;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // CAMERA_ID MODEL WIDTH HEIGHT PARAMS[]
        const QList<QByteArray> words = line.simplified().split(' ');
        // Must come before the lookup, which reads the second word. A line that does not fit is
        // passed over here, whereas parseImagesText throws on one.
        if (words.size() < 4)
            continue;
        const CameraModel *model = cameraModel([&words](const CameraModel &m) { return words.at(1) == m.name; });
        bool idOk = false, heightOk = false, fyOk = false;
        const quint32 id = words.at(0).toUInt(&idOk);
        const double height = words.at(3).toDouble(&heightOk);
        // The word count is checked against the model, so the focal length read below is sure to
        // be there.
        if (!model || !idOk || !heightOk || words.size() < 4 + model->parameters)
            continue;
        const double fy = words.at(4 + model->fy).toDouble(&fyOk);
        if (const std::optional<double> fov = fyOk ? verticalFieldOfView(height, fy) : std::nullopt)
            fields[id] = *fov;
    }
    return fields;
}

std::map<quint32, double> ViewerStartViews::readFieldsOfView(const QString &modelFolder)
{
    const QDir folder(modelFolder);
    QFile binary(folder.filePath(QStringLiteral("cameras.bin")));
    // Once cameras.bin exists it decides alone: if it cannot be opened the result is empty, and
    // cameras.txt is not tried.
    if (binary.exists())
        return binary.open(QIODevice::ReadOnly) ? parseCamerasBin(binary.readAll()) : std::map<quint32, double>();
    QFile text(folder.filePath(QStringLiteral("cameras.txt")));
    if (text.exists() && text.open(QIODevice::ReadOnly))
        return parseCamerasText(text.readAll());
    return {};
}

QVariantMap ViewerStartView::toVariant() const
{
    // These four entries are always present, so a chosen view is never the empty map that tells
    // the page to keep its own. The optional ones are left out when unset, not sent as null.
    QVariantMap map{{QStringLiteral("image"), imageName},
                    {QStringLiteral("position"), toList(position)},
                    {QStringLiteral("forward"), toList(forward)},
                    {QStringLiteral("up"), toList(up)}};
    if (targetDistance)
        map.insert(QStringLiteral("targetDistance"), *targetDistance);
    if (sceneUp)
        map.insert(QStringLiteral("sceneUp"), toList(*sceneUp));
    if (fieldOfView)
        map.insert(QStringLiteral("fov"), *fieldOfView);
    return map;
}

RegisteredCamera ViewerStartViews::fromColmap(const QString &name, const std::array<double, 4> &qvec, const Vec3 &tvec)
{
    const double norm = std::sqrt(qvec[0] * qvec[0] + qvec[1] * qvec[1] + qvec[2] * qvec[2] + qvec[3] * qvec[3]);
    // Catches a zero quaternion, which cannot be normalised, as well as NaN and infinite values;
    // past this point the pose is finite.
    if (!(norm > 0) || !std::isfinite(norm) || !finite(tvec))
        throw ColmapCameraError("a photo of the model has no valid pose");
    const double w = qvec[0] / norm, x = qvec[1] / norm, y = qvec[2] / norm, z = qvec[3] / norm;
    // Rows of the world-to-camera rotation R: the photo's axes in world coordinates.
    const std::array<Vec3, 3> r{{
        {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z, 2 * x * z + 2 * w * y},
        {2 * x * y + 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x},
        {2 * x * z - 2 * w * y, 2 * y * z + 2 * w * x, 1 - 2 * x * x - 2 * y * y},
    }};
    // For the quaternion 1, 0, 0, 0 and the translation 0, 0, 5 the centre comes out as 0, 0, -5
    // and forward as 0, 0, 1: the photo stands five units before the origin and looks at it.
    RegisteredCamera camera;
    camera.name = name;
    // The centre is -Rᵀt.
    for (int k = 0; k < 3; ++k)
        camera.centre[k] = -(r[0][k] * tvec[0] + r[1][k] * tvec[1] + r[2][k] * tvec[2]);
    camera.right = r[0];
    camera.down = r[1];
    camera.forward = r[2];
    return camera;
}

std::vector<RegisteredCamera> ViewerStartViews::parseImagesText(const QByteArray &text)
{
    std::vector<RegisteredCamera> cameras;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME, then one line of 2D points (maybe empty).
        // The name is the rest of the line after the ninth field: it may hold spaces.
        QList<QByteArray> fields;
        qsizetype at = 0;
        // Split by hand and not with simplified(), which would also merge double spaces inside the
        // file name.
        while (fields.size() < 9) {
            while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
                ++at;
            const qsizetype start = at;
            while (at < line.size() && line.at(at) != ' ' && line.at(at) != '\t')
                ++at;
            // The line ended before its ninth field.
            if (start == at)
                throw ColmapCameraError("images.txt has a line that is no image");
            fields.append(line.mid(start, at - start));
        }
        const QByteArray rawName = line.mid(at).trimmed();
        if (rawName.isEmpty())
            throw ColmapCameraError("images.txt has a line that is no image");
        std::array<double, 7> values{};
        for (int k = 0; k < 7; ++k) {
            bool ok = false;
            // Shifted by one past the image id: values 0 to 3 are the quaternion, 4 to 6 the
            // translation.
            values[k] = fields.at(k + 1).toDouble(&ok);
            if (!ok)
                throw ColmapCameraError("images.txt has a pose that is no number");
        }
        const QString name = decodeName(rawName);
        cameras.push_back(fromColmap(name, {values[0], values[1], values[2], values[3]}, {values[4], values[5], values[6]}));
        cameras.back().cameraId = fields.at(8).toUInt();
        // Skipped by position, whatever it holds: an empty points line would be passed over
        // anyway, but a filled one would be read as the next image.
        ++i;  // the points line
    }
    return cameras;
}

std::vector<RegisteredCamera> ViewerStartViews::readCameras(const QString &modelFolder)
{
    const QDir folder(modelFolder);
    QFile binary(folder.filePath(QStringLiteral("images.bin")));
    // images.bin goes before images.txt, and failing to open it is an error, not a reason to try
    // the other. With neither file the list is empty, which choose answers with no view.
    if (binary.exists()) {
        if (!binary.open(QIODevice::ReadOnly))
            throw ColmapCameraError("images.bin cannot be read: " + binary.errorString().toStdString());
        return parseImagesBin(binary);
    }
    QFile text(folder.filePath(QStringLiteral("images.txt")));
    if (text.exists()) {
        if (!text.open(QIODevice::ReadOnly))
            throw ColmapCameraError("images.txt cannot be read: " + text.errorString().toStdString());
        return parseImagesText(text.readAll());
    }
    return {};
}

QString ViewerStartViews::modelFolderFor(const QString &resultFolder, const QString &resultFileName)
{
    const QFileInfo output(resultFolder);
    // A result belongs to a project when its folder is called "output"; the project is the folder
    // above. A path that ends in a slash has an empty fileName and finds nothing.
    if (output.fileName() != QLatin1String("output"))
        return {};
    const QString project = output.absolutePath();
    std::optional<QString> alignmentId;
    // The walk does not stop at a match, so of several records with this name the last one
    // decides. Without an alignment id the model now in "colmap" is used.
    for (const ResultRecord &record : ResultRegistry::load(resultFolder).records())
        if (record.fileName == resultFileName)
            alignmentId = record.alignmentId;
    if (alignmentId) {
        const Json index = AlignmentHistory::readIndex(project);
        const auto current = index.find("current");
        // is_string is tested before get, so a null or a number under "current" counts as another
        // alignment.
        const bool isCurrent = current != index.end() && current->is_string() && toQt(current->get<std::string>()) == *alignmentId;
        if (!isCurrent) {
            // Trained from a kept alignment that is no longer in "colmap": its own model, or none
            // (the model in "colmap" now may be in another frame).
            const QString entry = AlignmentHistory::entryDir(project, *alignmentId);
            return !entry.isEmpty() && holdsModelImages(entry + QStringLiteral("/sparse/0")) ? entry + QStringLiteral("/sparse/0") : QString();
        }
    }
    return trainingModelFolder(project + QStringLiteral("/colmap"));
}

std::optional<ViewerStartView> ViewerStartViews::choose(const std::vector<RegisteredCamera> &cameras)
{
    // The rest relies on at least one photo: the mean divides by the count, and the fallback takes
    // an element from the middle.
    if (cameras.empty())
        return std::nullopt;

    ViewerStartView view;
    Vec3 meanDown{};
    for (const RegisteredCamera &camera : cameras)
        meanDown = add(meanDown, camera.down);
    // The length of the mean tells how far the photos agree: two rolled 90 degrees apart give 0.71
    // and keep a scene up, two held opposite ways give 0 and leave it unset.
    meanDown = scale(meanDown, 1.0 / double(cameras.size()));
    // Photos are mostly held upright: their mean up is the scene's, unless they point every way.
    if (length(meanDown) >= 0.5)
        view.sceneUp = scale(meanDown, -1.0 / length(meanDown));

    const RegisteredCamera *chosen = nullptr;
    const std::optional<Vec3> focus = sharedFocus(cameras);
    if (focus) {
        // Of the photos at an ordinary distance from the subject, the one that looks most straight
        // at it: the subject in the middle, at the size most photos show it.
        std::vector<double> distances;
        for (const RegisteredCamera &camera : cameras)
            distances.push_back(length(sub(*focus, camera.centre)));
        // A copy, because nth_element reorders its input and distances must keep matching cameras
        // by index.
        std::vector<double> sorted = distances;
        std::nth_element(sorted.begin(), sorted.begin() + qsizetype(sorted.size() / 2), sorted.end());
        const double median = sorted.at(sorted.size() / 2);
        double best = 0;
        for (size_t i = 0; i < cameras.size(); ++i) {
            // With a median of 4, photos from 2 to 8 away are considered. The last test keeps a
            // distance of zero out of the division below.
            if (distances[i] < 0.5 * median || distances[i] > 2.0 * median || !(distances[i] > 0))
                continue;
            // The cosine of the angle between the photo's axis and the direction to the subject: 1
            // is dead ahead.
            const double straightness = dot(sub(*focus, cameras[i].centre), cameras[i].forward) / distances[i];
            // Near equal photos are settled by name, so that their order in the model does not
            // decide. The first test also guards chosen->name, which needs an earlier choice.
            if (!chosen || straightness > best + 1e-12
                || (std::abs(straightness - best) <= 1e-12 && cameras[i].name < chosen->name)) {
                chosen = &cameras[i];
                best = straightness;
            }
        }
        if (chosen) {
            // Measured along the axis, so the target lies on the line of sight: a subject 5 away
            // at a cosine of 0.8 gives 4.
            const double ahead = dot(sub(*focus, chosen->centre), chosen->forward);
            if (ahead > 0)
                view.targetDistance = ahead;
        }
    }
    // Reached without a focus, and also when the distance limits left no photo.
    if (!chosen) {
        // No shared subject (photos side by side looking ahead, or out from one place): the middle
        // photo in name order, which is capture order, among those held about level.
        std::vector<const RegisteredCamera *> level;
        // Below 0.5 means the photo looks less than 30 degrees above or below the horizon. Without
        // a scene up there is nothing to measure against, and the test lets the photo in.
        for (const RegisteredCamera &camera : cameras)
            if (!view.sceneUp || std::abs(dot(camera.forward, *view.sceneUp)) < 0.5)
                level.push_back(&camera);
        // When the photos look steeply up or down none passes; taking them all then keeps the list
        // from being empty.
        if (level.empty())
            for (const RegisteredCamera &camera : cameras)
                level.push_back(&camera);
        std::sort(level.begin(), level.end(), [](const RegisteredCamera *a, const RegisteredCamera *b) { return a->name < b->name; });
        // The lower middle for an even number: index 1 of four, index 2 of five.
        chosen = level.at((level.size() - 1) / 2);
    }

    view.imageName = chosen->name;
    view.cameraId = chosen->cameraId;
    view.position = chosen->centre;
    view.forward = chosen->forward;
    view.up = scale(chosen->down, -1.0);
    return view;
}

std::optional<ViewerStartView> ViewerStartViews::forResult(const QString &resultFolder, const QString &resultFileName, QString *why)
{
    const QString model = modelFolderFor(resultFolder, resultFileName);
    if (model.isEmpty()) {
        if (why)
            *why = QStringLiteral("no registered photos for this result");
        return std::nullopt;
    }
    try {
        std::optional<ViewerStartView> view = choose(readCameras(model));
        // choose gives nothing for an empty model without throwing, so that case needs its own
        // reason.
        if (!view && why)
            *why = QStringLiteral("the model in %1 has no registered photos").arg(QDir::toNativeSeparators(model));
        if (view) {
            // Read after a photo is chosen, since its camera id is the key. An id without an entry
            // leaves fieldOfView unset and the view still stands.
            const std::map<quint32, double> fields = readFieldsOfView(model);
            if (const auto field = fields.find(view->cameraId); field != fields.end())
                view->fieldOfView = field->second;
        }
        return view;
    } catch (const ColmapCameraError &error) {
        if (why)
            *why = QStringLiteral("the model in %1 cannot be read: %2").arg(QDir::toNativeSeparators(model), QString::fromStdString(error.what()));
        return std::nullopt;
    }
}

} // namespace zorv
