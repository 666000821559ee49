#pragma once

#include "splat_ply_fixture.h"
#include "test_profile.h"

#include "core/json.h"
#include "results/result_registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include "test_time.h"

namespace zorv::test {

// A project with kept alignments and results, written file by file.
struct ExplorerProject {
    TestProfile profile;
    QString path = profile.path(QStringLiteral("Garden"));
    QString output = path + QStringLiteral("/output");

    // A kept alignment: `frames` are entry frames (input-relative) that may or may not exist now.
    QString keep(int number, const QString &day, const QStringList &frames = {}, std::optional<int> registered = {})
    {
        const QString id = QStringLiteral("%1_090000_%2frames").arg(day).arg(frames.size());
        Json files = Json::object();
        for (const QString &frame : frames)
            files[frame.toStdString()] = "1:1";
        Json manifest{{"id", id.toStdString()},
                      {"number", number},
                      {"createdAt", (day.left(4) + u'-' + day.mid(4, 2) + u'-' + day.mid(6, 2) + QStringLiteral("T09:05:00")).toStdString()},
                      {"fingerprint", "f"},
                      {"files", files},
                      {"settings", Json::object()}};
        if (registered)
            manifest["registeredImages"] = *registered;
        writeFile(path + QStringLiteral("/alignment_history/") + id + QStringLiteral("/manifest.json"), QByteArray::fromStdString(manifest.dump()));
        return id;
    }

    void setCurrent(const QString &id)
    {
        writeFile(path + QStringLiteral("/alignment_history/index.json"),
                  QByteArray::fromStdString(Json{{"current", id.toStdString()}, {"lastNumber", 9}}.dump()));
    }

    // A result file, `age` seconds old, with a record naming `alignmentId` when given. With
    // `trained`, the file is what the stand-in engine writes after `steps` steps (a seeded cloud of a
    // thousand Gaussians), so screens see real result files, not hand-made headers; empty when the
    // engine failed.
    QString result(const QString &name, int age, const std::optional<QString> &alignmentId = {}, std::optional<qint64> steps = {},
                   bool trained = false)
    {
        const QString file = output + u'/' + name;
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!trained)
            writeSplatPly(file, 16);
        else if (!train(file, steps.value_or(2000)))
            return {};
        QFile handle(file);
        handle.open(QIODevice::ReadWrite);
        handle.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime);
        handle.close();
        if (alignmentId || steps) {
            Json json = ResultRecord::bare(name, *ResultFingerprint::of(file), QDateTime::currentDateTime()).toJson();
            if (alignmentId)
                json["alignmentId"] = alignmentId->toStdString();
            if (steps)
                json["steps"] = *steps;
            ResultRegistry registry = ResultRegistry::load(output);
            registry.put(*ResultRecord::fromJson(json));
        }
        return file;
    }

    // Runs the stand-in engine on a folder without photos and moves its PLY to `file`.
    static bool train(const QString &file, qint64 steps)
    {
        QTemporaryDir data, work;
        QProcess engine;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZORV_ENGINE_STEP_SECONDS"), QStringLiteral("0"));
        engine.setProcessEnvironment(environment);
        engine.setProcessChannelMode(QProcess::MergedChannels);
        const QString name = QFileInfo(file).fileName();
        engine.start(qEnvironmentVariable("ZORV_TOOLS_DIR") + QStringLiteral("/engine/DavaRezuvaEngine"),
                     {QStringLiteral("default"), QStringLiteral("--data-dir"), data.path(), QStringLiteral("--result-dir"), work.path(),
                      QStringLiteral("--result-ply-name"), name, QStringLiteral("--max-steps"), QString::number(steps),
                      QStringLiteral("--save-ply")});
        if (!engine.waitForFinished(zorv::test::scaled(60000)) || engine.exitStatus() != QProcess::NormalExit || engine.exitCode() != 0) {
            qWarning("stand-in engine failed: %s", engine.readAll().constData());
            return false;
        }
        QFile::remove(file);
        return QFile::rename(work.path() + u'/' + name, file);
    }
};

} // namespace zorv::test
