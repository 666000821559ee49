#pragma once

// A throw-away standard project for the alignment history: frames with chosen stamps, a fake
// COLMAP model (the bookkeeping never reads the model bytes) and hand-written manifests.

#include "test_profile.h"

#include "alignment/alignment_history.h"
#include "alignment/alignment_inputs.h"
#include "core/json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zorv::test {

class HistoryProject
{
public:
    HistoryProject() { QDir().mkpath(path()); }

    [[nodiscard]] QString path() const { return _profile.path(QStringLiteral("project")); }
    [[nodiscard]] QString root() const { return _profile.root(); }
    [[nodiscard]] QString history() const { return AlignmentHistory::dir(path()); }
    [[nodiscard]] QString input(const QString &rel) const { return path() + QStringLiteral("/colmap/input/") + rel; }

    // A frame of `bytes` bytes modified at `mtimeMs`; answers its stamp.
    QString frame(const QString &rel, int bytes = 10, qint64 mtimeMs = 1700000000000) const
    {
        return fileAt(input(rel), bytes, mtimeMs);
    }
    static QString fileAt(const QString &file, int bytes, qint64 mtimeMs)
    {
        writeFile(file, QByteArray(bytes, 'x'));
        QFile f(file);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeMs), QFileDevice::FileModificationTime);
        f.close();
        return QString::number(bytes) + QLatin1Char(':') + QString::number(mtimeMs);
    }

    // The files of an aligned project: a distorted model 0, the database and the final model.
    void writeAlignedModel(const QByteArray &tag = "A") const
    {
        const QString colmap = path() + QStringLiteral("/colmap");
        for (const char *name : {"cameras.bin", "images.bin", "points3D.bin"}) {
            writeFile(colmap + QStringLiteral("/distorted/sparse/0/") + QLatin1String(name), tag + name);
            writeFile(colmap + QStringLiteral("/sparse/0/") + QLatin1String(name), tag + "final-" + name);
        }
        writeFile(colmap + QStringLiteral("/distorted/database.db"), tag + "db");
    }

    // Writes "<history>/<folder>/manifest.json".
    void manifest(const QString &folder, const QByteArray &text) const
    {
        writeFile(history() + QLatin1Char('/') + folder + QStringLiteral("/manifest.json"), text);
    }
    void manifest(const QString &folder, const Json &json) const { manifest(folder, dumpJson(json, 2)); }

    // A valid manifest whose id is the folder's name.
    static Json entryJson(const QString &id, int number, const QString &createdAt,
                          const Json &files = Json::object(), const Json &settings = Json::object())
    {
        Json j = Json::object();
        j["id"] = toStd(id);
        j["number"] = number;
        j["createdAt"] = toStd(createdAt);
        j["fingerprint"] = std::string(40, 'a');
        j["registeredImages"] = nullptr;
        j["settings"] = settings;
        j["files"] = files;
        return j;
    }

    void index(const QByteArray &text) const { writeFile(history() + QStringLiteral("/index.json"), text); }
    [[nodiscard]] QByteArray indexText() const { return readFile(history() + QStringLiteral("/index.json")); }

private:
    TestProfile _profile;
};

} // namespace zorv::test
