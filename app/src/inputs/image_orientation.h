#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QSizeF>
#include <QString>

namespace zorv {

// A photo's EXIF orientation (1 to 8; 1 = stored upright). Prompts, masks and the segmentation
// server work in the pixels as stored in the file ("raw"); the editor shows the photo upright
// ("display"). Raw sizes are W by H in raw pixels.
class ImageOrientation
{
public:
    constexpr ImageOrientation() = default;
    constexpr explicit ImageOrientation(int orientation)
        : _orientation(orientation)
    {
    }

    [[nodiscard]] static constexpr ImageOrientation upright() { return ImageOrientation(1); }
    // The most of a file `read` looks at: the EXIF block sits at the start of a JPEG.
    static constexpr qint64 kReadLimit = 256 * 1024;

    // Never fails: only ".jpg"/".jpeg" names (any case) are read, at most their first 256 KiB,
    // and every problem (no EXIF, a value outside 1..8, an unreadable file) gives orientation 1.
    [[nodiscard]] static ImageOrientation read(const QString &imagePath);
    // The Orientation tag of IFD0 from the first bytes of a JPEG; 1 when there is none.
    [[nodiscard]] static int orientationFromJpegBytes(const QByteArray &bytes);

    [[nodiscard]] constexpr int orientation() const { return _orientation; }

    // Orientations 5 to 8 swap width and height.
    [[nodiscard]] QSizeF displaySize(const QSizeF &rawSize) const;
    // Maps raw coordinates times `scale` onto upright coordinates times `scale`; identity for an
    // orientation outside 2..8.
    [[nodiscard]] QMatrix4x4 rawToDisplay(const QSizeF &rawSize, double scale = 1.0) const;
    // An upright point to raw pixels; not clamped (the canvas clamps).
    [[nodiscard]] QPointF toRaw(const QPointF &displayPoint, const QSizeF &rawSize) const;
    // A raw point to the upright picture; the inverse of toRaw.
    [[nodiscard]] QPointF toDisplay(const QPointF &rawPoint, const QSizeF &rawSize) const;

    constexpr bool operator==(const ImageOrientation &) const = default;

private:
    int _orientation = 1;
};

} // namespace zorv
