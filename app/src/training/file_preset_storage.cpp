/*
 * Reads the preset file directly but sends writes through a shared write chain. The two ways of
 * setting a file aside first wait for that chain, then pick a free name beside the original.
 */
#include "training/file_preset_storage.h"

#include <QDateTime>
#include <QFile>

namespace zorv {

using namespace Qt::StringLiterals;

FilePresetStorage::FilePresetStorage(QString path)
    : _path(std::move(path))
    , _chain(std::make_shared<FileWriteChain>(_path))
{
}

std::optional<QByteArray> FilePresetStorage::read(QString *error) const
{
    QFile file(_path);
    // No file is not an error: `error` stays untouched, which is how a caller tells this from a
    // failed open.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

QFuture<bool> FilePresetStorage::write(QByteArray bytes)
{
    return _chain->write(std::move(bytes));
}

QString FilePresetStorage::quarantinePath() const
{
    QString target = u"%1.corrupt-%2"_s.arg(_path).arg(QDateTime::currentMSecsSinceEpoch());
    // On a name clash a counter from 2 is appended, giving "-2", then "-3", until the name is
    // free.
    for (int n = 2; QFile::exists(target); ++n)
        target = u"%1.corrupt-%2-%3"_s.arg(_path).arg(QDateTime::currentMSecsSinceEpoch()).arg(n);
    return target;
}

QString FilePresetStorage::quarantine()
{
    // A write still queued could otherwise put the file back after the rename, or replace it
    // midway.
    _chain->waitForIdle();
    const QString target = quarantinePath();
    return QFile::rename(_path, target) ? target : QString();
}

QString FilePresetStorage::keepCopy()
{
    _chain->waitForIdle();
    const QString target = quarantinePath();
    return QFile::copy(_path, target) ? target : QString();
}

} // namespace zorv
