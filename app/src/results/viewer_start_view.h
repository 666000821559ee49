#pragma once

#include <QString>
#include <QVariantMap>

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zorv {

// A COLMAP model's photos that cannot be read (a short or damaged file).
class ColmapCameraError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One registered photo of a COLMAP model, in the model's world frame (the frame a result trained
// from that model is in): its centre and the directions of the photo's x (right), y (down) and
// z (forward) axes, each of unit length.
struct RegisteredCamera {
    QString name;
    quint32 cameraId = 0;  // the model's camera (lens and size) that took it
    std::array<double, 3> centre{};
    std::array<double, 3> right{};
    std::array<double, 3> down{};
    std::array<double, 3> forward{};
};

// Where the viewer's first view of a result stands: the place and direction of one registered
// photo, in the result's own coordinates (before the page's turn of the model), so that the user
// first sees what that photo saw.
struct ViewerStartView {
    QString imageName;
    std::array<double, 3> position{};
    std::array<double, 3> forward{};  // unit length
    std::array<double, 3> up{};       // unit length, the photo's up
    // How far ahead of the photo the orbit turns: the point on its axis nearest to where the
    // photos look together. None when they do not look at one place (the page then takes the
    // model's middle along the axis).
    std::optional<double> targetDistance;
    // The scene's up, the mean up of the photos; none when the photos are held every which way.
    std::optional<std::array<double, 3>> sceneUp;
    quint32 cameraId = 0;
    // The photo's own vertical field of view in degrees, from its camera's focal length and
    // height; none when the model does not say (the page then keeps its own).
    std::optional<double> fieldOfView;

    // {"image", "position", "forward", "up", "targetDistance"?, "sceneUp"?, "fov"?} for the page.
    [[nodiscard]] QVariantMap toVariant() const;
};

// Finds the photo the viewer starts from. File reads only (images.bin skips its 2D points by
// seeking, so a model of thousands of photos reads in milliseconds); callable from any thread.
class ViewerStartViews
{
public:
    // The registered photos of a COLMAP model folder: "images.bin", else "images.txt". Empty when
    // the folder has neither; throws ColmapCameraError on a damaged file.
    [[nodiscard]] static std::vector<RegisteredCamera> readCameras(const QString &modelFolder);
    // The same from the bytes of images.txt (tested apart).
    [[nodiscard]] static std::vector<RegisteredCamera> parseImagesText(const QByteArray &text);
    // The vertical field of view in degrees of each camera of a COLMAP model folder, by camera
    // id: 2·atan(height / (2·fy)) ("cameras.bin", else "cameras.txt"). Cameras of a model this
    // does not know, or without a sensible size or focal length, are left out; empty when the
    // folder has neither file or the file is damaged.
    [[nodiscard]] static std::map<quint32, double> readFieldsOfView(const QString &modelFolder);
    // The same from the bytes of each form (tested apart).
    [[nodiscard]] static std::map<quint32, double> parseCamerasBin(const QByteArray &bytes);
    [[nodiscard]] static std::map<quint32, double> parseCamerasText(const QByteArray &text);
    // A camera from COLMAP's world-to-camera rotation (quaternion w, x, y, z; need not be of unit
    // length) and translation.
    [[nodiscard]] static RegisteredCamera fromColmap(const QString &name, const std::array<double, 4> &qvec,
                                                     const std::array<double, 3> &tvec);

    // The model the result of `resultFileName` in a project's "output" folder was trained from:
    // the kept alignment its record names when that is not the one in "colmap" now, else the
    // project's own model ("colmap/sparse/0", "colmap/sparse", then the lowest numbered one, as the
    // training engine looks). Empty when the folder is no project's output folder or no model is
    // left of that alignment.
    [[nodiscard]] static QString modelFolderFor(const QString &resultFolder, const QString &resultFileName);

    // The photo to start from: where the photos look together at one place (a capture around a
    // subject, from outside or from inside a room), the one that looks most straight at it from
    // an ordinary distance; otherwise the middle one in name order among those held level. None
    // for no photos.
    [[nodiscard]] static std::optional<ViewerStartView> choose(const std::vector<RegisteredCamera> &cameras);

    // All of the above for one result; none (with the reason in `why` when given) when the result
    // has no registered photos to start from.
    [[nodiscard]] static std::optional<ViewerStartView> forResult(const QString &resultFolder, const QString &resultFileName,
                                                                  QString *why = nullptr);
};

} // namespace zorv
