#pragma once

#include <QDateTime>
#include <QFileDevice>
#include <QList>
#include <QString>

#include <memory>

class QIODevice;

namespace zorv {

// One entry of a zip archive's central directory, as stored.
struct ZipEntryInfo {
    QString name;                 // as stored; "/" or "\\" at the end marks a folder
    quint64 size = 0;             // uncompressed size the directory claims (not trusted when reading)
    quint64 compressedSize = 0;
    quint32 unixMode = 0;         // the Unix mode bits when the archive was made on Unix, else 0
    QDateTime modified;           // local time; invalid when the entry has none
    [[nodiscard]] bool isFolder() const { return name.endsWith(u'/') || name.endsWith(u'\\'); }
};

// Reads a zip archive from a file or a seekable device through the system's minizip. The studio
// keeps to this one zip library: the web engine loads minizip into the process anyway, and a second
// copy of the same unz*/zip* symbols would be bound to the first one's at run time.
// Not thread-safe; one reader per thread.
class ZipReader
{
public:
    explicit ZipReader(const QString &path);
    explicit ZipReader(QIODevice *device);  // open for reading, seekable; not owned
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] QString errorString() const { return _error; }
    [[nodiscard]] qint64 entryCount() const;

    // Walks the central directory in archive order: first() then next() until either answers
    // false; errorString() is empty when the walk reached the end without a fault.
    bool first();
    bool next();
    [[nodiscard]] ZipEntryInfo current() const { return _current; }

    // Copies the current entry to `sink`. Fails, with errorString(), when the entry is damaged
    // (checksum, truncated data) or when it would produce more than `maxBytes` bytes, whatever its
    // header claims.
    bool readCurrent(QIODevice *sink, qint64 maxBytes);
    [[nodiscard]] QByteArray readCurrent(qint64 maxBytes, bool *ok);
    // After a failed readCurrent(): true when every byte was read and only the CRC-32 the archive
    // records for the entry did not match them.
    [[nodiscard]] bool checksumFailed() const { return _checksumFailed; }

private:
    bool moved(int status);  // after a move in the directory: reads the entry there, or ends the walk
    bool readInfo();
    struct Handle;
    std::unique_ptr<Handle> _handle;
    ZipEntryInfo _current;
    QString _error;
    bool _checksumFailed = false;
};

// Writes a new zip archive (deflate, names in UTF-8) to a file or a device open for writing.
class ZipWriter
{
public:
    explicit ZipWriter(const QString &path);
    explicit ZipWriter(QIODevice *device);  // open for writing; not owned
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] QString errorString() const { return _error; }

    bool addFile(const QString &name, const QByteArray &bytes, const QDateTime &modified = QDateTime::currentDateTime(),
                 QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Writes the central directory; the archive is complete only when this answers true.
    bool close();

private:
    struct Handle;
    std::unique_ptr<Handle> _handle;
    QString _error;
};

} // namespace zorv
