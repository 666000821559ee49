/*
 * The program plays two roles. Started with `--churn`, it is a child that keeps excluding,
 * restoring or deleting the frames of a project; otherwise it runs the Qt tests, which start that
 * child from the same binary. The two share the project folder on disk and the child's standard
 * output, where a line after each round shows that work is under way. A test builds the folder,
 * kills the child after a delay, and only then examines what is left.
 */
#include "core/json.h"
#include "image_controller_hooks.h"
#include "inputs/frame_selection.h"
#include "inputs/image_controller.h"
#include "test_profile.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <cstdio>
#include "test_time.h"

using namespace zorv;

namespace {

constexpr int kFrames = 120;

// `top` picks the place: with project `/P`, `colmap` and 7 give `/P/colmap/input/input1/f007.jpg`,
// and `excluded` gives the place the older store moves that frame to.
QString framePath(const QString &project, const QString &top, int i)
{
    return project + QStringLiteral("/%1/input/input1/f%2.jpg").arg(top).arg(i, 3, 10, QLatin1Char('0'));
}

// Writes images that really decode, so that the tests can later tell a whole frame from a cut one
// by loading it.
bool makeFrames(const QString &project)
{
    QDir().mkpath(project + QStringLiteral("/colmap/input/input1"));
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    for (int i = 0; i < kFrames; ++i) {
        if (!image.save(framePath(project, QStringLiteral("colmap"), i)))
            return false;
    }
    return true;
}

void tick()
{
    std::fputs("tick\n", stdout);
    // Output to a pipe is buffered in blocks. Without the flush the parent would wait for its
    // first line until the buffer filled.
    std::fflush(stdout);
}

// The child's work until it is killed: through the frame strip's own operations, exclude and
// restore runs of frames and delete one frame now and then.
QCoro::Task<> churnList(QString project)
{
    const ImageController::Dependencies deps = test::plainImageControllerHooks(project);
    ImageController images(deps);
    // No user sits at the child, so confirmations are answered with yes.
    test::testDialogs(deps).confirm = [](QQuickItem *, int) -> QCoro::Task<bool> { co_return true; };
    co_await images.loadExistingImages(project);
    images.selectSource(QStringLiteral("input1"));
    for (int round = 0;; ++round) {
        images.selection()->exitMultiSelectMode();
        const int count = images.lists()->frameCount();
        // Stops before `count - 8` can reach zero in the modulus below. With 10 frames left,
        // `from` is 0 or 1 and the run ends at index 8 at most.
        if (count < 10)
            break;
        // The window is eight wide but moves by seven, so neighbouring rounds share a frame. With
        // 120 frames, round 20 gives 140 % 112 = 28 and checks frames 28 to 35.
        const int from = (round * 7) % (count - 8);
        for (int i = from; i < from + 8; ++i)
            images.selection()->checkFrame(i);
        co_await images.exclusion()->toggleExcludeSelected();
        if (round % 3 == 2) {
            images.selection()->exitMultiSelectMode();
            // The count is read again here because the toggle above may have changed the list.
            images.selection()->checkFrame(round % images.lists()->frameCount());
            co_await images.deletion()->deleteSelectedFrames(nullptr);
        }
        tick();
    }
    QCoreApplication::exit(0);
}

// The older store: excluded frames move to "<P>/excluded/…" and back.
QCoro::Task<> churnLegacy(QString project)
{
    for (int round = 0;; ++round) {
        // 13 and 120 have no common factor, so 120 rounds visit each frame once. The first pass
        // moves them all aside, the second brings them back, and so on.
        const int i = (round * 13) % kFrames;
        const QString inPlace = framePath(project, QStringLiteral("colmap"), i);
        if (QFile::exists(inPlace))
            co_await FrameExclusion::exclude(project, inPlace);
        else
            co_await FrameExclusion::restore(project, framePath(project, QStringLiteral("excluded"), i));
        tick();
    }
}

// The returned task is dropped; the coroutine goes on from the event loop that `exec` runs. A mode
// other than `list` means the older store.
int runChild(const QString &mode, const QString &project)
{
    if (mode == u"list")
        churnList(project);
    else
        churnLegacy(project);
    return QCoreApplication::exec();
}

// Starts the child on `project`, lets it work for `delayMs` after its first round and kills it.
bool killMidway(const QString &mode, const QString &project, int delayMs, QString *why)
{
    QProcess child;
    // Only errors are passed through to the test's output; standard output stays a pipe, which the
    // wait below needs.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--churn"), mode, project});
    if (!child.waitForStarted(zorv::test::scaled(10000)) || !child.waitForReadyRead(zorv::test::scaled(30000))) {
        *why = QStringLiteral("the child did not start working");
        return false;
    }
    // `qWait` keeps the event loop running, which lets `child` notice an early end before its
    // state is asked for.
    QTest::qWait(delayMs);
    if (child.state() != QProcess::Running) {
        *why = QStringLiteral("the child ended before the kill");
        return false;
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(zorv::test::scaled(10000));
    // A process ended by a signal counts as a crash. A child that finished by itself just before
    // the kill gives false.
    return child.exitStatus() == QProcess::CrashExit;
}

} // namespace

// A kill -9 in the middle of excluding, restoring or deleting frames leaves the selection file
// whole and in step with the frames on disk once the project is opened again.
class TstExclusionKill : public QObject
{
    Q_OBJECT

private slots:
    void listStoreSurvivesAKill_data()
    {
        QTest::addColumn<int>("delayMs");
        for (const int delay : {5, 40, 150, 400})
            QTest::addRow("killed after %d ms", delay) << delay;
    }

    void listStoreSurvivesAKill()
    {
        QFETCH(int, delayMs);
        QTemporaryDir dir;
        const QString project = dir.path();
        QVERIFY(makeFrames(project));
        // An empty list puts the project into list mode before the child starts. Without it,
        // excluding would move the files instead.
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project, {})));
        FrameInclusion::waitForWrites(project);
        QString why;
        QVERIFY2(killMidway(QStringLiteral("list"), project, delayMs, &why), qPrintable(why));

        // What the next opening finds: a whole file, naming only frames that exist.
        const QString file = FrameInclusion::path(project);
        // Read before the controller opens the project, so that the bytes the kill left behind are
        // judged and not a later write.
        const std::optional<Json> stored = readJsonFile(file);
        QVERIFY2(stored && (*stored)["excluded"].is_array(), "the selection file is damaged");
        ImageController images(test::plainImageControllerHooks(project));
        QCoro::waitFor(images.loadExistingImages(project));
        FrameInclusion::waitForWrites(project);
        const QSet<QString> excluded = FrameInclusion::excluded(project);
        // A kill between removing a frame and updating the list could leave a name without a file.
        for (const QString &rel : excluded)
            QVERIFY2(QFile::exists(project + QStringLiteral("/colmap/input/") + rel), qPrintable(rel));
        QVERIFY2(test::temporariesOf(file).isEmpty(), qPrintable(test::temporariesOf(file).join(u' ')));
        const QStringList onDisk = QDir(project + QStringLiteral("/colmap/input/input1")).entryList(QDir::Files);
        // Excluded frames stay in the folder in this mode, so the source must list as many frames
        // as there are files.
        QCOMPARE(images.lists()->sourceMap().value(QStringLiteral("input1")).size(), onDisk.size());
        for (const QString &name : onDisk)
            QVERIFY2(!QImage(project + QStringLiteral("/colmap/input/input1/") + name).isNull(), qPrintable(name));
    }

    void legacyMovesSurviveAKill_data()
    {
        listStoreSurvivesAKill_data();
    }

    void legacyMovesSurviveAKill()
    {
        QFETCH(int, delayMs);
        QTemporaryDir dir;
        const QString project = dir.path();
        // No list is written here, which keeps the project on the older store.
        QVERIFY(makeFrames(project));
        QString why;
        QVERIFY2(killMidway(QStringLiteral("legacy"), project, delayMs, &why), qPrintable(why));
        // Every frame is in exactly one place, whole.
        for (int i = 0; i < kFrames; ++i) {
            const QString inPlace = framePath(project, QStringLiteral("colmap"), i);
            const QString aside = framePath(project, QStringLiteral("excluded"), i);
            // The inequality works as an exclusive or: it fails for a frame found in both places
            // and for one found in neither.
            QVERIFY2(QFile::exists(inPlace) != QFile::exists(aside), qPrintable(inPlace));
            QVERIFY(!QImage(QFile::exists(inPlace) ? inPlace : aside).isNull());
        }
    }
};

int main(int argc, char **argv)
{
    // Four arguments are the program, `--churn`, the mode and the project. This comes before
    // `qExec`, which would take them for its own options.
    if (argc == 4 && qstrcmp(argv[1], "--churn") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TstExclusionKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exclusion_kill.moc"
