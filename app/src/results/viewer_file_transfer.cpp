#include "viewer_file_transfer.h"

#include <QDir>
#include <QFileInfo>

namespace zorv {

bool ViewerFileTransfer::begin(const QString &target, qint64 expectedChunks, qint64 expectedBytes, QString *error)
{
    abort();
    if (target.isEmpty() || expectedChunks < 1 || expectedBytes < 0) {
        if (error)
            *error = QStringLiteral("invalid transfer");
        return false;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder of %1").arg(target);
        return false;
    }
    auto file = std::make_unique<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly)) {
        if (error)
            *error = file->errorString();
        return false;
    }
    _file = std::move(file);
    _target = target;
    _expectedChunks = expectedChunks;
    _expectedBytes = expectedBytes;
    _chunks = 0;
    _bytes = 0;
    return true;
}

bool ViewerFileTransfer::append(qint64 index, const QByteArray &bytes)
{
    if (!_file)
        return false;
    if (index != _chunks || _chunks >= _expectedChunks || _bytes + bytes.size() > _expectedBytes
        || _file->write(bytes) != bytes.size()) {
        abort();
        return false;
    }
    ++_chunks;
    _bytes += bytes.size();
    return true;
}

bool ViewerFileTransfer::finish(QString *error)
{
    if (!_file) {
        if (error)
            *error = QStringLiteral("no transfer in progress");
        return false;
    }
    if (_chunks != _expectedChunks || _bytes != _expectedBytes) {
        if (error)
            *error = QStringLiteral("received %1 of %2 chunks, %3 of %4 bytes")
                         .arg(_chunks).arg(_expectedChunks).arg(_bytes).arg(_expectedBytes);
        abort();
        return false;
    }
    const bool committed = _file->commit();
    if (!committed && error)
        *error = _file->errorString();
    _file.reset();
    return committed;
}

void ViewerFileTransfer::abort()
{
    if (_file)
        _file->cancelWriting();
    _file.reset();  // the save file removes its temporary file
}

} // namespace zorv
