#pragma once

#include "core/file_util.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace zorv {

// One preset file: read, atomically replaced, set aside when damaged. Knows nothing of the
// contents. Writes go through one chain per storage, in the order they were asked for.
class FilePresetStorage
{
public:
    explicit FilePresetStorage(QString path);

    [[nodiscard]] const QString &path() const { return _path; }

    // The file's bytes; nullopt when there is no file, or when it exists but cannot be read (then
    // `error` is filled).
    [[nodiscard]] std::optional<QByteArray> read(QString *error = nullptr) const;
    // Creates missing folders, writes "<path>.tmp", flushes and renames it over the file. The future
    // yields false when any step failed; the file is then as it was.
    QFuture<bool> write(QByteArray bytes);
    // Renames the file to "<path>.corrupt-<epoch ms>" and returns that path (empty on failure).
    QString quarantine();
    // Copies the file to "<path>.corrupt-<epoch ms>" and returns that path (empty on failure).
    QString keepCopy();

private:
    [[nodiscard]] QString quarantinePath() const;

    QString _path;
    std::shared_ptr<FileWriteChain> _chain;
};

} // namespace zorv
