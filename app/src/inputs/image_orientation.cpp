/*
 * Finds the EXIF orientation of a JPEG and maps sizes and points between stored and upright
 * pixels. read loads the head of the file, orientationFromJpegBytes steps from segment to segment
 * until it meets the EXIF block, and orientationFromTiff looks up the orientation tag there;
 * malformed data ends in 1. rawToDisplay, toDisplay and toRaw spell out the same cases in separate
 * switches, so a change to one case has to be made in all three.
 */
#include "inputs/image_orientation.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace zorv {

namespace {

// Reads unsigned integers of the TIFF block in its own byte order, refusing reads past the end.
struct TiffReader {
    const uchar *data;
    qsizetype size;
    bool bigEndian;

    [[nodiscard]] bool has(qsizetype offset, qsizetype length) const
    {
        // Compares `length` with the space left instead of adding it to `offset`, so a huge offset
        // taken from the file cannot overflow the sum.
        return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
    }
    // u16 and u32 do not check bounds; the caller has to establish the range first, with `has` or
    // a size test.
    [[nodiscard]] quint32 u16(qsizetype at) const
    {
        return bigEndian ? (quint32(data[at]) << 8) | data[at + 1] : (quint32(data[at + 1]) << 8) | data[at];
    }
    [[nodiscard]] quint32 u32(qsizetype at) const
    {
        return bigEndian ? (quint32(u16(at)) << 16) | u16(at + 2) : (quint32(u16(at + 2)) << 16) | u16(at);
    }
};

int orientationFromTiff(const uchar *data, qsizetype size)
{
    // Eight bytes hold the byte-order mark, the number 42 and the directory offset, so the reads
    // up to u32(4) need no further check.
    if (size < 8)
        return 1;
    TiffReader tiff{data, size, false};
    if (data[0] == 'M' && data[1] == 'M')
        tiff.bigEndian = true;
    else if (!(data[0] == 'I' && data[1] == 'I'))
        return 1;
    if (tiff.u16(2) != 42)
        return 1;
    const qsizetype ifd = tiff.u32(4);
    if (!tiff.has(ifd, 2))
        return 1;
    const int entries = int(tiff.u16(ifd));
    for (int i = 0; i < entries; ++i) {
        // A directory is a two-byte count followed by 12-byte entries: with ifd = 8, entry 1
        // starts at 8 + 2 + 12 = 22.
        const qsizetype entry = ifd + 2 + qsizetype(i) * 12;
        if (!tiff.has(entry, 12))
            return 1;
        if (tiff.u16(entry) != 0x0112)
            continue;
        const quint32 type = tiff.u16(entry + 2);
        quint32 value = 0;
        // The two types must be read at their own width. In a big-endian block a SHORT 6 is stored
        // as 00 06 00 00, which would read as 393216 if taken as a LONG.
        if (type == 3)  // SHORT, held in the first two bytes of the value field
            value = tiff.u16(entry + 8);
        else if (type == 4)  // LONG, seen in a few writers
            value = tiff.u32(entry + 8);
        else
            return 1;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

} // namespace

int ImageOrientation::orientationFromJpegBytes(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 1;
    qsizetype at = 2;
    // Four bytes are the marker and its length field, so the reads at the top of the loop stay
    // inside the buffer.
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return 1;
        const uchar marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // end of image, start of scan: no EXIF after this
            return 1;
        // These markers stand alone without a length field, so only their two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The segment length is big-endian whatever byte order the TIFF block uses, and it counts
        // its own two bytes: 00 10 means 16, leaving a body of 14. A length below 2 is rejected.
        const qsizetype length = (qsizetype(data[at + 2]) << 8) | data[at + 3];
        if (length < 2)
            return 1;
        const qsizetype body = at + 4;
        const qsizetype bodySize = length - 2;
        // Other data, such as XMP, also travels in E1 segments, so the "Exif" signature decides
        // and segments without it are stepped over.
        if (marker == 0xE1 && bodySize >= 6 && body + 6 <= size && std::memcmp(data + body, "Exif\0\0", 6) == 0) {
            const qsizetype tiffStart = body + 6;
            // The buffer may end inside the segment because read loads only the head of the file,
            // so the block is cut to the bytes at hand.
            const qsizetype tiffSize = std::min(bodySize - 6, size - tiffStart);
            return orientationFromTiff(data + tiffStart, tiffSize);
        }
        at = body + bodySize;
    }
    return 1;
}

ImageOrientation ImageOrientation::read(const QString &imagePath)
{
    const QString lower = imagePath.toLower();
    if (!lower.endsWith(QLatin1String(".jpg")) && !lower.endsWith(QLatin1String(".jpeg")))
        return upright();
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly))
        return upright();
    const QByteArray head = file.read(kReadLimit);
    file.close();
    return ImageOrientation(orientationFromJpegBytes(head));
}

QSizeF ImageOrientation::displaySize(const QSizeF &rawSize) const
{
    return _orientation >= 5 && _orientation <= 8 ? rawSize.transposed() : rawSize;
}

QMatrix4x4 ImageOrientation::rawToDisplay(const QSizeF &rawSize, double scale) const
{
    // The offsets use the scaled size because the input coordinates are scaled too. For
    // orientation 6, a 4000 by 3000 photo and scale 0.5, raw (100, 200) enters as (50, 100) and
    // leaves as (1400, 50), half of the upright point (2800, 100).
    const double w = rawSize.width() * scale;
    const double h = rawSize.height() * scale;
    // X = a*x + b*y + tx, Y = c*x + d*y + ty
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    switch (_orientation) {
    case 2: a = -1; tx = w; break;
    case 3: a = -1; d = -1; tx = w; ty = h; break;
    case 4: d = -1; ty = h; break;
    case 5: a = 0; b = 1; c = 1; d = 0; break;
    case 6: a = 0; b = -1; c = 1; d = 0; tx = h; break;
    case 7: a = 0; b = -1; c = -1; d = 0; tx = h; ty = w; break;
    case 8: a = 0; b = 1; c = -1; d = 0; ty = w; break;
    default: break;
    }
    QMatrix4x4 m;  // identity
    m(0, 0) = float(a);
    m(0, 1) = float(b);
    m(1, 0) = float(c);
    m(1, 1) = float(d);
    m(0, 3) = float(tx);
    m(1, 3) = float(ty);
    return m;
}

QPointF ImageOrientation::toRaw(const QPointF &p, const QSizeF &rawSize) const
{
    const double W = rawSize.width();
    const double H = rawSize.height();
    const double X = p.x();
    const double Y = p.y();
    // Each case solves the matching case of toDisplay for x and y. With orientation 6 and a 4000
    // by 3000 photo, upright (2800, 100) gives raw (100, 3000 - 2800) = (100, 200).
    switch (_orientation) {
    case 2: return {W - X, Y};
    case 3: return {W - X, H - Y};
    case 4: return {X, H - Y};
    case 5: return {Y, X};
    case 6: return {Y, H - X};
    case 7: return {W - Y, H - X};
    case 8: return {W - Y, X};
    default: return p;
    }
}

QPointF ImageOrientation::toDisplay(const QPointF &p, const QSizeF &rawSize) const
{
    const double W = rawSize.width();
    const double H = rawSize.height();
    const double x = p.x();
    const double y = p.y();
    // W and H are the raw sizes, also for orientations 5 to 8 where the upright picture is H wide
    // and W high.
    switch (_orientation) {
    case 2: return {W - x, y};
    case 3: return {W - x, H - y};
    case 4: return {x, H - y};
    case 5: return {y, x};
    case 6: return {H - y, x};
    case 7: return {H - y, W - x};
    case 8: return {y, W - x};
    default: return p;
    }
}

} // namespace zorv
