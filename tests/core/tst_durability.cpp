// What a kill, a second writer or a refusing disk does to the files the user's work lives in: mask
// sets, the working masks, the result registry, the modeling queue and the settings. The kills and
// the second writer are real processes (durability_helper) running the studio's own operations.
#include "await_task.h"
#include "results/viewer_file_transfer.h"
#include "system/secret_store.h"
#include "test_commands.h"
#include "masks/mask_sets.h"
#include "masks/training_mask_service.h"
#include "modeling/modeling_queue_service.h"
#include "results/result_registry.h"
#include "settings/settings_service.h"
#include "test_profile.h"
#include "test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using zorv::test::testCommands;

using namespace zorv;

namespace {

const QString kHelper = QStringLiteral(ZORV_DURABILITY_HELPER);
const QString kNoUnnamedFiles = QStringLiteral(ZORV_NO_UNNAMED_FILES);

// A folder nothing may be written into for the fixture's life. Root ignores permissions, so as
// root the folder is made immutable instead. `reason` is the system's word for the refusal.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(QString path)
        : _path(std::move(path))
    {
        if (::geteuid() == 0) {
            _immutable = setImmutable(true);
            _reason = QString::fromLocal8Bit(std::strerror(EPERM));
        } else {
            _chmodded = QFile::setPermissions(_path, QFile::ReadOwner | QFile::ExeOwner);
            _reason = QString::fromLocal8Bit(std::strerror(EACCES));
        }
    }
    ~ReadOnlyFolder()
    {
        if (_immutable)
            setImmutable(false);
        if (_chmodded)
            QFile::setPermissions(_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Whether a file really cannot be made in it (a file system without the attribute can).
    [[nodiscard]] bool holds() const
    {
        QFile probe(_path + u"/probe"_s);
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
            return false;
        }
        return _immutable || _chmodded;
    }
    [[nodiscard]] const QString &reason() const { return _reason; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(_path).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QString _path;
    QString _reason;
    bool _immutable = false;
    bool _chmodded = false;
};

// The lines a helper printed ("<word> <value>"), by word.
QStringList valuesOf(const QByteArray &output, const QByteArray &word)
{
    QStringList values;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(word + ' '))
            values << QString::fromUtf8(line.mid(word.size() + 1));
    }
    return values;
}

// Starts the helper (in `environment`, when given) and kills it (SIGKILL) `delayMs` after it said
// "ready"; answers its output.
QByteArray runAndKill(const QStringList &arguments, int delayMs, const QProcessEnvironment &environment = {})
{
    QProcess child;
    if (!environment.isEmpty())
        child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(kHelper, arguments);
    if (!child.waitForStarted(zorv::test::scaled(10000)))
        return {};
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (!output.contains("ready\n") && child.state() == QProcess::Running && clock.elapsed() < zorv::test::scaled(30000)) {
        child.waitForReadyRead(5);
        output += child.readAllStandardOutput();
    }
    clock.restart();
    while (clock.elapsed() < delayMs && child.state() == QProcess::Running) {
        child.waitForReadyRead(1);
        output += child.readAllStandardOutput();
    }
    child.kill();
    child.waitForFinished(zorv::test::scaled(10000));
    return output + child.readAllStandardOutput();
}

// The command that runs a program as the first process of a new process namespace: plain as the
// administrator, inside a user namespace of its own otherwise. Empty where the machine allows
// neither (a container that forbids them).
QStringList processNamespaceCommand()
{
    const QString unshare = QStandardPaths::findExecutable(u"unshare"_s);
    if (unshare.isEmpty())
        return {};
    QList<QStringList> forms;
    if (::geteuid() == 0)
        forms << QStringList{unshare, u"--pid"_s, u"--fork"_s};
    forms << QStringList{unshare, u"--user"_s, u"--map-root-user"_s, u"--pid"_s, u"--fork"_s};
    for (const QStringList &form : std::as_const(forms)) {
        QProcess probe;
        probe.start(form.first(), form.mid(1) + QStringList{u"/bin/true"_s});
        if (probe.waitForFinished(zorv::test::scaled(10000)) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0)
            return form;
    }
    return {};
}

ResultRecord someRecord(const QString &name)
{
    ResultFingerprint fingerprint;
    fingerprint.size = 1;
    fingerprint.modifiedMs = 1700000000000;
    fingerprint.hash = QString(40, u'1');
    return ResultRecord::bare(name, fingerprint, QDateTime::currentDateTime());
}

ModelingEnqueueRequest someRequest(const QString &project)
{
    ModelingEnqueueRequest request;
    request.projectName = u"alpha"_s;
    request.projectPath = project;
    request.projectId = 1;
    request.frames = QStringList{u"a.jpg"_s};
    request.training = *AppliedTrainingSettings::fromJson(*parseJson(
        R"({"presetId":"balanced","model":"default","align":{},"modeling":{},"appliedAt":"2026-03-01T10:00:00.000Z"})"));
    return request;
}

std::unique_ptr<ModelingQueueService> queueOver(const QString &path)
{
    ModelingQueueService::Dependencies deps;
    deps.store = std::make_unique<ModelingQueueStore>(path);
    deps.userId = [] { return std::optional<QString>(u"me"_s); };
    deps.log = [](LogLevel, const QString &) {};
    return std::make_unique<ModelingQueueService>(testCommands(), std::move(deps));
}

} // namespace

class TstDurability : public QObject
{
    Q_OBJECT

private slots:
    // A swap killed between its two renames leaves only "mask_input.old": the next reader puts it
    // back instead of finding no masks, and the next swap does not delete it unseen.
    void anInterruptedSwapIsRestoredBeforeAnythingReadsOrDeletes()
    {
        QTemporaryDir dir;
        const QString project = dir.path();
        const QString working = TrainingMaskService::maskInputDir(project);
        QVERIFY(test::writeFile(working + u".old/edited.png"_s, "the user's unfrozen edit"));

        QVERIFY(!MaskSets::stampOf(project).isEmpty());
        QCOMPARE(test::readFile(working + u"/edited.png"_s), QByteArray("the user's unfrozen edit"));
        QVERIFY(!QFileInfo::exists(working + u".old"_s));

        // The same state met by a swap: the old folder goes back first, and only then aside.
        QVERIFY(QDir().rename(working, working + u".old"_s));
        QVERIFY(test::writeFile(working + u".loading/new.png"_s, "new"));
        QString renamedOld;
        const QString answer = swapFolderIntoPlace(working + u".loading"_s, working, [&](const QString &from, const QString &to) {
            if (from == working + u".old"_s)
                renamedOld = to;
            return QDir().rename(from, to);
        });
        QVERIFY2(answer.isEmpty(), qPrintable(answer));
        QCOMPARE(renamedOld, working);
        QCOMPARE(test::readFile(working + u"/new.png"_s), QByteArray("new"));
    }

    // Killed at random moments while freezing: every set the child reported stays, and once the
    // sets are listed nothing but whole sets (and the index) is left in mask_sets.
    void killedFreezesLeaveNoOrphanedCopies()
    {
        QTemporaryDir dir;
        const QString project = dir.path();
        QRandomGenerator random(38);
        QStringList frozen;
        int killedMidCopy = 0;
        for (int round = 0; round < 16; ++round) {
            const QByteArray output = runAndKill({u"freeze"_s, project, u"0"_s}, int(random.bounded(20, 250)));
            frozen << valuesOf(output, "frozen");
            const QDir sets(MaskSets::dir(project));
            for (const QString &name : sets.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
                if (!QFileInfo::exists(sets.filePath(name) + u"/manifest.json"_s))
                    ++killedMidCopy;
            }

            QStringList listed;
            for (const MaskSet &set : MaskSets::loadNow(project))
                listed << set.id;
            for (const QString &id : std::as_const(frozen))
                QVERIFY2(listed.contains(id), qPrintable(u"set lost: "_s + id));
            QStringList left = QDir(MaskSets::dir(project)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            left.removeAll(u"index.json"_s);
            for (const QString &id : std::as_const(listed))
                left.removeAll(id);
            QVERIFY2(left.isEmpty(), qPrintable(u"orphaned: "_s + left.join(u", "_s)));
        }
        QVERIFY(!frozen.isEmpty());
        qInfo("%lld sets frozen, %d kills left a copy in progress", qlonglong(frozen.size()), killedMidCopy);
    }

    // Killed at random moments while swapping the working masks: the next reader always finds a
    // whole generation, never fewer masks and never one older than the last reported swap.
    void killedSwapsKeepAWholeWorkingFolder()
    {
        QTemporaryDir dir;
        const QString project = dir.path();
        QRandomGenerator random(4);
        bool everSwapped = false;
        for (int round = 0; round < 16; ++round) {
            const QByteArray output = runAndKill({u"swap"_s, project, u"0"_s}, int(random.bounded(5, 120)));
            const QStringList swapped = valuesOf(output, "swapped");
            everSwapped = everSwapped || !swapped.isEmpty();
            const int count = TrainingMaskService::countImported(project);
            QVERIFY2(count == 9 || (!everSwapped && count == 0), qPrintable(QString::number(count) + u" working masks"_s));
            if (swapped.isEmpty())
                continue;
            const int generation = test::readFile(TrainingMaskService::maskInputDir(project) + u"/generation.png"_s).toInt();
            QVERIFY2(generation >= swapped.last().toInt(), qPrintable(u"older masks than the last swap"_s));
        }
    }

    // Two processes storing records and queuing jobs at the same time: each keeps every one the
    // other wrote.
    void twoWritersLoseNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("word");
        QTest::addRow("result registry") << u"registry"_s << 80 << QByteArray("put");
        QTest::addRow("modeling queue") << u"queue"_s << 30 << QByteArray("queued");
    }
    void twoWritersLoseNothing()
    {
        QFETCH(QString, mode);
        QFETCH(int, count);
        QFETCH(QByteArray, word);
        QTemporaryDir dir;
        const QString target = mode == u"registry" ? dir.filePath(u"output"_s) : dir.filePath(u"support/modeling_queue.json"_s);
        QProcess first, second;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(kHelper, {mode, target, u"one"_s, QString::number(count)});
        second.start(kHelper, {mode, target, u"two"_s, QString::number(count)});
        QVERIFY(first.waitForFinished(zorv::test::scaled(120000)));
        QVERIFY(second.waitForFinished(zorv::test::scaled(120000)));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        const QStringList written = valuesOf(first.readAllStandardOutput(), word) + valuesOf(second.readAllStandardOutput(), word);
        QCOMPARE(written.size(), 2 * count);

        QSet<QString> stored;
        if (mode == u"registry") {
            for (const ResultRecord &record : ResultRegistry::load(target).records())
                stored.insert(record.fileName);
        } else {
            ModelingQueueStore store(target);
            for (const ModelingJob &job : store.load().jobs)
                stored.insert(job.id);
        }
        QStringList lost;
        for (const QString &name : written) {
            if (!stored.contains(name))
                lost << name;
        }
        QVERIFY2(lost.isEmpty(), qPrintable(QString::number(lost.size()) + u" lost: "_s + lost.mid(0, 5).join(u", "_s)));
    }

    // A save into a folder that refuses it says why where the user sees it, and the file keeps
    // its last version.
    void refusedSavesSayWhyAndKeepTheOldFile_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addRow("settings") << u"settings"_s;
        QTest::addRow("result registry") << u"registry"_s;
        QTest::addRow("modeling queue") << u"queue"_s;
    }
    void refusedSavesSayWhyAndKeepTheOldFile()
    {
        QFETCH(QString, what);
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"folder"_s);
        QVERIFY(QDir().mkpath(folder));

        if (what == u"settings") {
            const QString definitions = dir.filePath(u"definitions.json"_s);
            QVERIFY(test::writeFile(definitions, R"({"general": {"title": "t", "items": [
                {"key": "language", "type": "text_input", "title": "t", "default": "en-US"}]}})"));
            SettingsService settings(definitions, folder + u"/settings.json"_s);
            settings.load();
            settings.waitForSaves();
            const QByteArray before = test::readFile(settings.settingsPath());
            QVERIFY(!before.isEmpty());
            ReadOnlyFolder refusing(folder);
            if (!refusing.holds())
                QSKIP("this file system cannot refuse writes here");
            settings.setSetting(u"language"_s, Json("ko-KR"));
            settings.waitForSaves();
            QTRY_VERIFY_WITH_TIMEOUT(!settings.saveProblem().isEmpty(), 5000);
            QVERIFY2(settings.saveProblem().contains(refusing.reason()), qPrintable(settings.saveProblem()));
            QCOMPARE(test::readFile(settings.settingsPath()), before);
        } else if (what == u"registry") {
            ResultRegistry registry = ResultRegistry::load(folder);
            QVERIFY(registry.put(someRecord(u"first.ply"_s)));
            const QByteArray before = test::readFile(registry.filePath());
            ReadOnlyFolder refusing(folder);
            if (!refusing.holds())
                QSKIP("this file system cannot refuse writes here");
            QString error;
            QVERIFY(!registry.put(someRecord(u"second.ply"_s), &error));
            QVERIFY2(error.contains(refusing.reason()), qPrintable(error));
            QCOMPARE(test::readFile(registry.filePath()), before);
        } else {
            const QString path = folder + u"/modeling_queue.json"_s;
            auto queue = queueOver(path);
            test::awaitTask(queue->init());
            test::awaitTask(queue->setAutoStartNext(false));
            test::awaitTask(queue->enqueue(someRequest(dir.filePath(u"alpha"_s))));
            QVERIFY(queue->fileProblem().isEmpty());
            const QByteArray before = test::readFile(path);
            ReadOnlyFolder refusing(folder);
            if (!refusing.holds())
                QSKIP("this file system cannot refuse writes here");
            test::awaitTask(queue->enqueue(someRequest(dir.filePath(u"alpha"_s))));
            QVERIFY2(queue->fileProblem().contains(refusing.reason()), qPrintable(queue->fileProblem()));
            QCOMPARE(test::readFile(path), before);
        }
    }

    // Saves killed in the middle where the file system has no unnamed files (Windows, FAT and
    // exFAT drives, network shares) leave their temporary beside the target; the next save into
    // that folder removes them, whichever writer it is. A save still running keeps its own, and
    // files of the user's that only look alike stay.
    void killedSavesAreSweptByTheNextSave_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("target");  // the killed saves' target, in the folder
        QTest::addRow("the viewer's save") << u"viewer"_s << u"my room.ply"_s;
        QTest::addRow("the secret store") << u"secrets"_s << u"secrets.json"_s;
    }

    void killedSavesAreSweptByTheNextSave()
    {
        QFETCH(QString, writer);
        QFETCH(QString, target);
        QTemporaryDir dir;
        const QString path = dir.filePath(target);
        QVERIFY(test::writeFile(path, "the saved version"));
        const QStringList lookalikes{target + u".zorv-part"_s, target + u".123-4.part"_s,
                                     target + u".0123abcd-1-1.zorv-part.txt"_s};
        for (const QString &name : lookalikes)
            QVERIFY(test::writeFile(dir.filePath(name), "the user's"));
        const QString next = writer == u"viewer" ? dir.filePath(u"another.ply"_s) : path;
        const auto saveNext = [&] {
            if (writer == u"viewer") {
                ViewerFileTransfer transfer;
                return transfer.begin(next, 1, 5) && transfer.append(0, "bytes") && transfer.finish();
            }
            FileSecretStore store(path);
            return test::awaitTask(store.write(u"token"_s, u"value"_s));
        };
        // What a save left in the folder beside the files that belong there.
        const auto leftovers = [&] {
            QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
            for (const QString &name : lookalikes + QStringList{target, QFileInfo(next).fileName()})
                names.removeAll(name);
            return names;
        };
        QProcessEnvironment withoutUnnamedFiles = QProcessEnvironment::systemEnvironment();
        withoutUnnamedFiles.insert(u"LD_PRELOAD"_s, kNoUnnamedFiles);
        const QStringList save{u"save"_s, path, u"16"_s};

        QProcess running;
        running.setProcessEnvironment(withoutUnnamedFiles);
        running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        running.start(kHelper, save);
        QVERIFY(running.waitForStarted(test::scaled(10000)));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += running.readAllStandardOutput()).contains("ready\n"), test::scaled(30000));
        // The helper's two saves in flight: the second one's beginning kept the first one's.
        const QStringList inFlight = leftovers();
        QCOMPARE(inFlight.size(), 2);
        QVERIFY(saveNext());
        QCOMPARE(leftovers(), inFlight);
        running.kill();
        QVERIFY(running.waitForFinished(test::scaled(10000)));

        const QByteArray before = test::readFile(path);
        for (const int delayMs : {0, 5}) {
            const QByteArray output = runAndKill(save, delayMs, withoutUnnamedFiles);
            QVERIFY2(output.contains("ready"), output.constData());
        }
        // Each killed helper's saves had removed those of the one killed before it when they began.
        QCOMPARE(leftovers().size(), 2);
        QCOMPARE(test::readFile(path), before);

        QVERIFY(saveNext());
        QCOMPARE(leftovers(), QStringList());
        for (const QString &name : lookalikes)
            QCOMPARE(test::readFile(dir.filePath(name)), QByteArray("the user's"));
    }

    // An export killed in the middle of its write (the log archive and the presets go through
    // writeFileAtomic) leaves nothing once the next write into that folder has run, whichever
    // writer that is, on file systems with unnamed files and without.
    void killedExportsAreSweptByTheNextWrite_data()
    {
        QTest::addColumn<bool>("unnamedFiles");
        QTest::addColumn<QString>("next");  // the write into the folder after the kills
        QTest::addRow("unnamed files, then another export") << true << u"export"_s;
        QTest::addRow("no unnamed files, then another export") << false << u"export"_s;
        QTest::addRow("no unnamed files, then a viewer save") << false << u"viewer"_s;
    }

    void killedExportsAreSweptByTheNextWrite()
    {
        QFETCH(bool, unnamedFiles);
        QFETCH(QString, next);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"logs.zip"_s);
        QVERIFY(test::writeFile(target, "the last export"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!unnamedFiles)
            environment.insert(u"LD_PRELOAD"_s, kNoUnnamedFiles);
        const QString nextPath = dir.filePath(next == u"export" ? u"logs (2).zip"_s : u"my room.ply"_s);
        const auto leftovers = [&] {
            QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
            names.removeAll(QFileInfo(target).fileName());
            names.removeAll(QFileInfo(nextPath).fileName());
            return names;
        };

        // The helper stops itself inside its write; where it ended first on a busy machine, the
        // round says nothing and another is run.
        int killedInside = 0;
        for (int round = 0; round < 6 && killedInside < 2; ++round) {
            const QByteArray output = runAndKill({u"export"_s, target, u"48"_s}, 0, environment);
            QVERIFY2(output.contains("ready"), output.constData());
            if (output.contains("written"))
                continue;
            ++killedInside;
            QCOMPARE(test::readFile(target), QByteArray("the last export"));
            // Without unnamed files the kill leaves a temporary: what the next write must clear.
            if (!unnamedFiles)
                QCOMPARE(leftovers().size(), 1);
        }
        QVERIFY(killedInside > 0);

        if (next == u"export") {
            QString error;
            QVERIFY2(writeFileAtomic(nextPath, "the next export", &error), qPrintable(error));
        } else {
            ViewerFileTransfer transfer;
            QVERIFY(transfer.begin(nextPath, 1, 5) && transfer.append(0, "bytes") && transfer.finish());
        }
        QCOMPARE(leftovers(), QStringList());
        QCOMPARE(test::readFile(target), QByteArray("the last export"));
    }

    // A studio in a process namespace of its own (a sandboxed or container install) and one
    // outside it write into one folder. Neither sees the other's process ids; neither's sweep
    // takes the part the other is still writing, and that save then lands.
    void aLivePartSurvivesSweepsFromAnotherProcessNamespace_data()
    {
        QTest::addColumn<bool>("saveInside");
        QTest::addRow("a save outside, a write inside the namespace") << false;
        QTest::addRow("a save inside the namespace, a write outside") << true;
    }

    void aLivePartSurvivesSweepsFromAnotherProcessNamespace()
    {
        QFETCH(bool, saveInside);
        const QStringList isolated = processNamespaceCommand();
        if (isolated.isEmpty())
            QSKIP("this machine gives no process namespace to run a writer in");
        QTemporaryDir dir;
        const QString target = dir.filePath(u"my room.ply"_s);
        const QString other = dir.filePath(u"settings.json"_s);
        QVERIFY(test::writeFile(target, "the saved version"));
        // The save's temporary has a name: a sweep can see it.
        QProcessEnvironment withoutUnnamedFiles = QProcessEnvironment::systemEnvironment();
        withoutUnnamedFiles.insert(u"LD_PRELOAD"_s, kNoUnnamedFiles);
        const auto start = [&](QProcess &process, bool inside, const QStringList &arguments) {
            process.setProcessEnvironment(withoutUnnamedFiles);
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            if (inside)
                process.start(isolated.first(), isolated.mid(1) + QStringList{kHelper} + arguments);
            else
                process.start(kHelper, arguments);
            return process.waitForStarted(test::scaled(10000));
        };

        QProcess save;
        QVERIFY(start(save, saveInside, {u"hold"_s, target, u"the new version"_s}));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(!valuesOf(said += save.readAllStandardOutput(), "ready").isEmpty()
                                     || save.state() != QProcess::Running,
                                 test::scaled(30000));
        const QString ready = valuesOf(said, "ready").value(0);
        QVERIFY2(!ready.isEmpty(), said.constData());
        const qint64 savePid = ready.section(u' ', 0, 0).toLongLong();
        const QString part = ready.section(u' ', 1);
        QVERIFY(QFileInfo::exists(part));

        QProcess write;
        QVERIFY(start(write, !saveInside, {u"write"_s, other, u"{}"_s}));
        QVERIFY(write.waitForFinished(test::scaled(30000)));
        const QByteArray wrote = write.readAllStandardOutput();
        QCOMPARE(write.exitCode(), 0);
        // The one inside is the first process of a namespace of its own.
        QCOMPARE(saveInside ? savePid : valuesOf(wrote, "wrote").value(0).toLongLong(), qint64(1));
        QVERIFY2(QFileInfo::exists(part), "the live save's temporary was swept");

        save.write("\n");
        QVERIFY(save.waitForFinished(test::scaled(30000)));
        said += save.readAllStandardOutput();
        QVERIFY2(said.contains("committed"), said.constData());
        QCOMPARE(test::readFile(target), QByteArray("the new version"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{u"my room.ply"_s, u"settings.json"_s}));
    }

    // A disk that takes only part of a file: the registry names the reason, not "Unknown error".
    void aFullDiskIsNamed()
    {
        QTemporaryDir dir;
        ResultRegistry registry = ResultRegistry::load(dir.path());
        QVERIFY(registry.put(someRecord(u"first.ply"_s)));
        const QByteArray before = test::readFile(registry.filePath());
        // Files may not grow past 2 KiB for a moment: writes beyond take what fits, then fail.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit small = previous;
        small.rlim_cur = 2048;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        bool stored = true;
        for (int i = 0; i < 20 && stored; ++i)
            stored = registry.put(someRecord(u"more-%1.ply"_s.arg(i)), &error);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        QVERIFY(!stored);
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
        QVERIFY(ResultRegistry::load(dir.path()).records().size() > 0);
        QVERIFY(test::readFile(registry.filePath()).size() >= before.size());
    }
};

QTEST_GUILESS_MAIN(TstDurability)
#include "tst_durability.moc"
