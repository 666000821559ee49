/*
 * Checks the modeling queue's user interface: the panel, the indicator chip, the project badges,
 * the add dialog and the notices. Many tests build a QueueScreensFixture from a list of jobs, let
 * a job start where one is needed, and compare what a controller or static function reports with
 * the translated texts. Tests of the drawn interface load QML into a ScreenHarness and look items
 * up by object name. Operations on the queue end later than the call, so a test either waits for
 * their task or polls for the result. The locale, the service container and the notice host are
 * shared by the whole process, so what one test changes there must be put back before the next.
 */
#include "queue_screens_fixture.h"
#include "test_commands.h"

#include "core/preferences_store.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "modeling/modeling_queue_panel_controller.h"
#include "modeling/queue_add_dialog.h"
#include "modeling/queue_indicator.h"
#include "modeling/queue_notices.h"
#include "projects/task_timer_controller.h"
#include "screenshot.h"
#include "accessible_tree.h"
#include "test_profile.h"
#include "text_layout.h"
#include "training_fixture.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"
#include "ui/paced_incubation.h"

#include <QQmlComponent>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

using Status = ModelingJobStatus;

// Writes each row as its kind, followed by a colon and the job id if it has one, such as "section"
// or "queued:q1". Comparing the whole list then checks the rows' kinds, ids and order in one step.
QStringList kindsOf(const QList<QueuePanelRow> &rows)
{
    QStringList kinds;
    for (const QueuePanelRow &row : rows)
        kinds.append(queuePanelRowKindName(row.kind) + (row.jobId.isEmpty() ? QString() : QLatin1Char(':') + row.jobId));
    return kinds;
}

// Reads the jobs visible to the signed-in user, in queue order. For mixedQueue() with nothing
// started that is r1, q1, q2; the other user's oq is left out.
QStringList queuedIds(const ModelingQueueService &queue)
{
    QStringList ids;
    for (const ModelingJobRef &job : queue.visibleQueued())
        ids.append(job->id);
    return ids;
}

// The queue of the screenshots and the panel's tests: one job running, three waiting (one of
// another user's), and a history of every finished status, one of them another user's.
QList<ModelingJob> mixedQueue()
{
    // The last argument of makeJob is a minute, and the tests read an order from it. The finished
    // jobs stand in the list as d1, f1, i1, c1 with minutes 5, 3, 4, 1, while the panel must show
    // d1, i1, f1, c1.
    ModelingJob failed = makeJob(QStringLiteral("f1"), QStringLiteral("Garden"), Status::Failed, QStringLiteral("me"), 3);
    failed.failureReason = StoredText(QStringLiteral("COLMAP could not register enough photos."));
    ModelingJob cancelledNoTime = makeJob(QStringLiteral("c1"), QStringLiteral("Hallway"), Status::Cancelled, QStringLiteral("me"), 1);
    // A finished job without a finish time is an edge case of the history row: its status line
    // must then be the label alone, without a separator or a time.
    cancelledNoTime.finishedAt.reset();
    ModelingJob masked = makeJob(QStringLiteral("q2"), QStringLiteral("Statue"), Status::Queued, QStringLiteral("me"), 21);
    // The mask set and the realign mode give q2 a two-part meta text, which
    // panelListsTheUsersJobs() compares.
    masked.maskSetId = QStringLiteral("set-1");
    masked.alignMode = AlignMode::Realign;
    // r1 is still queued here. It comes first among the waiting jobs, so it is the one that runs
    // after startFirst(); a test that does not start it sees three waiting jobs of this user.
    return {
        makeJob(QStringLiteral("d1"), QStringLiteral("Museum"), Status::Completed, QStringLiteral("me"), 5),
        failed,
        makeJob(QStringLiteral("i1"), QStringLiteral("Kitchen"), Status::Interrupted, QStringLiteral("me"), 4),
        cancelledNoTime,
        makeJob(QStringLiteral("o1"), QStringLiteral("Garden"), Status::Failed, QStringLiteral("other"), 9),
        makeJob(QStringLiteral("r1"), QStringLiteral("Halloween"), Status::Queued, QStringLiteral("me"), 10),
        makeJob(QStringLiteral("q1"), QStringLiteral("Garden"), Status::Queued, QStringLiteral("me"), 20),
        makeJob(QStringLiteral("oq"), QStringLiteral("Kitchen"), Status::Queued, QStringLiteral("other"), 22),
        masked,
    };
}

// Every job's project counts as on screen.
class ProjectOnScreenHost final : public QueueScreenDefaults
{
public:
    // With this answer the running card must not offer to open the project, since it is already in
    // front of the user; runningCard() compares it with the default host.
    [[nodiscard]] bool isProjectOnScreen(const ModelingJob &) const override { return true; }
};

// Keeps the names of the analytics events the screens send.
class EventsHost final : public QueueScreenDefaults
{
public:
    // Keeps a reference to the caller's list, so the list has to be declared before the host and
    // outlive it.
    explicit EventsHost(QStringList &events)
        : _events(events)
    {
    }
    [[nodiscard]] Analytics analytics() const override
    {
        Analytics sink;
        // The callback captures a pointer to the list and not the host itself, so a copy of the
        // returned sink works for as long as the list lives.
        sink.amplitudeEvent = [events = &_events](const QString &name, const QVariantMap &) { events->append(name); };
        return sink;
    }

private:
    QStringList &_events;
};

// Answers the stop question with `answer` and counts the questions.
class StopAnswerHost final : public QueueScreenDefaults
{
public:
    // The answer has three values: no value means go on running, false means stop and discard,
    // true means stop and keep what was made. stopAsksAndKeeps() passes each of them.
    explicit StopAnswerHost(std::optional<bool> answer)
        : _answer(answer)
    {
    }
    // The coroutine has nothing to wait for, so the answer is ready when the call returns. The
    // count goes up before the answer, which lets a test see that exactly one question was asked.
    QCoro::Task<std::optional<bool>> confirmStop(ModelingSession *) override
    {
        ++asked;
        co_return _answer;
    }

    int asked = 0;

private:
    std::optional<bool> _answer;
};

// Keeps the names of the projects it was asked to open.
class OpenRecordingHost final : public QueueScreenDefaults
{
public:
    explicit OpenRecordingHost(QStringList &opened)
        : _opened(opened)
    {
    }
    // The name is recorded at once and the task is finished on return, so a test that has waited
    // for the panel's task can read the list directly.
    QCoro::Task<void> openProject(ModelingJobRef job) override
    {
        _opened.append(job->projectName);
        co_return;
    }

private:
    QStringList &_opened;
};

// Joins the clipped and the overlapping texts into one string. Tests compare it with an empty
// string instead of checking a flag, so a failure prints which texts are at fault.
QString layoutProblems(QQuickItem *root)
{
    return (test::clippedTexts(root) + test::overlappingTexts(root)).join(QLatin1Char('\n'));
}


// An account whose session has run out: the gate pauses the queue.
class ExpiredSession : public RunGateAccount
{
public:
    QCoro::Task<bool> ensureValidSession() override { co_return false; }
    void diagnostics(const QString &, const SessionDiagnostics::Fields &) override {}
};

// Stands in for the system browser and the log. The two lists belong to the test and must outlive
// this object, which writes through the pointers.
class RecordingBrowser : public CloudQueueBrowser
{
public:
    RecordingBrowser(QStringList *opened, QStringList *errors)
        : _opened(opened)
        , _errors(errors)
    {
    }
    QString cloudOrigin() const override { return QStringLiteral("https://cloud.example/"); }
    bool openUrl(const QUrl &url) override
    {
        _opened->append(url.toString());
        // The address is appended before the size is read: after the first call the size is 1 and
        // the call succeeds, after the second it is 2 and the call reports a failure.
        return _opened->size() == 1;
    }
    void logError(const QString &line) override { _errors->append(line); }

private:
    QStringList *_opened;
    QStringList *_errors;
};
} // namespace

// QtTest runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill the rows. init() and cleanup() run around each data row, not once per slot.
class TstQueueScreens : public QObject
{
    Q_OBJECT

private slots:
    // Tests compare fixed English words and digit groupings such as "Normal" and "12,345", so each
    // starts in English whatever language the one before chose.
    void init()
    {
        Translations::instance().setLocale(QStringLiteral("en-US"));
    }

    // screens() enters objects from its own stack into the container without giving up ownership.
    // The releases clear those entries so that the next test cannot find them; for a test that
    // entered nothing the result does not matter, hence the casts to void.
    void cleanup()
    {
        (void)ServiceContainer::instance().release<ModelingQueueService>();
        (void)ServiceContainer::instance().release<ModelingQueueIndicator>();
        (void)ServiceContainer::instance().release<ProjectQueueBadges>();
        // The next test's data rows are made before its init.
        Translations::instance().setLocale(QStringLiteral("en-US"));
    }

    // --- panel ------------------------------------------------------------------------------------

    // Running first, then the signed-in user's waiting jobs, then their history newest first;
    // other users' jobs appear nowhere.
    void panelListsTheUsersJobs()
    {
        QueueScreensFixture fx(mixedQueue());
        QVERIFY(fx.startFirst());
        ModelingQueuePanelController panel(fx.queue.get(), fx.host);
        // The indexes used below come from this list: row 1 is the running job, rows 3 and 4 the
        // waiting ones, rows 6 to 9 the history, and rows 0, 2 and 5 the headers.
        QCOMPARE(kindsOf(panel.body()->rows()),
                 QStringList({"section", "running:r1", "section", "queued:q1", "queued:q2", "section", "history:d1",
                              "history:i1", "history:f1", "history:c1"}));
        const QList<QueuePanelRow> &rows = panel.body()->rows();
        // The header counts 2: r1 has left the waiting jobs by running, and oq belongs to another
        // user.
        QCOMPARE(rows[2].sectionText, t("queue_panel_section_up_next", {{"count", "2"}}));
        // isFirst and isLast give the place among the waiting jobs and not in the whole panel, so
        // q1 is first although it stands at row 3.
        QVERIFY(rows[3].isFirst && !rows[3].isLast);
        QVERIFY(!rows[4].isFirst && rows[4].isLast);
        QCOMPARE(rows[4].meta, t("explorer.job_align_new") + QStringLiteral(" · ") + t("explorer.job_masks"));
        // The history's header carries the action that empties the history.
        QCOMPARE(rows[5].sectionAction, QStringLiteral("clear"));
        // A completed job offers no retry and never shows a reason; the others offer a retry.
        QVERIFY(!rows[6].canRetry);
        QVERIFY(rows[6].statusLine.endsWith(QStringLiteral("00:59:00")));
        QVERIFY(rows[8].canRetry);
        QCOMPARE(rows[8].failureReason, QStringLiteral("COLMAP could not register enough photos."));
        // No finish time: the status label alone.
        QCOMPARE(rows[9].statusLine, t("queue_status_cancelled"));
        QVERIFY(!panel.empty());
        QVERIFY(!panel.holdVisible());
        QCOMPARE(panel.runningCard().title, QStringLiteral("Halloween"));
    }

    void panelEmptyAndSingleRow()
    {
        {
            QueueScreensFixture fx({});
            ModelingQueuePanelController panel(fx.queue.get(), fx.host);
            // With no jobs there are no rows at all, not even section headers.
            QVERIFY(panel.empty());
            QCOMPARE(panel.body()->rowCount(), 0);
        }
        QueueScreensFixture fx({makeJob(QStringLiteral("q1"), QStringLiteral("Garden"), Status::Queued)}, /*autoStartNext=*/false);
        ModelingQueuePanelController panel(fx.queue.get(), fx.host);
        // Row 0 is the section header, so the single job is at row 1.
        const QueuePanelRow &row = panel.body()->rows().at(1);
        // With a single waiting job every move is off; remove stays.
        QVERIFY(row.isFirst && row.isLast);
    }

    void holdBannerText_data()
    {
        QTest::addColumn<bool>("otherUserSignsIn");
        QTest::addColumn<QString>("count");
        // The count is kept as text because the translation's arguments are texts.
        QTest::addRow("restored with my two jobs") << false << "2";
        QTest::addRow("held, then a user who owns none of them signs in: count 0") << true << "0";
    }

    void holdBannerText()
    {
        QFETCH(bool, otherUserSignsIn);
        QFETCH(QString, count);
        QueueScreensFixture fx({makeJob(QStringLiteral("a"), QStringLiteral("Garden"), Status::Queued, QStringLiteral("me"), 1),
                                makeJob(QStringLiteral("b"), QStringLiteral("Museum"), Status::Queued, QStringLiteral("me"), 2)});
        // The queue comes back from its file with jobs waiting, so it is held until the user
        // decides. The test relies on this before it changes the user.
        QVERIFY(fx.queue->holdBanner());
        if (otherUserSignsIn) {
            // The id has to change before the service is told, so that the new user is in place
            // when the service reacts. The hold itself stays; only the number of jobs that count
            // for this user drops to 0.
            fx.userId = QStringLiteral("someone else");
            QCoro::waitFor(fx.queue->onUserChanged());
        }
        ModelingQueuePanelController panel(fx.queue.get(), fx.host);
        QVERIFY(panel.holdVisible());
        // The text for many jobs is also the one for none: both 2 and 0 go through the same key.
        QCOMPARE(panel.holdText(), t("queue_panel_restored_many", {{"count", count}}));
    }

    void holdReasonReplacesTheCount()
    {
        // A start check that cannot confirm the session pauses the queue with its reason.
        QTemporaryDir dir;
        // The file does not exist yet, so the queue starts empty and cannot be held because of
        // restored jobs. A hold seen later can come only from the start check.
        const QString path = dir.filePath(QStringLiteral("modeling_queue.json"));
        // Declared before the service, because the runner factory keeps a reference to it for as
        // long as the service lives.
        RunnerControl control;
        ModelingQueueService::Dependencies deps;
        deps.store = std::make_unique<ModelingQueueStore>(path);
        deps.runnerFactory = [&control] { return std::make_unique<HeldRunner>(&control); };
        deps.userId = [] { return std::optional<QString>(QStringLiteral("me")); };
        // This is the one dependency that matters here: its session check answers false, so a job
        // that is due to start is stopped at the gate.
        deps.gate = ModelingRunGate(std::make_shared<ExpiredSession>());
        deps.log = [](LogLevel, const QString &) {};
        ModelingQueueService queue(testCommands(), std::move(deps));
        QCoro::waitFor(queue.init());
        ModelingEnqueueRequest request;
        request.projectPath = QStringLiteral("/projects/Garden");
        request.projectName = QStringLiteral("Garden");
        request.training = plainTraining();
        QCoro::waitFor(queue.enqueue(request));
        // enqueue() returning does not mean that the start check has run, so the reason is polled
        // for. It must be there before the panel is made and its text compared.
        QTRY_VERIFY(queue.holdReason().has_value());
        QueueScreenDefaults host;
        ModelingQueuePanelController panel(&queue, host);
        QVERIFY(panel.holdVisible());
        // The reason's own words take the place of the text about restored jobs.
        QCOMPARE(panel.holdText(), queue.holdReason()->text());
        // The service saves in the background. Pending writes must end before the temporary
        // directory is removed at the end of the test.
        queue.waitForSaves();
    }

    // A retried job waits in the queue like any other: its finished row offers no second retry,
    // and the hold still counts only the jobs the last session left waiting.
    void retryOfARestoredQueue()
    {
        QueueScreensFixture fx({makeJob(QStringLiteral("i1"), QStringLiteral("Kitchen"), Status::Interrupted, QStringLiteral("me"), 1),
                                makeJob(QStringLiteral("a"), QStringLiteral("Garden"), Status::Queued, QStringLiteral("me"), 2)});
        QVERIFY(fx.queue->holdBanner());
        ModelingQueuePanelController panel(fx.queue.get(), fx.host);
        // Looks the row up anew on each call and returns a copy, since an operation may replace
        // the rows. An id without a row gives a default row, so the caller gets a failed check and
        // not a crash.
        const auto rowOf = [&panel](const QString &id) {
            for (const QueuePanelRow &row : panel.body()->rows()) {
                if (row.jobId == id)
                    return row;
            }
            return QueuePanelRow{};
        };
        QVERIFY(rowOf(QStringLiteral("i1")).canRetry);
        QCOMPARE(panel.holdText(), t("queue_panel_restored_one"));

        // retry() hands back no task to wait for, so the test polls until two jobs wait: a, and
        // the new copy of i1.
        panel.retry(QStringLiteral("i1"));
        QTRY_COMPARE(queuedIds(*fx.queue).size(), 2);
        // The copy joins the end of the queue, so the last id is the copy's. The id is made by the
        // service and has to be read from there.
        const QString copy = queuedIds(*fx.queue).last();
        QVERIFY(rowOf(copy).kind == QueuePanelRow::Kind::Queued);
        QVERIFY(!rowOf(QStringLiteral("i1")).canRetry);
        QCOMPARE(fx.queue->restoredWaiting(), 1);
        QVERIFY(panel.holdVisible());
        QCOMPARE(panel.holdText(), t("queue_panel_restored_one"));

        // The last session's job leaves: the hold that spoke of it ends, the copy still waits.
        panel.remove(QStringLiteral("a"));
        // Removing a brings the number of restored waiting jobs from 1 to 0. That ends the hold,
        // although the copy is still in the queue.
        QTRY_COMPARE(fx.queue->restoredWaiting(), 0);
        QVERIFY(!fx.queue->holdBanner());
        QCOMPARE(queuedIds(*fx.queue), QStringList({copy}));

        // Once the copy has ended, the finished job may be retried again.
        panel.remove(copy);
        QTRY_VERIFY(queuedIds(*fx.queue).isEmpty());
        QVERIFY(rowOf(QStringLiteral("i1")).canRetry);
    }

    // The mark that a finished job was retried is kept with the job: after a restart, the job
    // still offers no second retry while its copy waits, and the copy is counted once, as one of
    // the jobs the last session left waiting. A record from before the mark reads as not retried.
    void retryIsRememberedAcrossRestarts()
    {
        QueueScreensFixture fx({makeJob(QStringLiteral("i1"), QStringLiteral("Kitchen"), Status::Interrupted, QStringLiteral("me"), 1),
                                makeJob(QStringLiteral("a"), QStringLiteral("Garden"), Status::Queued, QStringLiteral("me"), 2)});
        // Takes the panel as an argument because this test looks at two of them, one on each
        // service.
        const auto rowOf = [](const ModelingQueuePanelController &panel, const QString &id) {
            for (const QueuePanelRow &row : panel.body()->rows()) {
                if (row.jobId == id)
                    return row;
            }
            return QueuePanelRow{};
        };
        {
            ModelingQueuePanelController panel(fx.queue.get(), fx.host);
            // The file was written without the mark: the interrupted job may be retried.
            QVERIFY(rowOf(panel, QStringLiteral("i1")).canRetry);
            panel.retry(QStringLiteral("i1"));
            QTRY_COMPARE(queuedIds(*fx.queue).size(), 2);
            QVERIFY(!rowOf(panel, QStringLiteral("i1")).canRetry);
        }
        // The id is read from the first service so that it can be compared with what the second
        // one loads from the file.
        const QString copy = queuedIds(*fx.queue).last();

        // The next start reads the same file.
        std::unique_ptr<ModelingQueueService> next = fx.load();
        // The mark is the id of the copy and not a plain yes or no. That lets the service tell
        // whether the copy is still waiting, and so whether another retry may be offered.
        QCOMPARE(next->job(QStringLiteral("i1"))->retriedAs, std::optional<QString>(copy));
        QVERIFY(next->retryPending(QStringLiteral("i1")));
        QVERIFY(next->holdBanner());
        {
            // The panel lives in its own block, so it is gone before the service it points to.
            ModelingQueuePanelController panel(next.get(), fx.host);
            QVERIFY(rowOf(panel, QStringLiteral("i1")).kind == QueuePanelRow::Kind::History);
            QVERIFY(!rowOf(panel, QStringLiteral("i1")).canRetry);
            // Two jobs wait: the other one and the copy; the retried job is not counted again.
            QCOMPARE(next->restoredWaiting(), 2);
            QCOMPARE(panel.holdText(), t("queue_panel_restored_many", {{"count", "2"}}));

            // The copy leaves: the job may be retried again, and the count drops to the other job.
            panel.remove(copy);
            QTRY_VERIFY(rowOf(panel, QStringLiteral("i1")).canRetry);
            // The count was 2, for a and the copy; with the copy removed, a alone remains.
            QCOMPARE(next->restoredWaiting(), 1);
            QCOMPARE(panel.holdText(), t("queue_panel_restored_one"));
        }
        // Removing the copy starts another save, which must finish before the fixture and its file
        // go away.
        next->waitForSaves();
    }

    // The queue's rows name the built-in presets in the language of the moment, also after a
    // switch while the panel is open; the engine's own preset name has no translation.
    void presetNamesFollowTheLanguage()
    {
        // The job is given the same settings and time again under another preset id, so the
        // preset's name is the one thing that differs from a plain job.
        ModelingJob normal = makeJob(QStringLiteral("n"), QStringLiteral("Garden"), Status::Queued);
        normal.training = AppliedTrainingSettings(QStringLiteral("built-in:normal"), normal.training.settings(),
                                                  normal.training.appliedAt());
        ModelingJob kelvra = makeJob(QStringLiteral("k"), QStringLiteral("Museum"), Status::Queued);
        kelvra.training = AppliedTrainingSettings(QStringLiteral("built-in:kelvra"), kelvra.training.settings(),
                                                  kelvra.training.appliedAt());
        QueueScreensFixture fx({normal, kelvra}, /*autoStartNext=*/false);
        ModelingQueuePanelController panel(fx.queue.get(), fx.host);
        // Reads the rows afresh on each call. The panel object stays the same through the language
        // switches, so a changed result shows that the panel itself renewed its rows.
        const auto presetOf = [&panel](const QString &id) {
            for (const QueuePanelRow &row : panel.body()->rows()) {
                if (row.jobId == id)
                    return row.preset;
            }
            return QString();
        };
        QCOMPARE(presetOf(QStringLiteral("n")), QStringLiteral("Normal"));
        QCOMPARE(presetOf(QStringLiteral("k")), QStringLiteral("Kelvra"));
        const QString heldText = panel.holdText();
        Translations::instance().setLocale(QStringLiteral("ja-JP"));
        QCOMPARE(presetOf(QStringLiteral("n")), t("render_option_normal"));
        // Rules out a translation that equals the English word, which would let the check above
        // pass without any switch.
        QVERIFY(presetOf(QStringLiteral("n")) != QStringLiteral("Normal"));
        QCOMPARE(presetOf(QStringLiteral("k")), QStringLiteral("Kelvra"));
        // The hold text is also made by the panel and has to follow the language with the rows.
        QVERIFY(panel.holdText() != heldText);
        // A second switch shows that the panel keeps following and does not react just once.
        Translations::instance().setLocale(QStringLiteral("ko-KR"));
        QCOMPARE(presetOf(QStringLiteral("n")), t("render_option_normal"));
    }

    void storedTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("other");     // switched to while the panel is open
        QTest::addColumn<QString>("finished");  // the completed job's finish time, local
        // The job d1 is made with minute 5, which gives the 09:05 in both rows; the month and day
        // are written in the way of each language.
        QTest::addRow("ko") << QStringLiteral("ko-KR") << QStringLiteral("ja-JP") << QStringLiteral("12월 14일 09:05");
        QTest::addRow("ja") << QStringLiteral("ja-JP") << QStringLiteral("ko-KR") << QStringLiteral("12月14日 09:05");
    }

    // What the queue keeps to show later is put into words when it is shown: reasons given while
    // the studio spoke English (a job the studio was closed on, one that could not start, one
    // removed before it started) and a completed job's note read in the language chosen after
    // the next start, and follow a switch while the panel is open. A reason that an older version
    // kept as words shows as it was written.
    void storedTextsFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, other);
        QFETCH(QString, finished);
        // This reason is kept as plain words without a key, so nothing can translate it and each
        // language must show it unchanged.
        ModelingJob older = makeJob(QStringLiteral("f0"), QStringLiteral("Garden"), Status::Failed, QStringLiteral("me"), 3);
        older.failureReason = StoredText(QStringLiteral("COLMAP could not register enough photos."));
        // Starts as plain words as well; the key is added to the saved file further down, so the
        // next start finds both and must prefer the key.
        ModelingJob panoramas = makeJob(QStringLiteral("f1"), QStringLiteral("Courtyard"), Status::Failed, QStringLiteral("me"), 2);
        panoramas.failureReason = StoredText(QStringLiteral("2 of 5 panoramas aligned"));
        // i1 is saved as running, which the load turns into interrupted. There is no runner, so a
        // job that tries to start fails with a reason of its own. The two waiting jobs are there
        // for the two other reasons, removed and not startable.
        QueueScreensFixture fx({makeJob(QStringLiteral("i1"), QStringLiteral("Kitchen"), Status::Running, QStringLiteral("me"), 4),
                                older, panoramas,
                                makeJob(QStringLiteral("d1"), QStringLiteral("Room 360"), Status::Completed, QStringLiteral("me"), 5),
                                makeJob(QStringLiteral("q1"), QStringLiteral("Museum"), Status::Queued, QStringLiteral("me"), 10),
                                makeJob(QStringLiteral("q2"), QStringLiteral("Statue"), Status::Queued, QStringLiteral("me"), 11)},
                               /*autoStartNext=*/false, QStringLiteral("me"), /*runner=*/false);
        // In English: the job left running was interrupted by the start; q1 is removed, q2 fails.
        QCOMPARE(fx.queue->job(QStringLiteral("i1"))->status, Status::Interrupted);
        // q1 is removed while nothing may start. Turning automatic start on afterwards leaves q2
        // as the one job that can try, so the two reasons end up on the right jobs.
        QVERIFY(QCoro::waitFor(fx.queue->remove(QStringLiteral("q1"))));
        QCoro::waitFor(fx.queue->setAutoStartNext(true));
        QTRY_COMPARE(fx.queue->job(QStringLiteral("q2"))->status, Status::Failed);
        // The file is read and rewritten by hand next. A save still under way would replace that
        // edit, so all of them must be done first.
        fx.queue->waitForSaves();

        // The completed job's note, as a run that left panoramas out records it.
        {
            QFile file(fx.path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            std::optional<Json> top = parseJson(file.readAll());
            file.close();
            QVERIFY(top);
            // Iterates by reference, so that the edits land in the parsed document that is written
            // back, and not in copies.
            for (Json &job : (*top)["jobs"]) {
                if (job["id"] == "f1")  // the longest reason the queue keeps
                    job["failureReasonKey"] = Json::parse(
                        R"({"key":"queue_reason_panoramas_not_aligned","args":{"aligned":"2","total":"5","needed":"3"}})");
                // A finished run records both the words and the key with its arguments. With the
                // words in English, a panel that showed them instead of the key would be caught by
                // the search for English fragments below.
                if (job["id"] == "d1") {
                    job["note"] = "5 of 8 panoramas aligned";
                    job["noteKey"] = Json::parse(R"({"key":"queue_note_panoramas_aligned","args":{"aligned":"5","total":"8"}})");
                }
            }
            QVERIFY(writeFile(fx.path(), dumpJson(*top)));
        }

        const auto check = [](const ModelingQueuePanelController &panel, const QString &finishedText) {
            // Rows are kept by job id. The section headers have no id and share one entry, which
            // does no harm because no check looks for them.
            QHash<QString, QueuePanelRow> rows;
            for (const QueuePanelRow &row : panel.body()->rows())
                rows.insert(row.jobId, row);
            QCOMPARE(rows[QStringLiteral("i1")].failureReason, t("queue_reason_app_closed_while_running"));
            QCOMPARE(rows[QStringLiteral("q1")].failureReason, t("queue_reason_removed"));
            QCOMPARE(rows[QStringLiteral("q2")].failureReason, t("queue_reason_runner_missing"));
            QCOMPARE(rows[QStringLiteral("f0")].failureReason, QStringLiteral("COLMAP could not register enough photos."));
            const QString note = t("queue_note_panoramas_aligned", {{"aligned", "5"}, {"total", "8"}});
            // The status line's parts are joined by " · ". Parts 0 and 1 are the label and the
            // note; the times after them depend on the language and are checked apart.
            QCOMPARE(rows[QStringLiteral("d1")].statusLine.section(QStringLiteral(" · "), 0, 1),
                     t("queue_status_completed") + QStringLiteral(" · ") + note);
            // A completed job's note belongs in the status line and must not appear as a failure
            // reason.
            QVERIFY2(rows[QStringLiteral("d1")].failureReason.isEmpty(), qPrintable(rows[QStringLiteral("d1")].failureReason));
            // The data gives the finish time in the first language only, so the second call passes
            // an empty text and skips this check.
            if (!finishedText.isEmpty())
                QVERIFY2(rows[QStringLiteral("d1")].statusLine.contains(finishedText), qPrintable(rows[QStringLiteral("d1")].statusLine));
            for (const QueuePanelRow &row : rows) {
                // These fragments come from the English wordings of the kept reasons and the note.
                // The reason stored as plain words on f0 contains none of them, so the search can
                // cover the f0 row too.
                for (const QString &english : {QStringLiteral("closed"), QStringLiteral("Removed"), QStringLiteral("not available"),
                                               QStringLiteral("panoramas")})
                    QVERIFY2(!row.failureReason.contains(english) && !row.statusLine.contains(english), qPrintable(row.jobId));
            }
        };

        // The next start, in the other language.
        Translations::instance().setLocale(language);
        // The language is already switched when the second service reads the file, so a text put
        // into words at saving time would show up in English.
        std::unique_ptr<ModelingQueueService> next = fx.load();
        ModelingQueuePanelController panel(next.get(), fx.host);
        check(panel, finished);
        // A failed check inside the lambda returns from the lambda alone. The test has to ask for
        // the result and stop by itself, or it would go on with wrong rows.
        if (QTest::currentTestFailed())
            return;
        {
            // Tall enough for every row: the text checks do not know that the list clips.
            ScreenHarness screen(QSize(1024, 1000));
            QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
            // The controller is a child of the view, so it lives as long as the QML that uses it.
            // The panel in this block hides the outer one, which stays open and is checked again
            // after the switch.
            auto *controller = new ModelingQueuePanelController(next.get(), fx.host, screen.view());
            QObject *panel = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"modeling/ModelingQueuePanel.qml"),
                                                   {{"controller", QVariant::fromValue(controller)}});
            QVERIFY(panel);
            QTRY_VERIFY(screen.find(QStringLiteral("queueHistoryRow_d1")));
            QTRY_VERIFY(panel->property("opened").toBool());  // the slide-in has ended
            screen.grab(QStringLiteral("queue_panel_kept_texts_") + language.left(2));
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
        }
        // The outer panel has been open since before this switch, so it has to put its rows into
        // the new words without being made again.
        Translations::instance().setLocale(other);
        check(panel, QString());
        next->waitForSaves();
    }

    // A reason that lists names (panoramas whose cut views would collide) can run to any length:
    // the row shows at most four lines of it and the whole on hover, while every reason of fixed
    // words (the longest takes four lines in Japanese) still reads whole.
    void longReasonIsBoundedInTheRow()
    {
        Translations::instance().setLocale(QStringLiteral("ja-JP"));
        // Declared before the fixture and the screen, the guard runs after both are destroyed, and
        // it also runs when a check ends the test early.
        const auto english = qScopeGuard([] { Translations::instance().setLocale(QStringLiteral("en-US")); });
        // arg() fills both places with the same number, padded with zeros to three digits: 7 gives
        // "panorama 007.jpg / panorama_007.jpg". Sixty such pairs are far more than four lines can
        // hold.
        QStringList names;
        for (int i = 0; i < 60; ++i)
            names << QStringLiteral("panorama %1.jpg / panorama_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        ModelingJob listed = makeJob(QStringLiteral("f9"), QStringLiteral("Courtyard"), Status::Failed, QStringLiteral("me"), 2);
        // A stored text consists of a key, a fallback wording with named places, and the values
        // for them. The joined names make the value long, while the wording around it stays short.
        listed.failureReason = StoredText::of(QStringLiteral("queue_reason_panoramas_share_view_names"),
                                              QStringLiteral("Some panoramas share view names: {names}"),
                                              {{QStringLiteral("names"), names.join(QStringLiteral(", "))}});
        // The counterpart with fixed words, which must read whole. It also provides the line
        // height for the size check below.
        ModelingJob fixed = makeJob(QStringLiteral("f8"), QStringLiteral("Garden"), Status::Failed, QStringLiteral("me"), 3);
        fixed.failureReason = StoredText::of(QStringLiteral("queue_reason_panoramas_not_aligned"), QStringLiteral("{aligned} of {total}"),
                                             {{QStringLiteral("aligned"), QStringLiteral("2")}, {QStringLiteral("total"), QStringLiteral("5")},
                                              {QStringLiteral("needed"), QStringLiteral("3")}});
        QueueScreensFixture fx({listed, fixed});
        ScreenHarness screen(QSize(1280, 720));
        QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
        auto *controller = new ModelingQueuePanelController(fx.queue.get(), fx.host, screen.view());
        QObject *panel = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"modeling/ModelingQueuePanel.qml"),
                                                {{"controller", QVariant::fromValue(controller)}});
        QVERIFY(panel);
        QTRY_VERIFY(screen.find(QStringLiteral("queueHistoryRow_f9")));
        QTRY_VERIFY(panel->property("opened").toBool());
        screen.grab(QStringLiteral("queue_panel_long_reason_ja"));
        // Each history row has a reason item of the same name, so the search starts inside the row
        // of the given job. The result is null while the row has not been made.
        const auto reasonOf = [&screen](const QString &id) -> QQuickItem * {
            QQuickItem *row = screen.find(QStringLiteral("queueHistoryRow_") + id);
            return row ? row->findChild<QQuickItem *>(QStringLiteral("queueHistoryReason")) : nullptr;
        };
        QQuickItem *bounded = reasonOf(QStringLiteral("f9"));
        QQuickItem *whole = reasonOf(QStringLiteral("f8"));
        QVERIFY(bounded && whole);
        QVERIFY2(bounded->property("lineCount").toInt() <= 4, qPrintable(QString::number(bounded->property("lineCount").toInt())));
        QVERIFY(bounded->property("truncated").toBool());
        // The fixed reason's height divided by its line count gives the height of one line; four
        // of these plus a pixel for rounding are allowed. If it were 64 high with 4 lines, the
        // limit would be 65. qMax keeps a line count of 0 from dividing by zero.
        QVERIFY(bounded->height() <= 4 * whole->height() / qMax(1, whole->property("lineCount").toInt()) + 1);
        // The whole reason is still there to read.
        QObject *tip = nullptr;
        // The tooltip is an attached object without an object name, so it is searched for among
        // the item's children by its class name.
        for (QObject *child : bounded->children()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickToolTipAttached") == 0)
                tip = child;
        }
        QVERIFY2(tip, "the reason has no tooltip");
        QCOMPARE(tip->property("text").toString(), listed.failureReason->text());
        QVERIFY(!whole->property("truncated").toBool());
    }

    // The phase is passed as a number and cast back in the test. Wherever the total is 0 the
    // expected card has no bar and no percentage, just the elapsed time.
    void runningCard_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("done");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<QString>("phaseText");
        QTest::addColumn<bool>("determinate");
        QTest::addColumn<QString>("facts");
        QTest::addRow("preparing") << int(ModelingPhase::Preparing) << 0 << 0 << false << t("queue_phase_preparing") << false << "01:02:05";
        QTest::addRow("aligning") << int(ModelingPhase::Aligning) << 0 << 0 << false << t("queue_phase_aligning") << false << "01:02:05";
        QTest::addRow("training, total unknown: no bar, no percentage")
            << int(ModelingPhase::Training) << 0 << 0 << false << t("queue_phase_training") << false << "01:02:05";
        // 12345 of 30000 is 41.15 percent, shown as 41%.
        QTest::addRow("training with steps, digits grouped")
            << int(ModelingPhase::Training) << 30000 << 12345 << false
            << t("queue_phase_training_progress", {{"current", "12,345"}, {"total", "30,000"}}) << true << "41% · 01:02:05";
        // 100 of 30000 is 0.33 percent, shown as 0%. The stop request changes the phase text but
        // leaves the bar and the facts in place.
        QTest::addRow("stopping replaces the phase") << int(ModelingPhase::Training) << 30000 << 100 << true
                                                     << t("queue_panel_stopping") << true << "0% · 01:02:05";
        QTest::addRow("finishing") << int(ModelingPhase::Finishing) << 0 << 0 << false << t("queue_phase_finishing") << false << "01:02:05";
    }

    void runningCard()
    {
        QFETCH(int, phase);
        QFETCH(int, total);
        QFETCH(int, done);
        QFETCH(bool, stopping);
        QFETCH(QString, phaseText);
        QFETCH(bool, determinate);
        QFETCH(QString, facts);
        ModelingSession session(testCommands());
        session.setPhase(ModelingPhase(phase));
        // A total of 0 is not passed on, so the session stays in the state of not knowing its
        // number of steps.
        if (total > 0)
            session.steps().setModelingSteps(total);
        session.steps().updateModelingStep(done);
        const QDateTime start(QDate(2026, 12, 14), QTime(10, 0));
        // The clock is fixed before the task starts and moved on afterwards, so no real time
        // passes. tick() makes the timer read the new clock; 3725 seconds are 1 hour, 2 minutes
        // and 5 seconds, hence 01:02:05.
        session.timer().setClock([start] { return start; });
        session.timer().startTask();
        session.timer().setClock([start] { return start.addSecs(3725); });
        session.timer().tick();
        if (stopping)
            QCoro::waitFor(session.cancel());
        const ModelingJob job = makeJob(QStringLiteral("r"), QStringLiteral("Garden"), Status::Running);
        // The card is built by a static function from a job, a session and a host, so this test
        // needs neither a queue nor a panel.
        const QueueScreenDefaults defaults;
        const QueueRunningCard card = ModelingQueuePanelController::buildRunningCard(job, &session, defaults);
        QCOMPARE(card.phaseText, phaseText);
        QCOMPARE(card.determinate, determinate);
        QCOMPARE(card.facts, facts);
        // Once a stop has been asked for, the button is off, so that it cannot be asked for twice.
        QCOMPARE(card.stopEnabled, !stopping);
        QVERIFY(card.canOpen);
        const ProjectOnScreenHost onScreen;
        QVERIFY(!ModelingQueuePanelController::buildRunningCard(job, &session, onScreen).canOpen);
    }

    // The panel's controls reach the service, which refuses what is not the signed-in user's.
    void panelOperations()
    {
        // With automatic start off and no start asked for, r1 stays in the queue and all three of
        // the user's jobs can be reordered.
        QueueScreensFixture fx(mixedQueue(), /*autoStartNext=*/false);
        QStringList events;
        EventsHost hooks(events);
        ModelingQueuePanelController panel(fx.queue.get(), hooks);
        QCOMPARE(queuedIds(*fx.queue), QStringList({"r1", "q1", "q2"}));

        // The index counts the user's waiting jobs, so 0 is the top of the queue and not a row of
        // the panel.
        panel.move(QStringLiteral("q2"), 0);
        QTRY_COMPARE(queuedIds(*fx.queue), QStringList({"q2", "r1", "q1"}));
        panel.moveToTop(QStringLiteral("q1"));
        QTRY_COMPARE(queuedIds(*fx.queue), QStringList({"q1", "q2", "r1"}));
        // Dragged from 0 and dropped under the last row: the list reports 3, the move is to 2.
        panel.dropQueued(QStringLiteral("q1"), 0, 3);
        QTRY_COMPARE(queuedIds(*fx.queue), QStringList({"q2", "r1", "q1"}));
        // So far only the drop has been reported; move() and moveToTop() have added no event.
        QCOMPARE(events, QStringList({"queue_reorder"}));
        // Dragging upwards needs no correction, since taking the job out does not shift the places
        // above it: from 2 to 0 stays 0. Downwards, as from 0 to 3, the result is one less.
        QCOMPARE(ModelingQueuePanelController::dropIndex(2, 0), 0);

        // Another user's waiting job and another user's failed job are out of reach.
        panel.remove(QStringLiteral("oq"));
        panel.retry(QStringLiteral("o1"));
        // Nothing is supposed to change here, so there is no result to poll for. The test lets
        // some time pass in which a wrongly accepted request would take effect.
        zorv::test::watchFor(20);
        QCOMPARE(fx.queue->job(QStringLiteral("oq"))->status, Status::Queued);
        QCOMPARE(queuedIds(*fx.queue), QStringList({"q2", "r1", "q1"}));

        panel.retry(QStringLiteral("f1"));
        // The three waiting jobs and the copy of f1 make four; f1 itself keeps its failed status.
        QTRY_COMPARE(queuedIds(*fx.queue).size(), 4);
        QCOMPARE(fx.queue->job(QStringLiteral("f1"))->status, Status::Failed);  // stays in the history
        // Removing a waiting job does not erase it: it can still be looked up, now as cancelled.
        panel.remove(QStringLiteral("r1"));
        QTRY_COMPARE(fx.queue->job(QStringLiteral("r1"))->status, Status::Cancelled);

        panel.clearHistory();
        QTRY_VERIFY(fx.queue->visibleHistory().isEmpty());
        QVERIFY(fx.queue->job(QStringLiteral("o1")));  // another user's history stays
        QVERIFY(!kindsOf(panel.body()->rows()).contains(QStringLiteral("history:d1")));
        // The events record what the user asked for and not what succeeded: the refused removal of
        // oq and retry of o1 come first, then the accepted retry of f1 and removal of r1. Clearing
        // the history adds none.
        QCOMPARE(events.mid(1), QStringList({"queue_remove_job", "queue_retry_job", "queue_retry_job", "queue_remove_job"}));

        // Starting a job by hand works with automatic start off, and it ends the hold.
        panel.startNextJob();
        QTRY_VERIFY(fx.control.session);
        QTRY_VERIFY(panel.job()->running());
        QVERIFY(!panel.holdVisible());
    }

    // The panel shows the running job in the one job shape: running with the training's share
    // while it runs, then one finished() that says how it ended.
    void panelFollowsTheRunningJob_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addRow("ends by itself") << false << true << QString();
        QTest::addRow("stopped") << true << false << t("queue_status_cancelled");
    }

    void panelFollowsTheRunningJob()
    {
        QFETCH(bool, stop);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QueueScreensFixture fx({makeJob(QStringLiteral("r1"), QStringLiteral("Garden"), Status::Queued)}, false);
        ModelingQueuePanelController panel(fx.queue.get(), fx.host);
        // The spy is attached before the job starts, so it would also catch a finished() sent too
        // early.
        QSignalSpy finished(panel.job(), &JobState::finished);
        QVERIFY(!panel.job()->running());
        QVERIFY(fx.startFirst());
        QTRY_VERIFY(panel.job()->running());
        QCOMPARE(panel.job()->progress(), 0.4);  // 12,000 of 30,000 steps
        fx.control.session->steps().updateModelingStep(15000);
        // 15000 of 30000 steps is half. The value is read right after the step is set, without a
        // turn of the event loop.
        QCOMPARE(panel.job()->progress(), 0.5);
        QVERIFY(finished.isEmpty());

        // A stopped run ends by a cancel that discards the partial result. The other run is kept
        // going by the fixture's runner until released() lets it end.
        if (stop)
            QCoro::waitFor(fx.queue->cancel(QStringLiteral("r1"), /*keepPartial=*/false));
        else
            emit fx.control.released();
        QTRY_VERIFY(!panel.job()->running());
        // Waits on after the job has ended, so that a second finished() would be counted and fail
        // the next check.
        zorv::test::watchFor(20);
        QCOMPARE(finished.size(), 1);
        // The first index picks the emission and the second its argument, the outcome.
        const JobOutcome outcome = finished.at(0).at(0).value<JobOutcome>();
        QCOMPARE(outcome.ok, ok);
        QCOMPARE(outcome.userMessage, message);
        QCOMPARE(panel.job()->errorText(), message);
    }

    void stopAsksAndKeeps_data()
    {
        QTest::addColumn<int>("answer");  // -1: go on, 0: discard, 1: keep
        QTest::addRow("go on running") << -1;
        QTest::addRow("discard") << 0;
        QTest::addRow("keep") << 1;
    }

    void stopAsksAndKeeps()
    {
        QFETCH(int, answer);
        QueueScreensFixture fx({makeJob(QStringLiteral("r1"), QStringLiteral("Garden"), Status::Queued)});
        QVERIFY(fx.startFirst());
        // Turns the data's number into the host's answer: -1 gives no value, 0 gives false and 1
        // gives true.
        StopAnswerHost hooks(answer < 0 ? std::nullopt : std::optional<bool>(answer == 1));
        const int &asked = hooks.asked;
        ModelingQueuePanelController panel(fx.queue.get(), hooks);
        // A stop may end the session and delete it. The guarded pointer becomes null then, so the
        // check below cannot touch a deleted object.
        QPointer<ModelingSession> session = fx.control.session;
        QCoro::waitFor(panel.stopRunningTask());
        QCOMPARE(asked, 1);
        // Going on means that the session is still there and has received no cancel request.
        if (answer < 0) {
            QVERIFY(session && !session->cancelRequested());
            return;
        }
        // Discarding and keeping both leave the job cancelled; what differs is what happens to the
        // partial result.
        QTRY_COMPARE(fx.queue->job(QStringLiteral("r1"))->status, Status::Cancelled);
    }

    void openClosesFirst()
    {
        QueueScreensFixture fx(mixedQueue(), false);
        QStringList opened;
        OpenRecordingHost hooks(opened);
        ModelingQueuePanelController panel(fx.queue.get(), hooks);
        QSignalSpy closed(&panel, &ModelingQueuePanelController::closeRequested);
        // When the task has ended, one close request must have been sent and the project of d1,
        // Museum, handed to the host.
        QCoro::waitFor(panel.openTask(QStringLiteral("d1")));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(opened, QStringList({"Museum"}));
    }

    // The open path makes the panel a short slice at a time, also on an engine that still has
    // the window's long slices: the engine gets the paced controller for good, one for both
    // panels, and other screens' background loads finish in its slices once the panels are gone.
    void openPanelPacesItsMaking()
    {
        QueueScreensFixture fx(mixedQueue());
        QVERIFY(fx.startFirst());
        ScreenHarness screen(QSize(1280, 800));
        QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
        QQmlEngine *engine = screen.view()->engine();
        // Checks the starting point: the engine still uses the view's own incubation controller,
        // and no paced one exists. Without this, the later checks could pass on an engine that was
        // already prepared.
        QCOMPARE(engine->incubationController(), screen.view()->incubationController());
        QVERIFY(!PacedIncubation::of(engine));

        ModelingQueuePanelController controller(fx.queue.get(), fx.host);
        const DialogHost dialogHost(nullptr);  // the panel opens over the screen given
        QPointer<QObject> first = QCoro::waitFor(ModelingQueuePanelController::openPanel(screen.root(), &controller, dialogHost));
        QVERIFY(first);
        PacedIncubation *paced = PacedIncubation::of(engine);
        QVERIFY(paced);
        // The panel's many objects did not fit one slice.
        QCOMPARE_GT(paced->slices(), 1);
        // Parts of the panel load after it has been opened, so each is polled for. The four names
        // cover the running card, the history, the footer and the automatic start text.
        QTRY_VERIFY(screen.find(QStringLiteral("queueRunningCard")));
        QTRY_VERIFY(screen.find(QStringLiteral("queueHistoryRow_f1")));
        QTRY_VERIFY(screen.find(QStringLiteral("queueCloudFooter")));
        QTRY_VERIFY(screen.find(QStringLiteral("queueAutoStartText")));

        // The number of slices only grows, so the test remembers it and asks for more afterwards
        // instead of expecting an exact figure, which would depend on the machine's speed.
        const int slicesBefore = paced->slices();
        QPointer<QObject> second = QCoro::waitFor(ModelingQueuePanelController::openPanel(screen.root(), &controller, dialogHost));
        QVERIFY(second);
        // Opening again must find the pacing object made the first time and not put a second one
        // in its place.
        QCOMPARE(PacedIncubation::of(engine), paced);
        QCOMPARE_GT(paced->slices(), slicesBefore);
        // Both panels use the controller on this function's stack, so they are deleted here,
        // before it goes.
        delete first;
        delete second;

        const int slicesAfterPanels = paced->slices();
        // An asynchronous Loader made on the same engine has its item created by whatever
        // incubation controller the engine has, so it shows whether the paced one is still in
        // charge.
        QQmlComponent late(engine);
        late.setData("import QtQuick\nLoader { asynchronous: true; sourceComponent: Rectangle { objectName: 'late' } }\n", QUrl());
        std::unique_ptr<QObject> loader(late.create());
        QVERIFY2(loader, qPrintable(late.errorString()));
        // This places the loader in the window's scene but does not pass on ownership; the unique
        // pointer still deletes it.
        qobject_cast<QQuickItem *>(loader.get())->setParentItem(screen.root());
        QTRY_VERIFY(loader->property("item").value<QObject *>());
        QCOMPARE_GT(paced->slices(), slicesAfterPanels);
    }

    // A long queue's rows are made a part at a time as the panel opens. A change of the queue in
    // the middle of that leaves the panel listing the queue as it is, not as the parts saw it.
    void openingMakesALongQueuesRowsInParts()
    {
        // With i % 60 the minutes repeat over the 300 jobs, so the expected order q0, q1, q2 and
        // so on can come from the queue alone and not from the times.
        QList<ModelingJob> jobs;
        for (int i = 0; i < 300; ++i)
            jobs.append(makeJob(QStringLiteral("q%1").arg(i), QStringLiteral("Garden %1").arg(i % 7), Status::Queued,
                                QStringLiteral("me"), i % 60));
        QueueScreensFixture fx(jobs, /*autoStartNext=*/false);
        ScreenHarness screen(QSize(1280, 800));
        QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
        const DialogHost dialogHost(nullptr);
        // The task runs until the panel is closed, so waiting for it here would block the test. It
        // is kept in a variable and checked at the end.
        QCoro::Task<void> shown = ModelingQueuePanelController::show(screen.root(), fx.queue.get(), fx.host, dialogHost);
        QCoreApplication::processEvents();  // the opening's first turn: the first part is made
        // Started while the rows are still being made, and not waited for yet, so the change falls
        // between two parts.
        QCoro::Task<bool> removal = fx.queue->remove(QStringLiteral("q0"));
        QObject *panel = nullptr;
        // The assignment inside the condition is repeated on each poll until the panel exists.
        // Only direct children of the content item are searched.
        QTRY_VERIFY((panel = screen.view()->contentItem()->findChild<QObject *>(QStringLiteral("modelingQueuePanel"),
                                                                                 Qt::FindDirectChildrenOnly)));
        auto *controller = panel->property("controller").value<ModelingQueuePanelController *>();
        QVERIFY(controller);
        // Polls until the panel's title is found among the names of dialogs in the accessible
        // tree. If it never is, the message lists the names that were found.
        QTRY_VERIFY2(namesInTree(screen.view(), QAccessible::Dialog).contains(t("queue_panel_title")),
                     qPrintable(namesInTree(screen.view(), QAccessible::Dialog).join(u'|')));
        const QStringList kinds = kindsOf(controller->body()->rows());
        QCOMPARE(kinds.count(QStringLiteral("section")), 2);
        QVERIFY(!kinds.contains(QStringLiteral("queued:q0")));
        QCOMPARE(kinds.at(1), QStringLiteral("queued:q1"));
        // Row 0 is the header and q0 is gone, so job qN stands at row N for 1 to 299. Row 300 is
        // the history's header and row 301 is q0, now finished.
        QCOMPARE(kinds.at(299), QStringLiteral("queued:q299"));
        QCOMPARE(kinds.at(301), QStringLiteral("history:q0"));
        QCOMPARE(controller->body()->rows().at(299).isLast, true);
        // The task can only be moved, not copied. Its result, true, says that the removal was
        // accepted.
        QVERIFY(QCoro::waitFor(std::move(removal)));
        // The panel is known here as a plain object, so its close method is called by name. show()
        // must then come to its end.
        QMetaObject::invokeMethod(panel, "close");
        QTRY_VERIFY(shown.isReady());  // the opening ends with the panel
    }

    // --- indicator and badges -------------------------------------------------------------------

    void indicator()
    {
        {
            QueueScreensFixture fx({});
            // The state is computed by a static function from the queue alone, so the first two
            // cases need no indicator object.
            const QueueIndicatorState state = ModelingQueueIndicator::stateOf(*fx.queue);
            QCOMPARE(state.mode, QueueIndicatorState::Mode::Idle);
            QCOMPARE(state.label, t("queue_indicator_queue"));
            QCOMPARE(state.tooltip, t("queue_indicator_tooltip"));
            QCOMPARE(state.count, 0);
        }
        {
            QueueScreensFixture fx({makeJob("a", "Garden", Status::Queued, "me", 1), makeJob("b", "Museum", Status::Queued, "me", 2)}, true);
            // Turning automatic start off with two jobs waiting puts the indicator on hold; the
            // count still gives both jobs.
            QCoro::waitFor(fx.queue->setAutoStartNext(false));
            const QueueIndicatorState state = ModelingQueueIndicator::stateOf(*fx.queue);
            QCOMPARE(state.mode, QueueIndicatorState::Mode::Held);
            QCOMPARE(state.label, t("queue_indicator_on_hold"));
            QCOMPARE(state.count, 2);
        }
        QueueScreensFixture fx({makeJob("a", "Garden", Status::Queued, "me", 1), makeJob("b", "Museum", Status::Queued, "me", 2),
                                makeJob("c", "Museum", Status::Queued, "me", 3), makeJob("d", "Hall", Status::Queued, "me", 4)});
        QVERIFY(fx.startFirst());
        const DialogHost dialogHost(nullptr);
        ModelingQueueIndicator indicator(fx.queue.get(), &fx.host, &dialogHost);
        QCOMPARE(indicator.modeName(), QStringLiteral("running"));
        QCOMPARE(indicator.count(), 3);  // the running job is not counted
        // The fixture's run stands at 12,000 of 30,000 steps, which is 40 percent.
        QCOMPARE(indicator.label(), t("queue_indicator_training_percent", {{"percent", "40"}}));
        QCOMPARE(indicator.tooltip(), t("queue_indicator_tooltip_running", {{"name", "Garden"}}));
        // The label follows the session live.
        QSignalSpy changed(&indicator, &ModelingQueueIndicator::changed);
        // With the last step set, 30,000 of 30,000 gives 100. The label is compared directly after
        // the call, so the indicator has to follow without a turn of the event loop.
        fx.control.session->steps().updateModelingStep(30000);
        QCOMPARE(indicator.label(), t("queue_indicator_training_percent", {{"percent", "100"}}));
        QVERIFY(!changed.isEmpty());
    }

    void badges_data()
    {
        QTest::addColumn<QList<ModelingJob>>("jobs");
        QTest::addColumn<QString>("expected");  // kind:text
        // Makes a job of the Garden project, the one whose badge is asked for. A job of another
        // project is written out with makeJob where it is needed.
        const auto job = [](const char *id, Status status, const char *owner, int minute) {
            return makeJob(QString::fromLatin1(id), QStringLiteral("Garden"), status, QString::fromLatin1(owner), minute);
        };
        QTest::addRow("no jobs") << QList<ModelingJob>{} << "none:";
        // The position counts the whole queue and not just the project's own jobs: the Museum job
        // is first, so Garden's is second.
        QTest::addRow("waiting second in the queue")
            << QList<ModelingJob>{makeJob("x", "Museum", Status::Queued, "me", 1), job("a", Status::Queued, "me", 2)}
            << "queued:" + t("queue_badge_queued_position", {{"position", "2"}});
        // The newer of the two finished jobs decides, here the failure at minute 2 over the
        // completion at minute 1.
        QTest::addRow("newest finished failed") << QList<ModelingJob>{job("a", Status::Completed, "me", 1), job("b", Status::Failed, "me", 2)}
                                                << "failed:" + t("queue_modeling_failed_title");
        QTest::addRow("newest finished interrupted") << QList<ModelingJob>{job("b", Status::Interrupted, "me", 2)}
                                                     << "interrupted:" + t("queue_badge_interrupted");
        QTest::addRow("a later completion hides an older failure")
            << QList<ModelingJob>{job("a", Status::Failed, "me", 1), job("b", Status::Completed, "me", 2)} << "none:";
        QTest::addRow("cancelled shows nothing") << QList<ModelingJob>{job("b", Status::Cancelled, "me", 2)} << "none:";
        QTest::addRow("another user's failure is not shown") << QList<ModelingJob>{job("b", Status::Failed, "other", 2)} << "none:";
        // The other user's waiting job is newer, but it is passed over and this user's failure
        // still decides the badge.
        QTest::addRow("another user's waiting job leaves my failure")
            << QList<ModelingJob>{job("a", Status::Failed, "me", 1), job("q", Status::Queued, "other", 2)}
            << "failed:" + t("queue_modeling_failed_title");
    }

    void badges()
    {
        QFETCH(QList<ModelingJob>, jobs);
        QFETCH(QString, expected);
        QueueScreensFixture fx(jobs, /*autoStartNext=*/false);
        // The path is written with "/./" and a slash at the end on purpose: it must match the
        // jobs' project in spite of the different spelling.
        const ProjectBadgeState state = ProjectQueueBadges::stateFor(*fx.queue, QStringLiteral("/projects/./Garden/"));
        // Indexed by the value of the kind, so the names must stand in the order of the enum. A
        // new kind needs its name at the matching place, or the lookup goes wrong.
        static const char *const names[] = {"none", "running", "queued", "failed", "interrupted"};
        QCOMPARE(QString::fromLatin1(names[int(state.kind)]) + QLatin1Char(':') + state.text, expected);
    }

    void runningBadge()
    {
        QueueScreensFixture fx({makeJob("a", "Garden", Status::Queued, "me", 1), makeJob("b", "Museum", Status::Queued, "me", 2)});
        QVERIFY(fx.startFirst());
        // The badge names the session's present phase, so the phase is set to one with a text of
        // its own before asking.
        fx.control.session->setPhase(ModelingPhase::Aligning);
        const ProjectBadgeState running = ProjectQueueBadges::stateFor(*fx.queue, QStringLiteral("/projects/Garden"));
        QCOMPARE(running.kind, ProjectBadgeState::Kind::Running);
        QCOMPARE(running.text, t("queue_indicator_aligning"));
        // The running job is not part of the count, so the one job that waits has position 1.
        QCOMPARE(ProjectQueueBadges::stateFor(*fx.queue, QStringLiteral("/projects/Museum")).text,
                 t("queue_badge_queued_position", {{"position", "1"}}));
    }

    // --- queue-add dialog -------------------------------------------------------------------------

    void settingChanges_data()
    {
        QTest::addColumn<QString>("oldJson");
        QTest::addColumn<QString>("newJson");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("same") << R"({"model":"default","align":{},"modeling":{"--max-steps":"30000"}})"
                              << R"({"model":"default","align":{},"modeling":{"--max-steps":"30000"}})" << QStringList{};
        // A change of model comes first, then one line for each changed option. The leading dashes
        // of the option are dropped: "--max-steps" appears as "max-steps".
        QTest::addRow("model and an option") << R"({"model":"default","modeling":{"--max-steps":30000}})"
                                             << R"({"model":"mcmc","modeling":{"--max-steps":7000}})"
                                             << QStringList{"model default → mcmc", "max-steps 30000 → 7000"};
        QTest::addRow("text 1 and number 1 are the same") << R"({"model":"default","align":{"a":"1"}})"
                                                          << R"({"model":"default","align":{"a":1}})" << QStringList{};
        // An option on one side only still gives a line, with a dash for the side that lacks it.
        // Values that are not plain text are written as JSON, such as true and [1,2].
        QTest::addRow("missing on one side shows a dash") << R"({"model":"default","align":{"--b":true}})"
                                                          << R"({"model":"default","align":{"--c":[1,2]}})"
                                                          << QStringList{"b true → —", "c — → [1,2]"};
        // Options nested under a command are compared one by one: ba_refine changes and is shown
        // with its command in front, while x is equal and gives no line.
        QTest::addRow("a command's option names its command")
            << R"({"model":"default","align":{"mapper":{"Mapper.ba_refine":"1","x":"2"}}})"
            << R"({"model":"default","align":{"mapper":{"Mapper.ba_refine":"0","x":"2"}}})"
            << QStringList{"mapper Mapper.ba_refine 1 → 0"};
        // The modeling options are summed up in one line although k2 has gone, while the align
        // option is still listed by itself. It is enough that one of the two sides uses this
        // model.
        QTest::addRow("kelvra options count as one line")
            << R"({"model":"kelvra","align":{"a":"1"},"modeling":{"k1":"1","k2":"2"}})"
            << R"({"model":"mcmc","align":{"a":"2"},"modeling":{"k1":"1"}})"
            << QStringList{"model kelvra → mcmc", "a 1 → 2", "Kelvra"};
        // The order of the keys carries no meaning, so the same pairs in another order are no
        // change.
        QTest::addRow("kelvra options in another order are the same")
            << R"({"model":"kelvra","modeling":{"k1":"1","k2":"2"}})" << R"({"model":"kelvra","modeling":{"k2":"2","k1":"1"}})"
            << QStringList{};
    }

    void settingChanges()
    {
        QFETCH(QString, oldJson);
        QFETCH(QString, newJson);
        QFETCH(QStringList, lines);
        // The byte arrays made by toUtf8() live until the end of the whole expression, so the
        // pointers into them stay valid while both settings are parsed.
        QCOMPARE(QueueAddDialog::settingChanges(settingsOf(oldJson.toUtf8().constData()), settingsOf(newJson.toUtf8().constData())), lines);
    }

    void queueAddRows()
    {
        QueueAddSummary summary;
        summary.frames = 120;
        summary.added = 3;
        summary.maskSet = QStringLiteral("M2");
        summary.masksChanged = true;
        // Six changes are more than the row shows: the first four are written out and the rest
        // become a line with the count 6 - 4 = 2.
        summary.settingChanges = {"a 1 → 2", "b 1 → 2", "c 1 → 2", "d 1 → 2", "e 1 → 2", "f 1 → 2"};
        summary.position = 3;
        summary.prediction = QueueAlignPrediction::Kept;
        // Five kept alignments are offered to the dialog, of which it must list three. With auto
        // in front and new at the end this makes five options.
        for (int n = 1; n <= 5; ++n) {
            AlignmentEntry entry;
            entry.id = QStringLiteral("k%1").arg(n);
            entry.number = n;
            summary.restorable.append(entry);
        }
        // The entry names the alignment that the prediction is about; its number, 1, appears in
        // the label of the automatic option.
        summary.entry = summary.restorable.first();
        const QVariantMap props = QueueAddDialog::properties(summary);
        const QVariantList rows = props.value("rows").toList();
        // The added frames follow the total after two spaces. No frames were removed, so nothing
        // is said about that.
        QCOMPARE(rows[0].toMap().value("value").toString(), t("queue_add.frames", {{"count", "120"}}) + QStringLiteral("  +3"));
        QCOMPARE(rows[1].toMap().value("value").toString(),
                 t("queue_add.masks_set", {{"set", "M2"}}) + QStringLiteral(" · ") + t("queue_add.changed"));
        QCOMPARE(rows[2].toMap().value("value").toString().split('\n'),
                 QStringList({"a 1 → 2", "b 1 → 2", "c 1 → 2", "d 1 → 2", t("queue_add.settings_more", {{"count", "2"}})}));
        QCOMPARE(rows[3].toMap().value("value").toString(), t("queue_add.order", {{"position", "3"}}));
        const QVariantList options = props.value("options").toList();
        QCOMPARE(options.size(), 5);  // auto, the first three kept alignments, new
        QCOMPARE(options[0].toMap().value("label").toString(),
                 t("queue_add.align_auto") + QStringLiteral(" — ") + t("queue_add.predict_kept", {{"n", "1"}}));
        QVERIFY(props.value("duplicateNote").toString().isEmpty());
        QCOMPARE(QueueAddDialog::choiceFor(summary, QStringLiteral("0")), (QueueAddChoice{AlignMode::Auto, std::nullopt}));
        // The dialog answers with the index of the option as text. With three alignments listed, 0
        // is auto, 1 to 3 are k1 to k3, and 4 is a new alignment; an empty answer gives no choice.
        QCOMPARE(QueueAddDialog::choiceFor(summary, QStringLiteral("3")), (QueueAddChoice{AlignMode::Restore, QStringLiteral("k3")}));
        QCOMPARE(QueueAddDialog::choiceFor(summary, QStringLiteral("4")), (QueueAddChoice{AlignMode::Realign, std::nullopt}));
        QVERIFY(!QueueAddDialog::choiceFor(summary, QString()));

        // A summary without added frames, changed masks or changed settings counts as a duplicate.
        // The dialog then says that the settings are the same and shows the note, which the first
        // summary leaves empty.
        QueueAddSummary repeat;
        repeat.frames = 10;
        repeat.maskSet = QStringLiteral("M1");
        const QVariantMap same = QueueAddDialog::properties(repeat);
        QVERIFY(repeat.duplicate());
        QCOMPARE(same.value("rows").toList()[2].toMap().value("value").toString(), t("queue_add.settings_same"));
        QCOMPARE(same.value("duplicateNote").toString(), t("queue_add.duplicate"));
    }

    // --- notices ------------------------------------------------------------------------------------

    void restoredNotice()
    {
        // The notice host is one object for the whole process. setLive(true) makes it act as if a
        // bar were there to show notices, and the end of the test takes that back.
        QueueNoticeHost &host = QueueNoticeHost::instance();
        host.setLive(true);
        bool shown = false;
        {
            // Saved off with nothing waiting: not held, no notice, the chance is kept.
            QueueScreensFixture fx({}, /*autoStartNext=*/false);
            QueueNotices::Dependencies deps{.queue = fx.queue.get(), .host = &host, .restoredNoticeShown = &shown};
            QueueNotices::showRestoredQueueNoticeOnce(deps);
            QVERIFY(!host.showing());
            QVERIFY(!shown);
        }
        {
            // Held at start-up, but the user who signs in owns none of the jobs: the chance is
            // used, nothing shows.
            QueueScreensFixture fx({makeJob("a", "Garden", Status::Queued, "me", 1)});
            QVERIFY(fx.queue->holdBanner());
            fx.userId = QStringLiteral("someone else");
            // The queue is loaded for the first user and the other signs in afterwards, so it is
            // held although the present user has no job in it.
            QCoro::waitFor(fx.queue->onUserChanged());
            QueueNotices::Dependencies deps{.queue = fx.queue.get(), .host = &host, .restoredNoticeShown = &shown};
            QueueNotices::showRestoredQueueNoticeOnce(deps);
            QVERIFY(!host.showing());
            QVERIFY(shown);
        }
        // The case before has used up the one chance, so the flag is set back by hand for the case
        // in which the notice does appear.
        shown = false;
        QueueScreensFixture fx({makeJob("a", "Garden", Status::Queued, "me", 1), makeJob("b", "Museum", Status::Queued, "me", 2)});
        QVERIFY(fx.queue->holdBanner());
        QueueNotices::Dependencies deps{.queue = fx.queue.get(), .host = &host, .restoredNoticeShown = &shown};
        QueueNotices::showRestoredQueueNoticeOnce(deps);
        QVERIFY(host.showing());
        QCOMPARE(host.message(), t("queue_restored_notice_many", {{"count", "2"}}));
        QCOMPARE(host.actionLabel(), t("queue_start_next_job"));
        // The action closes the notice and starts the next job, which ends the hold. The job's
        // start is polled for, the rest is there at once.
        host.triggerAction();
        QVERIFY(!host.showing());
        QTRY_VERIFY(fx.control.session);
        QVERIFY(!fx.queue->holdBanner());
        // The flag was set by the first call, so asking a second time shows nothing.
        QueueNotices::showRestoredQueueNoticeOnce(deps);
        QVERIFY(!host.showing());
        host.setLive(false);
    }

    void backgroundHint()
    {
        TestProfile profile;
        PreferencesStore preferences(profile.path(QStringLiteral("preferences.ini")));
        QueueNoticeHost &host = QueueNoticeHost::instance();
        // The hint needs just the preferences, where it remembers that it was shown, and the
        // notice host; the other dependencies keep their defaults.
        QueueNotices::Dependencies deps{.preferences = &preferences, .host = &host};
        // Without a bar the hint is used up all the same.
        QueueNotices::showBackgroundHintOnce(deps);
        // The mark is stored as the text "true", so the comparison is with text and not with a
        // truth value.
        QCOMPARE(preferences.getString(QStringLiteral("modeling_background_hint_shown")), std::optional<QString>(QStringLiteral("true")));
        // A second, unused file stands for a user who has not had the hint yet, since the first
        // one already carries the mark.
        PreferencesStore fresh(profile.path(QStringLiteral("preferences2.ini")));
        deps.preferences = &fresh;
        host.setLive(true);
        QueueNotices::showBackgroundHintOnce(deps);
        QVERIFY(host.showing());
        QCOMPARE(host.title(), t("queue_background_hint_title"));
        host.close();
        // The host is still live here, so it is the stored mark alone that keeps the hint from
        // coming back.
        QueueNotices::showBackgroundHintOnce(deps);
        QVERIFY(!host.showing());
        host.setLive(false);
    }

    void cloudQueue()
    {
        QStringList opened;
        QStringList errors;
        QStringList events;
        // The browser starts the first time only.
        RecordingBrowser browser(&opened, &errors);
        // Opening the cloud queue works with the browser and the analytics alone, so neither a
        // queue nor a notice host is given.
        QueueNotices::Dependencies deps;
        deps.browser = &browser;
        deps.analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &) { events.append(name); };
        QueueNotices::openCloudQueue(deps);
        // The browser's origin ends in a slash, and the path must be joined to it without a second
        // one.
        QCOMPARE(opened, QStringList({"https://cloud.example/queue?from=studio"}));
        QVERIFY(errors.isEmpty());
        QueueNotices::openCloudQueue(deps);
        // The second call is the one the browser refuses, so it must leave exactly one line in the
        // log; the success before it left none.
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].startsWith(QStringLiteral("[modeling_queue] 클라우드 큐 열기 실패: ")));
        // The event is sent for both calls, so it counts the user's attempts and not the pages
        // that opened.
        QCOMPARE(events, QStringList({"queue_open_cloud_queue", "queue_open_cloud_queue"}));
    }

    // --- screens ------------------------------------------------------------------------------------

    void screens_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en-US", "ko-KR", "ja-JP"})
            QTest::addRow("%s", language) << QString::fromLatin1(language);
    }

    // The panel (busy and empty), the chip and badges, the add dialog and the notice bar in each
    // language: every text fits its box and none is drawn over another.
    void screens()
    {
        QFETCH(QString, language);
        Translations::instance().setLocale(language);
        // The first two letters of the language, such as "ko", end the name of each picture, so
        // the languages do not overwrite one another's.
        const QString tag = language.left(2);
        QueueScreensFixture fx(mixedQueue());
        QVERIFY(fx.startFirst());

        // The busy panel in a window tall enough for every row: the text checks do not know that
        // the list clips rows scrolled out of view.
        {
            ScreenHarness screen(QSize(1280, 1000));
            QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
            auto *controller = new ModelingQueuePanelController(fx.queue.get(), fx.host, screen.view());
            QObject *panel = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"modeling/ModelingQueuePanel.qml"),
                                                   {{"controller", QVariant::fromValue(controller)}});
            QVERIFY(panel);
            QTRY_VERIFY(screen.find(QStringLiteral("queueRunningCard")));
            QTRY_VERIFY(panel->property("opened").toBool());  // the slide-in has ended
            screen.grab(QStringLiteral("queue_panel_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            QVERIFY(screen.find(QStringLiteral("queueHistoryRow_f1")));
        }
        {
            QueueScreensFixture empty({});
            ScreenHarness screen(QSize(1024, 640));
            QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
            auto *controller = new ModelingQueuePanelController(empty.queue.get(), empty.host, screen.view());
            QObject *panel = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"modeling/ModelingQueuePanel.qml"),
                                                   {{"controller", QVariant::fromValue(controller)}});
            QVERIFY(panel);
            // A queue without jobs shows a drawing area of its own in place of the list.
            QTRY_VERIFY(screen.find(QStringLiteral("queueEmptyState")));
            QTRY_VERIFY(panel->property("opened").toBool());  // the slide-in has ended
            screen.grab(QStringLiteral("queue_panel_empty_") + tag);
            // The slide ends with the whole panel, surface and content together, against the
            // right edge at its full width.
            QQuickItem *surface = screen.find(QStringLiteral("modelingQueuePanelSurface"));
            QQuickItem *title = screen.find(QStringLiteral("queuePanelTitle"));
            QVERIFY(surface && title);
            // The rectangle is mapped to the scene, so any shift left over from the slide is part
            // of it. In a window of 1024 by 640 a panel 440 wide must start at x 584 and fill the
            // height.
            const QRectF surfaceRect = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
            QCOMPARE(surfaceRect, QRectF(1024 - 440, 0, 440, 640));
            const QRectF titleRect = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
            QVERIFY2(surfaceRect.contains(titleRect), qPrintable(QStringLiteral("title at x %1").arg(titleRect.x())));
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            // The slide leaves the panel held to the right edge: a window made wider keeps it there.
            screen.view()->resize(1200, 640);
            // After the window grows to 1200, the left edge must be at 1200 - 440 = 760. The
            // layout follows the new size later, hence the polling.
            QTRY_COMPARE(surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height())), QRectF(1200 - 440, 0, 440, 640));
        }
        {
            // Restored held: the banner above the waiting jobs.
            QueueScreensFixture held({makeJob("a", "Garden", Status::Queued, "me", 1), makeJob("b", "Museum", Status::Queued, "me", 2)});
            ScreenHarness screen(QSize(1024, 640));
            QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
            auto *controller = new ModelingQueuePanelController(held.queue.get(), held.host, screen.view());
            QObject *panel = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"modeling/ModelingQueuePanel.qml"),
                                                   {{"controller", QVariant::fromValue(controller)}});
            QVERIFY(panel);
            QTRY_VERIFY(screen.find(QStringLiteral("queueHoldBanner")));
            // The item may exist without being shown, so finding it is not enough and its
            // visibility is checked too.
            QVERIFY(screen.find(QStringLiteral("queueHoldBanner"))->isVisible());
            QTRY_VERIFY(panel->property("opened").toBool());  // the slide-in has ended
            screen.grab(QStringLiteral("queue_panel_held_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
        }
        // The QML chip and badges are given no queue directly, so the services are entered before
        // the QML is loaded. They are entered as unowned because they stay the property of this
        // function.
        ServiceContainer::instance().putUnowned(fx.queue.get());
        // The chip and the badges as the shell registers them for QML.
        const DialogHost dialogHost(nullptr);
        ModelingQueueIndicator indicator(fx.queue.get(), &fx.host, &dialogHost);
        ProjectQueueBadges badges(fx.queue.get(), &fx.host, &dialogHost);
        ServiceContainer::instance().putUnowned(&indicator);
        ServiceContainer::instance().putUnowned(&badges);

        // The chip and the badges of the four kinds.
        {
            ScreenHarness screen(QSize(900, 200));
            // Halloween has the running job, Statue a waiting one, and Kitchen this user's
            // interrupted job beside another user's waiting one. Museum has just a completed job,
            // so its badge must exist but stay hidden.
            QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\nRectangle { color: '#161616'\n"
                                     "    Column { x: 20; y: 20; spacing: 12\n"
                                     "        QueueIndicatorChip {}\n"
                                     "        Row { spacing: 10\n"
                                     "            ProjectQueueBadge { projectPath: '/projects/Halloween' }\n"
                                     "            ProjectQueueBadge { projectPath: '/projects/Garden' }\n"
                                     "            ProjectQueueBadge { projectPath: '/projects/Statue' }\n"
                                     "            ProjectQueueBadge { projectPath: '/projects/Kitchen' }\n"
                                     "            ProjectQueueBadge { objectName: 'noBadge'; projectPath: '/projects/Museum' }\n"
                                     "        }\n    }\n}\n"),
                     qPrintable(screen.errors()));
            QQuickItem *chip = screen.find(QStringLiteral("queueIndicator"));
            QVERIFY(chip && chip->isVisible());
            QVERIFY(!screen.find(QStringLiteral("noBadge"))->isVisible());
            screen.grab(QStringLiteral("queue_indicator_badges_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
        }

        // The add dialog with every row filled and the most options.
        {
            ScreenHarness screen(QSize(1280, 720));
            QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
            // Filled so that the dialog needs as much room as it can: added and removed frames,
            // changed masks, five setting changes, which is more than the four written out, and
            // three kept alignments.
            QueueAddSummary summary;
            summary.frames = 120;
            summary.added = 3;
            summary.removed = 1;
            summary.maskSet = QStringLiteral("M2");
            summary.masksChanged = true;
            summary.settingChanges = {"model default → mcmc", "max-steps 30000 → 7000", "sh-degree 3 → 2", "mapper Mapper.ba_refine 1 → 0",
                                      "x 1 → 2"};
            summary.prediction = QueueAlignPrediction::Current;
            for (int n = 1; n <= 3; ++n) {
                AlignmentEntry entry;
                entry.id = QStringLiteral("k%1").arg(n);
                entry.number = n;
                summary.restorable.append(entry);
            }
            summary.entry = summary.restorable.first();
            summary.position = 4;
            QObject *dialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"modeling/QueueAddDialog.qml"),
                                                     QueueAddDialog::properties(summary));
            QVERIFY(dialog);
            QTRY_VERIFY(screen.find(QStringLiteral("queueAddConfirm")));
            // The picture is taken once the dialog says it is open, so that it does not show a
            // state in the middle of an animation.
            QTRY_VERIFY(dialog->property("opened").toBool());
            screen.grab(QStringLiteral("queue_add_dialog_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            // Picking the second kept alignment and adding answers its index.
            QQuickItem *option = screen.find(QStringLiteral("queueAddOption_2"));
            QVERIFY(option);
            // Emits the signals by name instead of moving a mouse, so the test does not depend on
            // where the items lie. Option 0 is auto, so option 2 is the second kept alignment, k2.
            QMetaObject::invokeMethod(option, "clicked");
            QMetaObject::invokeMethod(screen.find(QStringLiteral("queueAddConfirm")), "clicked");
            // The dialog leaves its answer in the action property; choiceFor() turns it back into
            // a mode and an alignment, with the same summary the options were made from.
            QCOMPARE(QueueAddDialog::choiceFor(summary, dialog->property("action").toString()),
                     (QueueAddChoice{AlignMode::Restore, QStringLiteral("k2")}));
            delete dialog;
        }

        // The notice bar with the restored-queue notice.
        {
            ScreenHarness screen(QSize(1024, 200));
            QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\nRectangle { color: '#161616'\n"
                                     "    QueueNoticeBar { anchors.horizontalCenter: parent.horizontalCenter; y: 40 }\n}\n"),
                     qPrintable(screen.errors()));
            // This test never sets the host live itself: loading the bar must have done so, or the
            // notice below would not be shown.
            QVERIFY(QueueNoticeHost::instance().live());
            QueueScreensFixture held({makeJob("a", "Garden", Status::Queued, "me", 1), makeJob("b", "Museum", Status::Queued, "me", 2)});
            bool shown = false;
            QueueNotices::showRestoredQueueNoticeOnce({.queue = held.queue.get(), .host = &QueueNoticeHost::instance(),
                                                       .restoredNoticeShown = &shown});
            // The bar item exists from the start and becomes visible with a notice, so it is the
            // visibility that is polled for.
            QTRY_VERIFY(screen.find(QStringLiteral("queueNoticeBar"))->isVisible());
            screen.grab(QStringLiteral("queue_notice_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            // The host outlives this test, so the notice is closed here and the next language
            // starts without one.
            QueueNoticeHost::instance().close();
        }
        // The bar has gone with its screen at the end of the block, and the host must have noticed
        // that by itself.
        QVERIFY(!QueueNoticeHost::instance().live());
    }
};

QTEST_MAIN(TstQueueScreens)
#include "tst_queue_screens.moc"
