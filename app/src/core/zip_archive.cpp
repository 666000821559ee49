/*
 * Reads and writes zip archives with minizip, whose file callbacks are redirected to a QIODevice:
 * a QFile opened by path, or a device the caller supplies. In the reader, first() and next() load
 * an entry's details into _current, and readCurrent() then unpacks that same entry. In the writer,
 * addFile() stores one whole entry per call and close() finishes the archive with its directory.
 * Failures are mostly described in _error, while the return value tells whether the step worked.
 */
#include "core/zip_archive.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>

#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace zorv {

namespace {

// minizip's file functions over a QIODevice: the opaque pointer is the device.
voidpf deviceOpen(voidpf opaque, const void *, int)
{
    // The device is open already and serves as the stream too, so the name is ignored; the
    // constructors can therefore pass "" as path.
    return opaque;
}

uLong deviceRead(voidpf, voidpf stream, void *buffer, uLong size)
{
    const qint64 read = static_cast<QIODevice *>(stream)->read(static_cast<char *>(buffer), qint64(size));
    // The unsigned result cannot carry -1, so a failed read is reported as 0 bytes, which minizip
    // sees as a short read.
    return read < 0 ? 0 : uLong(read);
}

uLong deviceWrite(voidpf, voidpf stream, const void *buffer, uLong size)
{
    const qint64 written = static_cast<QIODevice *>(stream)->write(static_cast<const char *>(buffer), qint64(size));
    return written < 0 ? 0 : uLong(written);
}

ZPOS64_T deviceTell(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<QIODevice *>(stream)->pos());
}

long deviceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *device = static_cast<QIODevice *>(stream);
    qint64 target = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = qint64(offset); break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = device->pos() + qint64(offset); break;
    case ZLIB_FILEFUNC_SEEK_END: target = device->size() + qint64(offset); break;
    default: return -1;
    }
    // minizip expects 0 for success. The device must allow random access, since seek() fails on a
    // sequential one.
    return device->seek(target) ? 0 : -1;
}

int deviceClose(voidpf, voidpf)
{
    return 0;  // the device belongs to the caller (or to the handle)
}

int deviceError(voidpf, voidpf)
{
    return 0;
}

zlib_filefunc64_def deviceFunctions(QIODevice *device)
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = deviceOpen;
    functions.zread_file = deviceRead;
    functions.zwrite_file = deviceWrite;
    functions.ztell64_file = deviceTell;
    functions.zseek64_file = deviceSeek;
    functions.zclose_file = deviceClose;
    functions.zerror_file = deviceError;
    functions.opaque = device;
    return functions;
}

// Bit 11 of an entry's flags says that its name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
// The high byte of "version made by" names the host system; 3 is Unix, which tells readers to look
// for a file mode in the external attributes.
constexpr uLong kMadeOnUnix = 3u << 8;

} // namespace

// The destructor body runs before the members are destroyed, so the file is still there while
// minizip closes its side.
struct ZipReader::Handle {
    std::unique_ptr<QFile> file;  // when opened by path
    unzFile zip = nullptr;
    ~Handle()
    {
        if (zip)
            unzClose(zip);
    }
};

ZipReader::ZipReader(const QString &path)
    : _handle(std::make_unique<Handle>())
{
    _handle->file = std::make_unique<QFile>(path);
    if (!_handle->file->open(QIODevice::ReadOnly)) {
        _error = _handle->file->errorString();
        return;
    }
    // A local table is enough, because minizip copies the functions.
    zlib_filefunc64_def functions = deviceFunctions(_handle->file.get());
    _handle->zip = unzOpen2_64("", &functions);
    if (!_handle->zip)
        _error = QStringLiteral("not a readable zip archive");
}

// The device stays the caller's: it must be open for reading already and outlive the use of this
// reader.
ZipReader::ZipReader(QIODevice *device)
    : _handle(std::make_unique<Handle>())
{
    zlib_filefunc64_def functions = deviceFunctions(device);
    _handle->zip = unzOpen2_64("", &functions);
    if (!_handle->zip)
        _error = QStringLiteral("not a readable zip archive");
}

// Defined here, where Handle is a complete type, as unique_ptr needs to delete it.
ZipReader::~ZipReader() = default;

bool ZipReader::isOpen() const
{
    return _handle->zip != nullptr;
}

qint64 ZipReader::entryCount() const
{
    unz_global_info64 info{};
    // -1 sets a closed or unreadable archive apart from an empty one, which gives 0.
    if (!_handle->zip || unzGetGlobalInfo64(_handle->zip, &info) != UNZ_OK)
        return -1;
    return qint64(info.number_entry);
}

bool ZipReader::first()
{
    return _handle->zip && moved(unzGoToFirstFile(_handle->zip));
}

bool ZipReader::next()
{
    return _handle->zip && moved(unzGoToNextFile(_handle->zip));
}

bool ZipReader::moved(int status)
{
    // Reaching the end is no fault, so _error is left untouched.
    if (status == UNZ_END_OF_LIST_OF_FILE)
        return false;
    if (status != UNZ_OK) {
        _error = QStringLiteral("damaged zip directory (error %1)").arg(status);
        return false;
    }
    return readInfo();
}

bool ZipReader::readInfo()
{
    unz_file_info64 info{};
    char name[4096];
    if (unzGetCurrentFileInfo64(_handle->zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
        _error = QStringLiteral("cannot read an archive entry");
        return false;
    }
    // size_filename is the full length in the archive, which may exceed the buffer; a name of 5000
    // bytes is cut to 4095.
    const QByteArray raw(name, int(qMin<uLong>(info.size_filename, sizeof name - 1)));
    _current = {};
    _current.name = (info.flag & kUtf8NameFlag) ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
    _current.size = info.uncompressed_size;
    _current.compressedSize = info.compressed_size;
    // Only entries made on Unix are taken to hold a mode in the upper 16 bits; for others unixMode
    // keeps its default.
    if ((info.version >> 8) == 3)
        _current.unixMode = quint32(info.external_fa >> 16);
    const tm_unz &t = info.tmu_date;
    // minizip counts months from 0, QDate from 1. Zip times carry no zone and are taken as local
    // time.
    _current.modified = QDateTime(QDate(int(t.tm_year), int(t.tm_mon) + 1, int(t.tm_mday)),
                                  QTime(int(t.tm_hour), int(t.tm_min), int(t.tm_sec)));
    return true;
}

bool ZipReader::readCurrent(QIODevice *sink, qint64 maxBytes)
{
    _checksumFailed = false;
    if (!_handle->zip)
        return false;
    if (unzOpenCurrentFile(_handle->zip) != UNZ_OK) {
        _error = QStringLiteral("cannot read entry %1").arg(_current.name);
        return false;
    }
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 total = 0;
    bool ok = true;
    for (;;) {
        const int read = unzReadCurrentFile(_handle->zip, buffer.data(), unsigned(buffer.size()));
        if (read == 0)
            break;
        if (read < 0) {
            _error = QStringLiteral("damaged archive entry %1").arg(_current.name);
            ok = false;
            break;
        }
        total += read;
        // Counts the bytes really unpacked, not the size the entry declares, and checks before
        // writing, so the sink never gets more than maxBytes. With a limit of 100000, a first
        // piece of 65536 is written and a second one of that size stops the read.
        if (total > maxBytes) {
            _error = QStringLiteral("archive entry %1 is larger than %2 bytes").arg(_current.name).arg(maxBytes);
            ok = false;
            break;
        }
        if (sink->write(buffer.constData(), read) != read) {
            _error = QStringLiteral("cannot write entry %1: %2").arg(_current.name, sink->errorString());
            ok = false;
            break;
        }
    }
    // The checksum is compared when the entry is closed after being read to its end.
    const int closed = unzCloseCurrentFile(_handle->zip);
    // After an earlier failure the entry is still closed, but its first error is kept. On a
    // checksum mismatch the sink already holds the bytes, so the caller must discard them when
    // this returns false.
    if (ok && closed != UNZ_OK) {
        _checksumFailed = closed == UNZ_CRCERROR;
        _error = QStringLiteral("damaged archive entry %1").arg(_current.name);
        ok = false;
    }
    return ok;
}

// A failure drops the partial bytes. An empty entry also gives an empty array, so `ok` is what
// tells the two apart.
QByteArray ZipReader::readCurrent(qint64 maxBytes, bool *ok)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool read = readCurrent(&buffer, maxBytes);
    if (ok)
        *ok = read;
    return read ? bytes : QByteArray();
}

// A writer destroyed without close() has its archive finished here, but the outcome is lost.
struct ZipWriter::Handle {
    std::unique_ptr<QFile> file;
    zipFile zip = nullptr;
    ~Handle()
    {
        if (zip)
            zipClose(zip, nullptr);
    }
};

ZipWriter::ZipWriter(const QString &path)
    : _handle(std::make_unique<Handle>())
{
    _handle->file = std::make_unique<QFile>(path);
    if (!_handle->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        _error = _handle->file->errorString();
        return;
    }
    zlib_filefunc64_def functions = deviceFunctions(_handle->file.get());
    _handle->zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!_handle->zip)
        _error = QStringLiteral("cannot start a zip archive");
}

// The device must be writable and seekable: minizip goes back to an entry's header to fill in its
// checksum and sizes after the data.
ZipWriter::ZipWriter(QIODevice *device)
    : _handle(std::make_unique<Handle>())
{
    zlib_filefunc64_def functions = deviceFunctions(device);
    _handle->zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!_handle->zip)
        _error = QStringLiteral("cannot start a zip archive");
}

ZipWriter::~ZipWriter() = default;

bool ZipWriter::isOpen() const
{
    return _handle->zip != nullptr;
}

bool ZipWriter::addFile(const QString &name, const QByteArray &bytes, const QDateTime &modified,
                        QFileDevice::Permissions permissions)
{
    if (!_handle->zip)
        return false;
    zip_fileinfo info{};
    const QDateTime local = modified.isValid() ? modified.toLocalTime() : QDateTime::currentDateTime();
    // The year is passed in full and the month from 0, so March goes in as 2, mirroring
    // readInfo().
    info.tmz_date.tm_year = uInt(local.date().year());
    info.tmz_date.tm_mon = uInt(local.date().month() - 1);
    info.tmz_date.tm_mday = uInt(local.date().day());
    info.tmz_date.tm_hour = uInt(local.time().hour());
    info.tmz_date.tm_min = uInt(local.time().minute());
    info.tmz_date.tm_sec = uInt(local.time().second());
    quint32 mode = 0100000;  // regular file
    if (permissions & QFileDevice::ReadOwner) mode |= 0400;
    if (permissions & QFileDevice::WriteOwner) mode |= 0200;
    if (permissions & QFileDevice::ExeOwner) mode |= 0100;
    if (permissions & QFileDevice::ReadGroup) mode |= 040;
    if (permissions & QFileDevice::WriteGroup) mode |= 020;
    if (permissions & QFileDevice::ExeGroup) mode |= 010;
    if (permissions & QFileDevice::ReadOther) mode |= 04;
    if (permissions & QFileDevice::WriteOther) mode |= 02;
    if (permissions & QFileDevice::ExeOther) mode |= 01;
    // Owner read and write plus read for group and others gives 0100644, stored as 0x81A40000;
    // readInfo() shifts it back.
    info.external_fa = uLong(mode) << 16;
    const QByteArray encodedName = name.toUtf8();
    // Zip64 has to be chosen before the data, as it changes the header's layout. The limit itself
    // is included because 0xffffffff in a size field marks a zip64 entry.
    const bool large = bytes.size() >= 0xffffffffLL;
    if (zipOpenNewFileInZip4_64(_handle->zip, encodedName.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, kUtf8NameFlag, large ? 1 : 0)
        != ZIP_OK) {
        _error = QStringLiteral("cannot add %1 to the archive").arg(name);
        return false;
    }
    // zipWriteInFileInZip takes at most 4 GiB - 1 at a time.
    qint64 offset = 0;
    while (offset < bytes.size()) {
        // Pieces of at most 1 GiB fit the unsigned length; 2.5 GiB goes in as 1, 1 and 0.5. Empty
        // content skips the loop and still makes an entry.
        const unsigned chunk = unsigned(qMin<qint64>(bytes.size() - offset, 1 << 30));
        if (zipWriteInFileInZip(_handle->zip, bytes.constData() + offset, chunk) != ZIP_OK) {
            zipCloseFileInZip(_handle->zip);
            _error = QStringLiteral("cannot write %1 into the archive").arg(name);
            return false;
        }
        offset += chunk;
    }
    if (zipCloseFileInZip(_handle->zip) != ZIP_OK) {
        _error = QStringLiteral("cannot finish %1 in the archive").arg(name);
        return false;
    }
    return true;
}

bool ZipWriter::close()
{
    if (!_handle->zip)
        return false;
    const int status = zipClose(_handle->zip, nullptr);
    // zipClose frees the handle even when it fails, so it is cleared before the status is checked;
    // otherwise Handle's destructor would close it again.
    _handle->zip = nullptr;
    if (status != ZIP_OK) {
        _error = QStringLiteral("cannot finish the archive (error %1)").arg(status);
        return false;
    }
    // QFile buffers its writes, so a full disk may show only at this flush. A device passed in is
    // left for its owner to flush.
    if (_handle->file && !_handle->file->flush()) {
        _error = _handle->file->errorString();
        return false;
    }
    return true;
}

} // namespace zorv
