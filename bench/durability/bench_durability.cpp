// Kills (SIGKILL) the durability helper at random moments while it queues jobs, stores result
// records, freezes mask sets and swaps the working masks, and counts after each kill what the
// files lost (items the child had reported as saved that are gone, working masks missing or older
// than the last reported swap) and what was orphaned (mask set copies nothing lists once the sets
// are listed, temporaries left after the next writer opened the file).
//   bench_durability [trials per kind, default 150]   (4 kinds: at least 600 trials)
#include "masks/mask_sets.h"
#include "masks/training_mask_service.h"
#include "modeling/modeling_queue_store.h"
#include "results/result_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace zorv;

namespace {

QStringList valuesOf(const QByteArray &output, const QByteArray &word)
{
    QStringList values;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(word + ' '))
            values << QString::fromUtf8(line.mid(word.size() + 1));
    }
    return values;
}

QByteArray runAndKill(const QStringList &arguments, int delayMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(ZORV_DURABILITY_HELPER), arguments);
    if (!child.waitForStarted(10000))
        return {};
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (!output.contains("ready\n") && child.state() == QProcess::Running && clock.elapsed() < 30000) {
        child.waitForReadyRead(5);
        output += child.readAllStandardOutput();
    }
    clock.restart();
    while (clock.elapsed() < delayMs && child.state() == QProcess::Running) {
        child.waitForReadyRead(1);
        output += child.readAllStandardOutput();
    }
    child.kill();
    child.waitForFinished(10000);
    return output + child.readAllStandardOutput();
}

// Temporaries of `path` left by killed writers, counted after the next writer has opened it.
int leftTemporaries(const QString &path)
{
    const QFileInfo info(path);
    return int(info.absoluteDir().entryList({info.fileName() + u".tmp*"_s}, QDir::Files | QDir::Hidden).size());
}

struct Tally {
    int trials = 0;
    int reported = 0;  // items the children said had landed
    int lost = 0;
    int orphaned = 0;
};

void print(const char *kind, const Tally &tally)
{
    std::printf("%-12s trials %4d  reported %6d  lost %d  orphaned %d\n", kind, tally.trials, tally.reported, tally.lost,
                tally.orphaned);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int perKind = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
    QRandomGenerator random(20261215);
    QTemporaryDir dir;
    Tally queue, registry, freeze, swap;

    const QString queuePath = dir.filePath(u"support/modeling_queue.json"_s);
    QSet<QString> queued;
    for (int i = 0; i < perKind; ++i) {
        // A fresh file now and then keeps each trial's save small.
        if (i % 50 == 0) {
            QFile::remove(queuePath);
            queued.clear();
        }
        const QByteArray output = runAndKill({u"queue"_s, queuePath, u"t%1"_s.arg(i), u"0"_s}, int(random.bounded(0, 120)));
        const QStringList ids = valuesOf(output, "queued");
        queued.unite(QSet<QString>(ids.cbegin(), ids.cend()));
        ModelingQueueStore store(queuePath);
        QSet<QString> onDisk;
        for (const ModelingJob &job : store.load().jobs)
            onDisk.insert(job.id);
        ++queue.trials;
        queue.reported += int(ids.size());
        for (const QString &id : std::as_const(queued))
            queue.lost += onDisk.contains(id) ? 0 : 1;
        queue.orphaned += leftTemporaries(queuePath);
    }
    print("queue", queue);

    const QString output = dir.filePath(u"output"_s);
    QSet<QString> stored;
    for (int i = 0; i < perKind; ++i) {
        if (i % 50 == 0) {
            QDir(output).removeRecursively();
            stored.clear();
        }
        const QByteArray lines = runAndKill({u"registry"_s, output, u"t%1"_s.arg(i), u"0"_s}, int(random.bounded(0, 80)));
        const QStringList names = valuesOf(lines, "put");
        stored.unite(QSet<QString>(names.cbegin(), names.cend()));
        // The next writer clears what killed ones left.
        ResultRegistry next = ResultRegistry::load(output);
        next.save();
        QSet<QString> onDisk;
        for (const ResultRecord &record : next.records())
            onDisk.insert(record.fileName);
        ++registry.trials;
        registry.reported += int(names.size());
        for (const QString &name : std::as_const(stored))
            registry.lost += onDisk.contains(name) ? 0 : 1;
        registry.orphaned += leftTemporaries(next.filePath());
    }
    print("registry", registry);

    const QString project = dir.filePath(u"project"_s);
    QSet<QString> frozen;
    for (int i = 0; i < perKind; ++i) {
        if (i % 25 == 0) {
            QDir(MaskSets::dir(project)).removeRecursively();
            frozen.clear();
        }
        const QByteArray lines = runAndKill({u"freeze"_s, project, u"0"_s}, int(random.bounded(0, 150)));
        const QStringList ids = valuesOf(lines, "frozen");
        frozen.unite(QSet<QString>(ids.cbegin(), ids.cend()));
        QSet<QString> listed;
        for (const MaskSet &set : MaskSets::loadNow(project))
            listed.insert(set.id);
        ++freeze.trials;
        freeze.reported += int(ids.size());
        for (const QString &id : std::as_const(frozen))
            freeze.lost += listed.contains(id) ? 0 : 1;
        for (const QString &name : QDir(MaskSets::dir(project)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (name != u"index.json" && !listed.contains(name))
                ++freeze.orphaned;
        }
    }
    print("mask sets", freeze);

    const QString swapProject = dir.filePath(u"swap"_s);
    int lastSwapped = 0;
    for (int i = 0; i < perKind; ++i) {
        const QByteArray lines = runAndKill({u"swap"_s, swapProject, u"0"_s}, int(random.bounded(0, 100)));
        const QStringList rounds = valuesOf(lines, "swapped");
        if (!rounds.isEmpty())
            lastSwapped = rounds.last().toInt();
        ++swap.trials;
        swap.reported += int(rounds.size());
        const int count = TrainingMaskService::countImported(swapProject);
        const QString working = TrainingMaskService::maskInputDir(swapProject);
        QFile generation(working + u"/generation.png"_s);
        const int held = generation.open(QIODevice::ReadOnly) ? generation.readAll().toInt() : 0;
        // A lost swap: fewer than the whole generation, or older than the last one reported.
        if (lastSwapped > 0 && (count != 9 || held < lastSwapped))
            ++swap.lost;
        // Each run counts its generations from 1: only this run's reports bound what it left.
        lastSwapped = 0;
    }
    print("mask swap", swap);

    const int trials = queue.trials + registry.trials + freeze.trials + swap.trials;
    const int lost = queue.lost + registry.lost + freeze.lost + swap.lost;
    const int orphaned = queue.orphaned + registry.orphaned + freeze.orphaned + swap.orphaned;
    std::printf("total        trials %4d  lost %d  orphaned %d\n", trials, lost, orphaned);
    return lost == 0 && orphaned == 0 ? 0 : 1;
}
