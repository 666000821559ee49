// Kills a child studio (kill -9) at random moments while its queue runs and saves jobs of two
// projects, and checks after every kill that the queue file is one whole version, that every job
// the child knew saved is there in the state it had, and that the next start settles the job the
// kill cut short.
#include "modeling/modeling_queue_service.h"
#include "test_commands.h"

#include "test_profile.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include "test_time.h"

using namespace Qt::StringLiterals;
using zorv::test::testCommands;

using namespace zorv;

class TestModelingQueueCrash : public QObject
{
    Q_OBJECT

private slots:
    void queueSurvivesKillNine();
};

void TestModelingQueueCrash::queueSurvivesKillNine()
{
    QTemporaryDir dir;
    const QString queuePath = dir.filePath(u"support/modeling_queue.json"_s);
    const QString projects = dir.filePath(u"projects"_s);
    QVERIFY(QDir().mkpath(projects));
    QRandomGenerator random(20261215);

    QHash<QString, QString> expected;  // job id -> the least state the file must show
    int cutMidRun = 0;
    int completedSeen = 0;
    int queuedSeen = 0;
    const int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(ZORV_CRASH_HELPER), {queuePath, projects, QString::number(random.generate())});
        QVERIFY2(child.waitForStarted(zorv::test::scaled(5000)), qPrintable(child.errorString()));
        // Some kills land during the start-up itself, the rest while jobs run and save (counted
        // from the moment the child's queue is loaded, however long loading takes here).
        const bool duringStartUp = round % 5 == 0;
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        if (!duringStartUp) {
            while (!output.contains("ready\n") && clock.elapsed() < zorv::test::scaled(20000) && child.state() == QProcess::Running) {
                child.waitForReadyRead(5);
                output += child.readAllStandardOutput();
            }
            QVERIFY2(output.contains("ready\n"), "the child queue did not start");
            clock.restart();
        }
        const int lifetime = duringStartUp ? random.bounded(0, 40) : random.bounded(0, 300);
        while (clock.elapsed() < lifetime && child.state() == QProcess::Running) {
            child.waitForReadyRead(5);
            output += child.readAllStandardOutput();
        }
        child.kill();  // SIGKILL
        QVERIFY(child.waitForFinished(zorv::test::scaled(5000)));
        output += child.readAllStandardOutput();
        QList<QByteArray> lines = output.split('\n');
        lines.removeLast();  // a line the kill cut short (or the empty rest after the last one)
        for (const QByteArray &line : lines) {
            if (line.startsWith("queued ")) {
                expected.insert(QString::fromUtf8(line.mid(7)), u"queued"_s);
                ++queuedSeen;
            }
            else if (line.startsWith("completed ")) {
                expected.insert(QString::fromUtf8(line.mid(10)), u"completed"_s);
                ++completedSeen;
            }
        }

        // 1. The file is one complete version: it reads whole, every record included.
        if (!QFile::exists(queuePath)) {
            QVERIFY2(expected.isEmpty(), "jobs the child saw saved are gone");
            continue;
        }
        int skipped = -1;
        const std::optional<ModelingQueueSnapshot> disk = ModelingQueueStore::decode(test::readFile(queuePath), &skipped);
        QVERIFY2(disk, qPrintable(u"round %1: the queue file is not a whole version"_s.arg(round)));
        QCOMPARE(skipped, 0);
        QVERIFY(QDir(QFileInfo(queuePath).absolutePath()).entryList({u"*.broken-*"_s}).isEmpty());

        // 2. Every job the child knew saved is there, at least as far as it knew; finished jobs
        // never change.
        QHash<QString, ModelingJob> byId;
        for (const ModelingJob &job : disk->jobs)
            byId.insert(job.id, job);
        QCOMPARE(byId.size(), disk->jobs.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(byId.contains(it.key()), qPrintable(u"round %1: job %2 was lost"_s.arg(round).arg(it.key())));
            const QString status = modelingJobStatusName(byId[it.key()].status);
            if (it.value() != u"queued")
                QCOMPARE(status, it.value());
            if (it.value() == u"completed")
                QVERIFY(test::readFile(byId[it.key()].projectPath + u"/output/"_s + it.key() + u".ply"_s).startsWith("ply\ncomplete"));
        }
        int running = 0;
        for (const ModelingJob &job : disk->jobs) {
            // The runner neither fails nor is stopped: nothing else may appear.
            QVERIFY(job.status == ModelingJobStatus::Queued || job.status == ModelingJobStatus::Running
                    || job.status == ModelingJobStatus::Completed || job.status == ModelingJobStatus::Interrupted);
        }
        QStringList cutPreviews;
        for (const ModelingJob &job : disk->jobs) {
            if (job.status == ModelingJobStatus::Running) {
                ++running;
                if (job.previewPath)
                    cutPreviews.append(*job.previewPath);
            }
        }
        QVERIFY(running <= 1);
        cutMidRun += running;

        // 3. The next start settles what the kill cut short.
        {
            ModelingQueueService::Dependencies deps;
            deps.store = std::make_unique<ModelingQueueStore>(queuePath);
            deps.userId = [] { return std::optional<QString>(u"me"_s); };
            deps.log = [](LogLevel, const QString &) {};
            ModelingQueueService next(testCommands(), std::move(deps));
            QCoro::waitFor(next.init());
            next.waitForSaves();
            QCOMPARE(next.jobs().size(), disk->jobs.size());
            for (const ModelingJobRef &job : next.jobs()) {
                QVERIFY(job->status != ModelingJobStatus::Running);
                const ModelingJob &before = byId[job->id];
                if (before.status == ModelingJobStatus::Running) {
                    QCOMPARE(job->status, ModelingJobStatus::Interrupted);
                    QVERIFY(job->failureReason.has_value());
                    expected.insert(job->id, u"interrupted"_s);
                } else {
                    QCOMPARE(job->status, before.status);
                }
                if (job->status == ModelingJobStatus::Completed)
                    QVERIFY(QFile::exists(job->projectPath + u"/output/"_s + job->id + u".ply"_s));
            }
            for (const QString &preview : cutPreviews)
                QVERIFY2(!QFile::exists(preview), qPrintable(u"the cut run's preview stays as a result: "_s + preview));
            QVERIFY(!next.autoStartNext() || next.visibleQueued().isEmpty());
            // Room for the next rounds: the history is cleared here, where the test sees it.
            if (next.jobs().size() >= 30) {
                QCoro::waitFor(next.clearHistory());
                next.waitForSaves();
                QSet<QString> left;
                for (const ModelingJobRef &job : next.jobs())
                    left.insert(job->id);
                expected.removeIf([&left](const auto &entry) { return !left.contains(entry.key()); });
            }
        }
        QVERIFY(test::temporariesOf(queuePath).isEmpty());
        const std::optional<ModelingQueueSnapshot> settled = ModelingQueueStore::decode(test::readFile(queuePath));
        QVERIFY(settled);
        for (const ModelingJob &job : settled->jobs) {
            if (expected.value(job.id) == u"interrupted")
                QCOMPARE(job.status, ModelingJobStatus::Interrupted);
        }
    }
    qInfo("%d kills: %d jobs queued, %d completed, %d cut mid-run", rounds, queuedSeen, completedSeen, cutMidRun);
    // The kills must have hit both kinds of moment for the test to mean anything.
    QVERIFY2(cutMidRun > 0, "no kill landed while a job ran");
    QVERIFY2(completedSeen > 0, "no job completed between kills");
    QVERIFY(queuedSeen >= rounds / 2);
    QSet<QString> projectsSeen;
    const std::optional<ModelingQueueSnapshot> last = ModelingQueueStore::decode(test::readFile(queuePath));
    for (const ModelingJob &job : last->jobs)
        projectsSeen.insert(job.projectName);
    QCOMPARE(projectsSeen.size(), 2);
}

QTEST_GUILESS_MAIN(TestModelingQueueCrash)
#include "tst_modeling_queue_crash.moc"
