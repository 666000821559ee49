// A child process for the kill and two-writer tests (and the durability bench): it runs one of the
// studio's own file operations in a loop and prints a line once each has landed on disk, so the
// parent can kill it at any moment and check what the files hold.
//   durability_helper freeze <project> <rounds>         "frozen <id>" per new mask set
//   durability_helper swap <project> <rounds>           "swapped <n>" once mask_input holds generation n
//   durability_helper registry <folder> <tag> <count>   "put <name>" per stored record
//   durability_helper queue <file> <tag> <count>        "queued <id>" per saved job
//   durability_helper save <target> <mebibytes>         writes that much of a viewer save, begins a
//                                                       second one beside it and waits to be
//                                                       killed before either ends
//   durability_helper export <target> <mebibytes>       writes that much to <target> in one
//                                                       writeFileAtomic (as the exports do) and
//                                                       stops itself (SIGSTOP) in the middle, once
//                                                       it has the file open; "written" if it ended
//                                                       first
//   durability_helper hold <target> <text>              opens a staged save of <target>, writes
//                                                       <text>, says "ready <pid> <temporary>" and
//                                                       commits once a line comes on stdin:
//                                                       "committed" or "failed <reason>"
//   durability_helper write <target> <text>             one staged save; "wrote <pid>"
// A rounds or count of 0 runs until killed. "ready" comes first.
#include "masks/mask_sets.h"
#include "test_commands.h"
#include "masks/training_mask_service.h"
#include "modeling/modeling_queue_service.h"
#include "results/result_registry.h"
#include "results/viewer_file_transfer.h"
#include "core/file_util.h"
#include "core/staged_file.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using zorv::test::testCommands;

using namespace zorv;

namespace {

void say(const QString &line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Masks big enough that a copy takes a moment: kills land inside the copy as well as between steps.
QByteArray maskBytes(int generation, int index)
{
    return QByteArray(64 * 1024, char('a' + (generation + index) % 26)) + QByteArray::number(generation);
}

int freezeLoop(const QString &project, int rounds)
{
    say(u"ready"_s);
    const QString working = TrainingMaskService::maskInputDir(project);
    for (int round = 1; rounds == 0 || round <= rounds; ++round) {
        // Eight masks, one rewritten each round: a new stamp, so each freeze makes a set.
        for (int i = 0; i < 8; ++i) {
            const QString path = working + u"/frame_%1.png"_s.arg(i);
            if ((i == round % 8 || !QFileInfo::exists(path)) && !writeWhole(path, maskBytes(round, i)))
                return 3;
        }
        const std::optional<MaskSet> set = MaskSets::freezeNow(project);
        if (set)
            say(u"frozen "_s + set->id);
    }
    return 0;
}

int swapLoop(const QString &project, int rounds)
{
    say(u"ready"_s);
    const QString working = TrainingMaskService::maskInputDir(project);
    const QString fresh = working + u".loading"_s;
    for (int round = 1; rounds == 0 || round <= rounds; ++round) {
        QDir(fresh).removeRecursively();
        for (int i = 0; i < 8; ++i) {
            if (!writeWhole(fresh + u"/mask_%1.png"_s.arg(i), maskBytes(round, i)))
                return 3;
        }
        if (!writeWhole(fresh + u"/generation.png"_s, QByteArray::number(round)))
            return 3;
        if (!TrainingMaskService::replaceFolder(fresh, working))
            return 4;
        say(u"swapped "_s + QString::number(round));
    }
    return 0;
}

int registryLoop(const QString &folder, const QString &tag, int count)
{
    say(u"ready"_s);
    for (int i = 1; count == 0 || i <= count; ++i) {
        const QString name = u"%1-%2.ply"_s.arg(tag).arg(i);
        ResultFingerprint fingerprint;
        fingerprint.size = i;
        fingerprint.modifiedMs = 1700000000000 + i;
        fingerprint.hash = QString(40, u'0');
        ResultRegistry registry = ResultRegistry::load(folder);
        QString error;
        if (!registry.put(ResultRecord::bare(name, fingerprint, QDateTime::currentDateTime()), &error)) {
            std::fprintf(stderr, "put failed: %s\n", qPrintable(error));
            return 4;
        }
        say(u"put "_s + name);
    }
    return 0;
}

// "ready" once the first MiB is written and a second save into the same folder has begun (which
// must leave the first one's temporary alone): a kill from then on lands in the middle of both
// saves, whose last chunks never come.
int saveLoop(const QString &target, int mebibytes)
{
    const qint64 chunks = std::max(mebibytes, 1) + 1;
    const QByteArray chunk(1024 * 1024, 'n');
    ViewerFileTransfer save;
    ViewerFileTransfer second;
    if (!save.begin(target, chunks, chunks * chunk.size()))
        return 3;
    for (qint64 i = 0; i + 1 < chunks; ++i) {
        if (!save.append(i, chunk))
            return 3;
        if (i == 0) {
            if (!second.begin(target + u".second"_s, 2, 2) || !second.append(0, "s"))
                return 3;
            say(u"ready"_s);
        }
    }
    for (;;)
        ::pause();
}

// Whether the descriptor `fd` of this process was opened for writing (its flags in /proc).
bool openForWriting(const QString &fd)
{
    QFile info(u"/proc/self/fdinfo/"_s + fd);
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("flags:"))
            return (line.mid(6).trimmed().toInt(nullptr, 8) & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// Whether this process has a file open for writing in `folder` (a named temporary, or an unnamed
// one, which /proc shows as "<folder>/#<inode> (deleted)"). A write's sweep of the folder opens
// earlier parts to read their locks: those are not the write itself.
bool writesInto(const QString &folder)
{
    const QDir descriptors(u"/proc/self/fd"_s);
    for (const QString &fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(descriptors.filePath(fd));
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length > 0 && QFile::decodeName(QByteArray(target, int(length))).startsWith(folder + u'/')
            && openForWriting(fd))
            return true;
    }
    return false;
}

int exportOnce(const QString &target, int mebibytes)
{
    const QString folder = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
    const QByteArray bytes(qsizetype(std::max(mebibytes, 1)) * 1024 * 1024, 'e');
    std::atomic<bool> ended{false};
    // Stops the whole process, the writer with it, as soon as the write has its file open: the
    // parent's kill then lands inside the write, whatever the machine's load.
    std::thread watcher([&] {
        while (!ended && !writesInto(folder))
            std::this_thread::yield();
        if (ended)
            return;
        say(u"ready"_s);
        std::raise(SIGSTOP);
    });
    QString error;
    const bool written = writeFileAtomic(target, bytes, &error);
    ended = true;
    watcher.join();
    // Ended before the watcher saw it (a busy machine): said before "ready", so the parent knows.
    say(written ? u"written"_s : u"failed "_s + error);
    say(u"ready"_s);
    for (;;)
        ::pause();
}

int holdSave(const QString &target, const QString &text)
{
    StagedFile file(target);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        say(u"failed "_s + file.systemReason());
        return 3;
    }
    say(u"ready %1 %2"_s.arg(QCoreApplication::applicationPid()).arg(file.temporaryPath()));
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 3;
    if (!file.commit()) {
        say(u"failed "_s + file.systemReason());
        return 4;
    }
    say(u"committed"_s);
    return 0;
}

int writeOnce(const QString &target, const QString &text)
{
    StagedFile file(target);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        say(u"failed "_s + file.systemReason());
        return 4;
    }
    say(u"wrote "_s + QString::number(QCoreApplication::applicationPid()));
    return 0;
}

class IdleRunner : public ModelingJobRunner
{
public:
    QCoro::Task<ModelingOutcome> run(ModelingJobRef, ModelingSession *) override
    {
        co_return ModelingOutcome::completed(u"00:00:01"_s);
    }
};

QCoro::Task<void> queueLoop(ModelingQueueService *queue, QString tag, int count)
{
    co_await queue->init();
    // Jobs wait: the test counts what was saved, not what ran.
    co_await queue->setAutoStartNext(false);
    say(u"ready"_s);
    for (int i = 1; count == 0 || i <= count; ++i) {
        ModelingEnqueueRequest request;
        request.projectName = tag;
        request.projectPath = QDir::tempPath() + u"/durability-"_s + tag;
        request.projectId = 1;
        request.frames = QStringList{u"a.jpg"_s};
        request.training = *AppliedTrainingSettings::fromJson(*parseJson(
            R"({"presetId":"balanced","model":"default","align":{},"modeling":{},"appliedAt":"2026-03-01T10:00:00.000Z"})"));
        const ModelingJobRef job = co_await queue->enqueue(request);
        if (!queue->fileProblem().isEmpty()) {
            std::fprintf(stderr, "queue save failed: %s\n", qPrintable(queue->fileProblem()));
            QCoreApplication::exit(4);
            co_return;
        }
        say(u"queued "_s + job->id);
    }
    queue->waitForSaves();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString mode = args[1];
    if (mode == u"freeze")
        return freezeLoop(args[2], args[3].toInt());
    if (mode == u"swap")
        return swapLoop(args[2], args[3].toInt());
    if (mode == u"save")
        return saveLoop(args[2], args[3].toInt());
    if (mode == u"export")
        return exportOnce(args[2], args[3].toInt());
    if (mode == u"hold")
        return holdSave(args[2], args[3]);
    if (mode == u"write")
        return writeOnce(args[2], args[3]);
    if (args.size() < 5)
        return 2;
    if (mode == u"registry")
        return registryLoop(args[2], args[3], args[4].toInt());
    if (mode != u"queue")
        return 2;
    ModelingQueueService::Dependencies deps;
    deps.store = std::make_unique<ModelingQueueStore>(args[2]);
    deps.runnerFactory = [] { return std::make_unique<IdleRunner>(); };
    deps.userId = [] { return std::optional<QString>(u"me"_s); };
    deps.log = [](LogLevel, const QString &) {};
    ModelingQueueService queue(testCommands(), std::move(deps));
    QCoro::connect(queueLoop(&queue, args[3], args[4].toInt()), &app, [] {});
    return app.exec();
}
