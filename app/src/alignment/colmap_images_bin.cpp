/*
 * Decodes COLMAP's binary images.bin from a device into records, one after another in file order.
 * Counts read from the file are checked against the bytes left before they are used to reserve
 * memory or skip data, and damage is reported by throwing ColmapModelError. The 2D points are
 * skipped, not read.
 */
#include "alignment/colmap_images_bin.h"

#include "alignment/camera_poses_converter.h"

#include <QIODevice>
#include <QStringDecoder>

#include <limits>

namespace zorv {

namespace {

constexpr quint64 kPoint2DSize = 24;
// Longer than any path a file system gives: a name running on is a damaged file.
constexpr qsizetype kLongestName = 4096;

[[noreturn]] void shortFile()
{
    throw ColmapModelError("images.bin is shorter than its records say");
}

class Reader
{
public:
    // The size is taken once, so the device must be seekable and must not change while it is read.
    explicit Reader(QIODevice &file)
        : _file(file)
        , _size(file.size())
    {
    }

    template<typename T>
    T read()
    {
        T value;
        if (_file.read(reinterpret_cast<char *>(&value), sizeof(T)) != qint64(sizeof(T)))
            shortFile();
        return value;  // every platform this builds for is little-endian
    }

    void skip(quint64 count)
    {
        // The comparison with the bytes left comes first, so count fits into qint64 when it is
        // cast for the seek.
        if (count > left() || !_file.seek(_file.pos() + qint64(count)))
            shortFile();
    }

    QString name()
    {
        QByteArray raw;
        char c = 0;
        while (true) {
            if (!_file.getChar(&c))
                throw ColmapModelError("images.bin ends inside an image name");
            if (c == '\0')
                break;
            raw.append(c);
            if (raw.size() > kLongestName)
                throw ColmapModelError("an image name in images.bin runs on");
        }
        // Stateless makes a sequence cut off at the end of the name an error instead of a state
        // kept for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(raw);
        if (decoder.hasError())
            throw ColmapModelError("an image name in images.bin is not UTF-8");
        return text;
    }

    [[nodiscard]] quint64 left() const { return quint64(_size - _file.pos()); }

private:
    QIODevice &_file;
    qint64 _size;
};

} // namespace

std::vector<ColmapImageRecord> readColmapImagesBin(QIODevice &file)
{
    Reader reader(file);
    const auto count = reader.read<quint64>();
    // The smallest record: id, pose, camera id, an empty name, no points.
    constexpr quint64 smallestRecord = 4 + 7 * 8 + 4 + 1 + 8;
    // A record takes at least 73 bytes, so 730 remaining bytes hold at most 10 and a count of 11
    // is refused before reserve() can ask for the memory. Dividing avoids the overflow that
    // multiplying a huge count could cause.
    if (count > reader.left() / smallestRecord)
        shortFile();
    std::vector<ColmapImageRecord> images;
    images.reserve(count);
    for (quint64 i = 0; i < count; ++i) {
        ColmapImageRecord image;
        image.imageId = reader.read<quint32>();
        for (double &v : image.qvec)
            v = reader.read<double>();
        for (double &v : image.tvec)
            v = reader.read<double>();
        image.cameraId = reader.read<quint32>();
        image.name = reader.name();
        const auto points = reader.read<quint64>();
        // Checked by division for the same reason: the product in the skip below could wrap round
        // to a small number and pass as valid.
        if (points > reader.left() / kPoint2DSize)
            shortFile();
        reader.skip(points * kPoint2DSize);
        images.push_back(std::move(image));
    }
    return images;
}

} // namespace zorv
