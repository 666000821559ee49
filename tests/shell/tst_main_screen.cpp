/*
 * Checks the shell around the main screen: the order of start-up steps, the wait for the first
 * screen to settle, the throttle on returns to the application, quitting, the app bar, the
 * outgoing links and the controllers a route creates. Most tests hand the code fakes that append
 * to one string list, so a single comparison covers both what happened and in what order. Where a
 * flow has to be stopped halfway, gates hold coroutines and lists collect callbacks until the test
 * releases them. Services go into the process-wide container, which cleanup() empties after each
 * test function and data row.
 */
#include "account/legal_links.h"
#include "test_profile.h"

#include "shell/main_app_bar_controller.h"
#include "shell/main_home_controller.h"
#include "projects/main_my_project_controller.h"
#include "projects/project_controller.h"
#include "projects/project_database_controller.h"
#include "net/api_config.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "shell/app_lifecycle.h"
#include "shell/app_startup.h"
#include "shell/main_screen_route.h"
#include "home/update_check.h"
#include "shell_fakes.h"
#include "core/log_manager.h"
#include "settings/settings_service.h"
#include "account/cloud_web_url.h"
#include "core/app_exit.h"
#include "core/navigator.h"
#include "core/service_container.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include "test_commands.h"

using zorv::test::testCommands;


using namespace zorv;

// Holds a fake start-up step until the test opens it.
class Gate : public QObject
{
    Q_OBJECT

public:
    // A signal is not remembered, so opening the gate before anyone waits on it has no effect.
    // Tests first see the "started" entry and then open.
    void open() { emit opened(); }

signals:
    void opened();
};

namespace {

// QCoro tasks start running when called, so the entry is in the log before the caller gets the
// task back. The name is taken by value to live in the coroutine frame; the log must outlive the
// task.
QCoro::Task<void> record(QStringList *log, QString name)
{
    log->append(name);
    co_return;
}

// Records its start, waits for the gate, then records its end.
QCoro::Task<void> held(QStringList *log, QString name, Gate *gate)
{
    log->append(name + QStringLiteral(" started"));
    // The task stays suspended here and still holds the raw gate and log pointers, so a test has
    // to open the gate while both exist.
    co_await qCoro(gate, &Gate::opened);
    log->append(name + QStringLiteral(" done"));
}

// A task that is already finished, for callbacks that must return one but have nothing to wait
// for.
QCoro::Task<void> nothing()
{
    co_return;
}

QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

Json json(const char *text)
{
    // The parse result is dereferenced unchecked, so the text must be valid JSON.
    return *parseJson(QByteArray(text));
}

// The shell's quit host with the question's answer scripted (-1: the studio's own question, which
// cannot be asked without an overlay context) and the exit recorded instead of taken.
class ScriptedQuitHost : public StudioQuitHost
{
public:
    // The queue may be null, which is how the tests express a shell without one. The order list is
    // held by reference and has to outlive the host.
    ScriptedQuitHost(QueueGate *queue, ShellAnalytics *analytics, int confirm, QStringList &order)
        : StudioQuitHost(queue, analytics)
        , _confirm(confirm)
        , _order(order)
    {
    }

    QString content;  // the question asked; empty when none was
    bool asked = false;

    // Not a coroutine itself: the question is recorded during the call, and the returned task is
    // already settled.
    QCoro::Task<bool> confirmQuit(QString title, QString text, QString cancel, QString confirmText) override
    {
        // A negative value hands over to the studio's own question. This path returns before
        // anything is recorded, so asked stays false and content stays empty.
        if (_confirm < 0)
            return StudioQuitHost::confirmQuit(title, text, cancel, confirmText);
        asked = true;
        content = text;
        // With 0 or more the question counts as asked; 1 confirms and other values, such as 0,
        // cancel.
        return answer(_confirm == 1);
    }
    // Recording the exit keeps the test process alive and puts the exit in the same list as the
    // stopping of the queue.
    void exit() override { _order.append("exit"); }

private:
    int _confirm;
    QStringList &_order;
};

// The workspace's tools, counting the two that open something.
class RecordingTools : public MainAppBarController::ProjectTools
{
public:
    // The counter belongs to the test, because the bar takes ownership of the tools. Two sets of
    // tools can share one counter.
    explicit RecordingTools(int *opened)
        : _opened(opened)
    {
    }
    void toggleKeyboardGuide() override {}
    void openAlignmentViewer() override { ++*_opened; }
    void openTutorial() override { ++*_opened; }

private:
    int *_opened;
};

// The exception is stored in the task and thrown where the task is awaited, not where the function
// is called. That makes it a session check that starts and then fails.
QCoro::Task<void> failingCheck()
{
    throw std::runtime_error("session check failed");
    // Not reached, but its presence makes the function a coroutine. Without it the exception would
    // leave the call itself.
    co_return;
}

// Counts what the lifecycle observer asked for; the session check can be made to fail.
class CountingReactions : public AppLifecycleReactions
{
public:
    int opens = 0;
    int resumed = 0;
    int ended = 0;
    bool failResume = false;

    void trackAppOpen() override { ++opens; }
    // Counts before it fails, so a failing check still shows up in resumed.
    QCoro::Task<void> appResumed() override
    {
        ++resumed;
        return failResume ? failingCheck() : nothing();
    }
    void endSession() override { ++ended; }
};

// Draws a frame for `watch` every 30 ms while it lives, as a screen that keeps moving does, calling
// `each` after each frame. A timer, not a loop of pauses: a loaded machine that hands out timers
// late hands out this one before the watch's quiet time, which falls due later, so a stall of the
// test never reads as a screen that stopped drawing.
class FramePump
{
public:
    // The watch is held by reference, so the pump must be destroyed first. The first frame comes
    // 30 ms after construction, not at once.
    explicit FramePump(FirstScreenWatch &watch, std::function<void()> each = {})
    {
        // Qt's default coarse timers may be off by some per cent; a precise one keeps the frames
        // evenly spaced.
        _timer.setTimerType(Qt::PreciseTimer);
        // A tenth of the 300 ms quiet time the tests use, so several late frames in a row still do
        // not look like a pause.
        _timer.setInterval(30);
        QObject::connect(&_timer, &QTimer::timeout, [&watch, each = std::move(each)] {
            // The frame is reported first, so the callback sees the state the watch is in right
            // after it.
            watch.frameSwapped();
            if (each)
                each();
        });
        _timer.start();
    }

private:
    // Destroying the pump destroys the timer and with it the connection, which ends the drawing at
    // a known point.
    QTimer _timer;
};

} // namespace

// Lets optional JSON values be columns in the profile tests. The macro has to stand at global
// scope.
Q_DECLARE_METATYPE(std::optional<zorv::Json>)

class TstMainScreen : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one, so a
    // check that returns early leaves no services behind for the next test.
    void cleanup()
    {
        studioDialogHost().setOverlayContext(nullptr);
        ServiceContainer::instance().clear();
    }

    // Every step in its place: the window's root first, and nothing slow before its frame is drawn,
    // the root view's content right after that frame;
    // analytics holds the chain, the location lookup does not; the start route opens once every
    // service is registered, and the web view's profile waits for the first screen after it.
    void startupRunsTheStepsInOrder()
    {
        // The log and gates are declared before the sequence and its task, so they are destroyed
        // after them.
        QStringList log;
        Gate analyticsGate;
        Gate locationGate;
        StartupActions a;
        a.openLog = [&log] { log.append("log"); };
        a.loadSettings = [&log] { log.append("settings"); };
        // Started and finished are separate log entries, which lets the test tell a step that is
        // awaited from one that is merely begun.
        a.initializeAnalytics = [&] { return held(&log, "analytics", &analyticsGate); };
        a.lookUpLocation = [&] { return held(&log, "location", &locationGate); };
        a.registerRepositories = [&log] { log.append("repositories"); };
        a.registerAuthService = [&log] { log.append("auth"); };
        a.registerPanelSettings = [&log] { return record(&log, "panel settings"); };
        a.registerSystemStats = [&log] { return record(&log, "system stats"); };
        a.registerModelingQueue = [&log] { return record(&log, "modeling queue"); };
        a.initializeWebView = [&log] { return record(&log, "web view"); };
        a.registerShellServices = [&log] { log.append("shell services"); };
        a.watchWindow = [&log] { log.append("window"); };
        a.registerMenu = [&log] { log.append("menu"); };
        a.refreshMenu = [&log] { log.append("menu entries"); };
        a.showRootView = [&log] { log.append("root view"); };
        a.buildRootContent = [&log] { log.append("root content"); };
        a.openStartRoute = [&log] { log.append("start route"); };
        a.startSessionAfterFirstFrame = [&log] { log.append("first frame"); };
        // Collecting the callback instead of running it makes the test the one who decides when
        // the frame is drawn.
        QList<std::function<void()>> frameWork;  // what waits for the window's next frame
        a.afterFirstFrame = [&frameWork](std::function<void()> work) { frameWork.append(std::move(work)); };
        QList<std::function<void()>> screenWork;  // what waits for the first screen to settle
        a.afterFirstScreen = [&screenWork](std::function<void()> work) { screenWork.append(std::move(work)); };
        // Long enough that the limit cannot release the chain in place of the frame.
        a.firstFrameLimit = std::chrono::minutes(5);  // the test draws the frame itself

        StartupSequence sequence = buildStudioStartup(a);
        // These are step names, which differ in places from what the actions log: the "account
        // session" step logs "auth". The "first frame" step is the wait itself and logs nothing,
        // while the log entry "first frame" comes from the "first-frame session" step.
        QCOMPARE(sequence.names(), (QStringList{"log", "settings", "shell services", "menu", "root view", "first frame",
                                                "root content", "analytics", "location lookup", "repositories", "account session",
                                                "panel settings", "system statistics", "modeling queue", "window", "menu entries", "start route",
                                                "first-frame session", "first-screen web view"}));
        // The location lookup is the one step that the chain starts without waiting for it.
        for (const StartupStep &step : sequence.steps())
            QCOMPARE(step.awaited, step.name != QLatin1String("location lookup"));

        test::TestProfile profile;
        // The task runs at once up to its first real wait, so the five steps before the frame are
        // done when run() returns.
        QCoro::Task<void> running = sequence.run();
        // Until the root view's frame is drawn, nothing after it starts, however long it takes.
        QCOMPARE(log, (QStringList{"log", "settings", "shell services", "menu", "root view"}));
        QCOMPARE(frameWork.size(), 1);
        zorv::test::watchFor(50);
        // Still five entries after the wait: time alone does not move the chain on.
        QCOMPARE(log.size(), 5);
        // Takes the callback out of the list before calling it, so that the later check for an
        // empty list shows whether a second frame was asked for.
        frameWork.takeFirst()();
        // Polled, because the chain may resume through the event loop and not inside the callback.
        QTRY_COMPARE(log.last(), QStringLiteral("analytics started"));
        analyticsGate.open();
        // The location gate is still closed here. If the chain awaited the lookup, this wait would
        // not end.
        QCoro::waitFor(running);
        // The chain went on while the location lookup was still pending.
        QCOMPARE(log, (QStringList{"log", "settings", "shell services", "menu", "root view", "root content", "analytics started",
                                   "analytics done", "location started", "repositories", "auth", "panel settings",
                                   "system stats", "modeling queue", "window", "menu entries", "start route",
                                   "first frame"}));
        // The web view's profile waits for the first screen, not for the start route's frame.
        QVERIFY(frameWork.isEmpty());
        QCOMPARE(screenWork.size(), 1);
        zorv::test::watchFor(20);
        // The start route is open and its session work done, yet the web view has not been
        // touched: its callback is still in the list.
        QVERIFY(!log.contains(QStringLiteral("web view")));
        screenWork.takeFirst()();
        QTRY_COMPARE(log.last(), QStringLiteral("web view"));
        // Opened at the end so that the held lookup finishes while the log and the gate still
        // exist.
        locationGate.open();
        QTRY_COMPARE(log.last(), QStringLiteral("location done"));
    }

    // A window that is never drawn (started minimised, say) holds start-up only for the limit.
    void startupGoesOnWhenNoFrameComes()
    {
        QStringList log;
        StartupActions a;
        a.showRootView = [&log] { log.append("root view"); };
        a.registerModelingQueue = [&log] { return record(&log, "modeling queue"); };
        a.openStartRoute = [&log] { log.append("start route"); };
        // Drops the callback, which is what start-up sees when the window is not drawn.
        a.afterFirstFrame = [](std::function<void()>) {};
        // Short, because this time the limit is what has to release the chain.
        a.firstFrameLimit = std::chrono::milliseconds(20);

        // Just three of the steps have an action here; the rest do not take part.
        const StartupSequence sequence = buildStudioStartup(a);
        test::TestProfile profile;
        QCoro::Task<void> running = sequence.run();
        // The modeling queue is missing because the chain is already waiting for the frame when
        // run() returns.
        QCOMPARE(log, QStringList{"root view"});
        QCoro::waitFor(running);
        QCOMPARE(log, (QStringList{"root view", "modeling queue", "start route"}));
    }

    // The web view's profile waits for the first screen after the start route to settle: no
    // frame for a while (or a limit, for a screen that keeps moving), and at the latest before
    // the view is asked for any page after that screen.
    void firstScreenWatch()
    {
        using namespace std::chrono_literals;
        Navigator navigator;
        for (const char *name : {"/", "/login", "/new_project"}) {
            Navigator::Route route;
            route.name = QString::fromLatin1(name);
            navigator.addRoute(std::move(route));
        }
        int runs = 0;
        // Quiet time, then limit. The limit lies far beyond the 700 ms of drawing below, so it is
        // the quiet time that has to settle this screen.
        FirstScreenWatch watch(&navigator, 300ms, 3000ms);
        // Connected after the watch, as the root view is: it sees each request after the watch.
        QList<int> runsAtRequest;
        connect(&navigator, &Navigator::stackRequest, this, [&] { runsAtRequest.append(runs); });
        watch.whenSettled([&runs] { ++runs; });
        // Adds 100 so that this second work would stand out in the count if it ran.
        watch.whenSettled([&runs] { runs += 100; });  // only the first work is kept

        // The start route, the engine installation starting it over and its frames: no first screen.
        navigator.pushNamed("/");
        navigator.replaceAllNamed("/");
        for (int i = 0; i < 3; ++i)
            watch.frameSwapped();
        // Longer than the quiet time since the last frame, and still nothing runs: requests for
        // "/" and the frames that follow them do not start the watch.
        QVERIFY(test::waitPastTimers(300));  // past the quiet time
        QVERIFY(!watch.firstScreenAsked());
        QCOMPARE(runs, 0);

        // The login screen draws for a while: nothing runs until it has stopped drawing.
        navigator.replaceNamed("/login");
        // The first request for a route other than "/" is what counts as the first screen, and it
        // is noticed within the call.
        QVERIFY(watch.firstScreenAsked());
        {
            // Sampled right after each frame and kept as a maximum, so the check concerns moments
            // when the screen had just drawn and not whatever happens once the pump is gone.
            int runsWhileDrawing = 0;
            FramePump pump(watch, [&] { runsWhileDrawing = std::max(runsWhileDrawing, runs); });
            // More than twice the quiet time, so a watch that did not start its wait again with
            // each frame would have run the work by now.
            QTest::qWait(700);  // the screen draws this long, in real time
            QCOMPARE(runsWhileDrawing, 0);
        }
        // The pump ended with the block, so the quiet time can now pass. About 700 ms of drawing
        // and 2000 ms of waiting still stay below the 3000 ms limit, so reaching the limit could
        // not make this pass.
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 2000);
        navigator.replaceAllNamed("/new_project");
        // The work ran once when the screen settled; leaving the screen afterwards does not run it
        // again.
        QCOMPARE(runs, 1);
        // One entry for each request: "/", "/" again, "/login" and "/new_project". The work had
        // run just before the last one.
        QCOMPARE(runsAtRequest, (QList<int>{0, 0, 0, 1}));
    }

    // A screen that never stops drawing settles at the limit; one the user leaves first settles
    // before the view makes the next page.
    void firstScreenWatchEnds_data()
    {
        QTest::addColumn<bool>("leave");
        QTest::addRow("keeps drawing: the limit") << false;
        QTest::addRow("left at once: before the next page") << true;
    }

    void firstScreenWatchEnds()
    {
        using namespace std::chrono_literals;
        QFETCH(bool, leave);
        Navigator navigator;
        for (const char *name : {"/", "/login", "/new_project"}) {
            Navigator::Route route;
            route.name = QString::fromLatin1(name);
            navigator.addRoute(std::move(route));
        }
        int runs = 0;
        FirstScreenWatch watch(&navigator, 300ms, 800ms);
        // Starts at -1 to tell a request that was not seen from one that came before the work had
        // run.
        int runsAtNextPage = -1;
        // Connected after the watch was built. Qt calls slots in the order of connection, so the
        // watch gets to act on a request before this records the count.
        connect(&navigator, &Navigator::stackRequest, this, [&] {
            // The requests for "/" and "/login" raise the same signal and have to be left out of
            // the record.
            if (navigator.currentRoute() == QLatin1String("/new_project"))
                runsAtNextPage = runs;
        });
        watch.whenSettled([&runs] { ++runs; });
        navigator.pushNamed("/");
        navigator.replaceNamed("/login");
        if (leave) {
            navigator.replaceAllNamed("/new_project");
            // No event loop has run since the request, so the work must have run inside the call
            // that asked for the next page.
            QCOMPARE(runsAtNextPage, 1);
            // Waits out both timers to show that neither runs the work a second time.
            QVERIFY(test::waitPastTimers(800));  // past the limit
            QCOMPARE(runs, 1);
            return;
        }
        QElapsedTimer drawing;
        drawing.start();
        {
            // A frame every 30 ms leaves no 300 ms pause, so the limit is the one thing that can
            // end this wait.
            FramePump pump(watch);
            QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 3000);
        }
        // 50 ms under the 800 ms limit, because this clock was started after the request for the
        // screen and a timer may fire slightly early.
        QVERIFY2(drawing.elapsed() >= 750, qPrintable(QString::number(drawing.elapsed())));
    }

    void startupLeavesOutMissingSteps()
    {
        StartupActions a;
        a.openLog = [] {};
        a.registerMenu = [] {};
        // A step whose action is empty is absent from the sequence and not run as an empty step;
        // the waits for frames go as well.
        QCOMPARE(buildStudioStartup(a).names(), (QStringList{"log", "menu"}));
    }

    // Offsets in seconds from the first event; "R" resumed, "P" paused, "I" inactive, "H" hidden.
    void resumeThrottle_data()
    {
        // Offsets and states run in parallel, one letter for each offset, so both must have the
        // same length.
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<QString>("states");
        QTest::addColumn<int>("appOpens");
        QTest::addColumn<int>("endSessions");
        QTest::addRow("first return counts") << QList<int>{0} << "R" << 1 << 0;
        QTest::addRow("twice within five minutes counts once") << QList<int>{0, 120} << "RR" << 1 << 0;
        // The boundary is inclusive: 300 seconds count, and 299 in the row for one second short do
        // not.
        QTest::addRow("exactly five minutes later counts again") << QList<int>{0, 300} << "RR" << 2 << 0;
        // The return at 200 is too early and leaves the clock at 0, so 310 is measured from 0 and
        // counts. Had the clock moved to 200, the gap would be 110 and the total 1.
        QTest::addRow("a quiet return does not move the clock") << QList<int>{0, 200, 310} << "RRR" << 2 << 0;
        QTest::addRow("one second short") << QList<int>{0, 299} << "RR" << 1 << 0;
        // Hidden and inactive change nothing, and the pause at 20 ends one session. The return at
        // 30 counts because it is the first resume.
        QTest::addRow("pause ends the session, others do nothing") << QList<int>{0, 10, 20, 30} << "IHPR" << 1 << 1;
        // The gap is -3600 seconds, which is less than five minutes.
        QTest::addRow("a clock set back does not count") << QList<int>{0, -3600} << "RR" << 1 << 0;
    }

    void resumeThrottle()
    {
        QFETCH(QList<int>, offsets);
        QFETCH(QString, states);
        QFETCH(int, appOpens);
        QFETCH(int, endSessions);
        const QDateTime start(QDate(2026, 3, 1), QTime(9, 0));
        // The observer's clock reads this variable by reference, so the loop moves time by
        // assigning to it and the test need not wait.
        QDateTime now = start;
        auto reactions = std::make_shared<CountingReactions>();
        AppLifecycleObserver observer(reactions, [&now] { return now; });
        for (int i = 0; i < offsets.size(); ++i) {
            now = start.addSecs(offsets.at(i));
            const QChar s = states.at(i);
            const AppLifecycleState state = s == 'R' ? AppLifecycleState::Resumed
                : s == 'P'                           ? AppLifecycleState::Paused
                : s == 'I'                           ? AppLifecycleState::Inactive
                                                     : AppLifecycleState::Hidden;
            observer.didChangeAppLifecycleState(state);
        }
        QCOMPARE(reactions->opens, appOpens);
        QCOMPARE(reactions->resumed, appOpens);  // every counted return asks the session to check itself
        QCOMPARE(reactions->ended, endSessions);
    }

    void resumeSurvivesAFailingSessionCheck()
    {
        auto reactions = std::make_shared<CountingReactions>();
        reactions->failResume = true;
        AppLifecycleObserver observer(reactions);
        // True says that this return was counted, although its session check fails. The exception
        // does not come out of the call.
        QVERIFY(observer.didChangeAppLifecycleState(AppLifecycleState::Resumed));
        QCOMPARE(reactions->opens, 1);
        QCOMPARE(reactions->resumed, 1);
        // The failed check still sets the time of the last counted return.
        QVERIFY(observer.lastCountedResume().has_value());
    }

    void qtStatesMapToLifecycle()
    {
        QCOMPARE(AppLifecycleObserver::fromApplicationState(Qt::ApplicationActive), AppLifecycleState::Resumed);
        QCOMPARE(AppLifecycleObserver::fromApplicationState(Qt::ApplicationSuspended), AppLifecycleState::Paused);
        QCOMPARE(AppLifecycleObserver::fromApplicationState(Qt::ApplicationHidden), AppLifecycleState::Hidden);
    }

    // The quit routine as the window's close request and the menu run it, with the shell's queue and analytics.
    void quitThroughTheShell_data()
    {
        QTest::addColumn<bool>("hasQueue");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("confirm");  // -1: no view to ask in, 0 cancel, 1 confirm
        QTest::addColumn<bool>("exits");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("events");
        QTest::addRow("no queue") << false << false << 0 << 1 << true << "" << QStringList{};
        // Jobs that merely wait do not raise the question; it takes a running one.
        QTest::addRow("queue idle") << true << false << 2 << 1 << true << "" << QStringList{};
        QTest::addRow("running, nowhere to ask stays open") << true << true << 0 << -1 << false << "" << QStringList{};
        QTest::addRow("running, two waiting, cancelled") << true << true << 2 << 0 << false
                                                         << "quit_modeling_content_queued_other" << QStringList{};
        // The events are sent for a confirmed quit; the cancelled row above asks the same kind of
        // question and expects none.
        QTest::addRow("running, one waiting, confirmed") << true << true << 1 << 1 << true
                                                         << "quit_modeling_content_queued_one"
                                                         << QStringList{"ga:cancel_and_exit_app", "amp:cancel_and_exit_app"};
    }

    void quitThroughTheShell()
    {
        QFETCH(bool, hasQueue);
        QFETCH(bool, running);
        QFETCH(int, queued);
        QFETCH(int, confirm);
        QFETCH(bool, exits);
        QFETCH(QString, asked);
        QFETCH(QStringList, events);
        test::FakeShell shell;
        QStringList sent;
        QStringList order;
        shell.gaEvent = [&sent](const QString &name) { sent.append("ga:" + name); };
        shell.amplitudeEvent = [&sent](const QString &name) { sent.append("amp:" + name); };
        shell.quitQueueStateAnswer = [running, queued] { return std::optional<QuitQueueView>({running, "Garden", queued}); };
        // The return type is written out because the lambda hands back the task of nothing(). The
        // entry is made during the call, before the task is awaited.
        shell.stopQueueForQuitAction = [&order]() -> QCoro::Task<void> {
            order.append("stop queue");
            return nothing();
        };
        // Without an overlay context the studio's own confirmation answers false at once.
        ScriptedQuitHost host(hasQueue ? &shell : nullptr, &shell, confirm, order);
        // A reference, so it shows what the host recorded after the routine has run.
        const QString &content = host.content;
        QuitRoutine routine(host);
        QCOMPARE(QCoro::waitFor(routine.quitApp()), exits);
        QStringList expectedOrder;
        // Every quit that goes through stops the queue first, even when it was idle and nothing
        // was asked.
        if (exits && hasQueue)
            expectedOrder.append("stop queue");
        if (exits)
            expectedOrder.append("exit");
        QCOMPARE(order, expectedOrder);
        QCOMPARE(sent, events);
        if (!asked.isEmpty()) {
            // The key depends on the number waiting: 1 gives the "one" text and 2 the "other"
            // text.
            QCOMPARE(QuitRoutine::contentKey(queued), asked);
            QVERIFY(content.contains("Garden"));
            // The number is looked for only above one, since the wording for a single waiting job
            // need not contain it.
            if (queued > 1)
                QVERIFY(content.contains(QString::number(queued)));
        } else {
            QVERIFY(content.isEmpty());
        }
    }

    // A forced quit (the forced update) stops the queue's children exactly as a confirmed quit.
    void forcedQuitStopsTheQueueFirst_data()
    {
        QTest::addColumn<bool>("hasQueue");
        QTest::addColumn<QStringList>("order");
        QTest::addRow("with a running queue") << true << QStringList{"stop queue", "exit"};
        QTest::addRow("without a queue") << false << QStringList{"exit"};
    }

    void forcedQuitStopsTheQueueFirst()
    {
        QFETCH(bool, hasQueue);
        QFETCH(QStringList, order);
        test::FakeShell shell;
        QStringList done;
        // A running job with three more waiting is a state in which an ordinary quit would ask.
        shell.quitQueueStateAnswer = [] { return std::optional<QuitQueueView>({true, "Garden", 3}); };
        shell.stopQueueForQuitAction = [&done]() -> QCoro::Task<void> {
            done.append("stop queue");
            return nothing();
        };
        // The scripted answer is a refusal, so if the question were asked, the exit would be
        // missing from the list.
        ScriptedQuitHost host(hasQueue ? &shell : nullptr, &shell, /*confirm=*/0, done);
        QCoro::waitFor(forceQuitStudio(host));
        QCOMPARE(done, order);
        QVERIFY(!host.asked);
    }

    void profileResolver_data()
    {
        QTest::addColumn<std::optional<Json>>("profileInfo");
        QTest::addColumn<std::optional<Json>>("userData");
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("photo");  // "-" for none
        // A typed empty value, because a test row needs the column's exact type and std::nullopt
        // has its own.
        const std::optional<Json> none;
        QTest::addRow("nothing stored") << none << none << true << "Nickname" << "-";
        // Null and an empty list both count as not given, so the search moves on to the first
        // entry of names.
        QTest::addRow("null nickname, empty nicknames, names give Ann")
            << std::optional(json("{\"nickname\":null,\"nicknames\":[],\"names\":[{\"displayName\":\"Ann\"}]}")) << none
            << true << "Ann" << "-";
        // Here the list has an entry, so the search stops at it. Its null value gives the default
        // name, and displayName is not used.
        QTest::addRow("nicknames with a null value end the search")
            << std::optional(json("{\"nicknames\":[{\"value\":null}],\"displayName\":\"Bob\"}")) << none << true << "Nickname"
            << "-";
        QTest::addRow("empty photoUrl falls back to photos")
            << std::optional(json("{\"displayName\":\"Cy\",\"photoUrl\":\"\",\"photos\":[{\"url\":\"https://p/1.png\"}]}")) << none
            << true << "Cy" << "https://p/1.png";
        QTest::addRow("nickname wins over displayName")
            << std::optional(json("{\"nickname\":\"Neo\",\"displayName\":\"Thomas\",\"photoUrl\":\"https://p/me.png\"}")) << none
            << true << "Neo" << "https://p/me.png";
        // Once the profile info yields a name, the user data does not take part, not even for a
        // missing photo.
        QTest::addRow("profile info wins over user data")
            << std::optional(json("{\"displayName\":\"Dee\"}")) << std::optional(json("{\"first_name\":\"Eve\"}")) << true
            << "Dee" << "-";
        // The first name trims to nothing and the last to "Lee". The two are joined without
        // leaving a space in front.
        QTest::addRow("blank first name, padded last name")
            << none << std::optional(json("{\"first_name\":\"  \",\"last_name\":\"  Lee  \"}")) << true << "Lee" << "-";
        QTest::addRow("both names blank: e-mail local part")
            << none << std::optional(json("{\"first_name\":\"\",\"last_name\":\" \",\"email\":\"kim@zorv.studio\"}")) << true
            << "kim" << "-";
        QTest::addRow("e-mail without an at sign")
            << none << std::optional(json("{\"first_name\":\"\",\"email\":\"nobody\"}")) << true << "Nickname" << "-";
        // A missing, null or empty value lets the search go on, but a value of the wrong kind
        // fails the whole result, even though displayName would have served.
        QTest::addRow("nickname of the wrong kind fails")
            << std::optional(json("{\"nickname\":42,\"displayName\":\"X\"}")) << none << false << "" << "";
        QTest::addRow("photos that is not a list fails")
            << std::optional(json("{\"displayName\":\"X\",\"photos\":\"https://p\"}")) << none << false << "" << "";
        QTest::addRow("names element that is not a map fails")
            << std::optional(json("{\"names\":[\"Ann\"]}")) << none << false << "" << "";
        QTest::addRow("user data of the wrong kind fails")
            << none << std::optional(json("{\"first_name\":7}")) << false << "" << "";
        QTest::addRow("profile info that is not a map fails") << std::optional(json("[1,2]")) << none << false << "" << "";
    }

    void profileResolver()
    {
        QFETCH(std::optional<Json>, profileInfo);
        QFETCH(std::optional<Json>, userData);
        QFETCH(bool, resolved);
        QFETCH(QString, nickname);
        QFETCH(QString, photo);
        const std::optional<ProfileDisplay> display = MainAppBarController::resolveProfile(profileInfo, userData);
        QCOMPARE(display.has_value(), resolved);
        // For the failing rows the nickname and photo columns are mere fillers, so they are not
        // compared.
        if (!display)
            return;
        QCOMPARE(display->nickname, nickname);
        QCOMPARE(display->photoUrl.value_or("-"), photo);
    }

    // A failed read ends loading and keeps what the bar showed.
    void appBarKeepsItsProfileOnFailure()
    {
        // A list is the wrong kind for a nickname, so resolving the profile fails.
        MainAppBarController bar(false, {}, [] { return std::optional(json("{\"nickname\":[]}")); },
                                 [] { return std::optional<Json>(); });
        // The constructor reads nothing: the bar stays in its loading state, with the profile not
        // tappable, until the load is asked for.
        QVERIFY(bar.loading());
        QVERIFY(!bar.profileTappable());
        bar.loadUserProfileData();
        QVERIFY(!bar.loading());
        // The default name was showing before the load and is kept.
        QCOMPARE(bar.nickname(), QStringLiteral("Nickname"));
        QVERIFY(!bar.photoUrl());
    }

    void appBarProjectTools()
    {
        test::FakeShell shell;
        QStringList sent;
        shell.gaEvent = [&sent](const QString &name) { sent.append("ga:" + name); };
        shell.amplitudeEvent = [&sent](const QString &name) { sent.append("amp:" + name); };

        MainAppBarController mainBar(false, {});
        mainBar.setAnalytics(shell.sink());
        int opened = 0;
        // The bar takes ownership of the tools, and their count stays in the test's own variable.
        mainBar.setProjectTools(std::make_unique<RecordingTools>(&opened));
        // The project state and the tools are both given, so the checks below can only come from
        // this being the main screen's bar.
        mainBar.setProjectState(true, true, 3);
        // On the main screen the tools do not exist.
        QVERIFY(!mainBar.showKeyboardToggle());
        QVERIFY(!mainBar.toolAvailable("alignment"));
        // Calling the actions directly shows that they refuse by themselves: neither the tool nor
        // the analytics hear of it.
        mainBar.checkAlignment();
        mainBar.openTutorial();
        QCOMPARE(opened, 0);
        QVERIFY(sent.isEmpty());

        MainAppBarController workspaceBar(true, {});
        workspaceBar.setAnalytics(shell.sink());
        QVERIFY(!workspaceBar.toolAvailable("tutorial"));  // no tools: not offered
        workspaceBar.setProjectTools(std::make_unique<RecordingTools>(&opened));
        // Without a group number the label is the plain text; with 3 it ends in "Group 3".
        workspaceBar.setProjectState(false, false, std::nullopt);
        QVERIFY(!workspaceBar.showKeyboardToggle());
        QCOMPARE(workspaceBar.checkAlignmentLabel(), QStringLiteral("Check alignment"));
        workspaceBar.setProjectState(true, false, 3);
        QVERIFY(workspaceBar.showKeyboardToggle());
        QCOMPARE(workspaceBar.checkAlignmentLabel(), QStringLiteral("Check alignment · Group 3"));
        workspaceBar.checkAlignment();
        workspaceBar.openTutorial();
        // Both come from the workspace bar, since the shared counter was still 0 after the main
        // screen's calls.
        QCOMPARE(opened, 2);
        // The alignment check reports to Amplitude alone, while the tutorial reports to both,
        // Google Analytics first.
        QCOMPARE(sent, (QStringList{"amp:click_check_alignment", "ga:click_tutorial", "amp:click_tutorial"}));
    }

    void cloudWebUrl_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("fromStudio");
        QTest::addColumn<QString>("url");
        // An empty id stands for the project list, so the path ends at projects.
        QTest::addRow("project list from the studio") << "https://cloud.zorv.studio" << "" << true
                                                      << "https://cloud.zorv.studio/projects?from=studio";
        QTest::addRow("trailing slash dropped once") << "https://cloud.zorv.studio/" << "" << false
                                                     << "https://cloud.zorv.studio/projects";
        // The slash and question mark inside the id must be encoded, or they would add a path
        // segment and start a query.
        QTest::addRow("id encoded as one component") << "http://127.0.0.1:8000" << "a b/c?d" << false
                                                     << "http://127.0.0.1:8000/projects/a%20b%2Fc%3Fd";
        QTest::addRow("characters a browser keeps") << "http://o" << "x-_.!~*'()" << true
                                                    << "http://o/projects/x-_.!~*'()?from=studio";
    }

    void cloudWebUrl()
    {
        QFETCH(QString, origin);
        QFETCH(QString, id);
        QFETCH(bool, fromStudio);
        QFETCH(QString, url);
        QCOMPARE(CloudWebUrl::projectUrl(origin, id, fromStudio), url);
        QCOMPARE(CloudWebUrl::queueUrl(QStringLiteral("http://o/")), QStringLiteral("http://o/queue?from=studio"));
    }

    // Each rail link sends both events before it opens its page; the page is a setting.
    void railLinks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("settingKey");
        QTest::addRow("discord") << "discord" << "link_community";
        QTest::addRow("linkedin") << "linkedin" << "link_company";
        QTest::addRow("youtube") << "youtube" << "link_video_channel";
        QTest::addRow("documentation") << "documentation" << "link_documentation";
    }

    void railLinks()
    {
        QFETCH(QString, name);
        QFETCH(QString, settingKey);
        test::TestProfile profile;
        auto *settings = ServiceContainer::instance().emplace<SettingsService>(
            SettingsLoader::defaultAssetPath(), profile.path("settings.json"));
        settings->load();
        // A separate address for each link, on the local machine, so a link that read the wrong
        // setting would show in the log.
        const QString address = QStringLiteral("http://127.0.0.1:1/") + name;
        settings->setSetting(settingKey, Json(address.toStdString()));
        LegalLinks::useSettings(settings);  // as the start-up does once the settings are loaded

        test::FakeShell shell;
        QStringList log;
        shell.gaEvent = [&log](const QString &e) { log.append("ga:" + e); };
        shell.amplitudeEvent = [&log](const QString &e) { log.append("amp:" + e); };
        // Takes the place of the browser; returning true reports that the page was opened.
        MainHomeController home({.analytics = &shell}, [&log](const QUrl &url) {
            log.append("open:" + url.toString());
            return true;
        });
        QVERIFY(home.openRailLink(name));
        QCOMPARE(log, (QStringList{"ga:click_" + name, "amp:click_" + name, "open:" + address}));
        // The save that setSetting() starts has to finish, and the service has to go, while the
        // profile with the settings file still exists. cleanup() would come too late for that,
        // since the profile is a local here.
        settings->waitForSaves();
        ServiceContainer::instance().clear();
    }

    void unknownRailLinkDoesNothing()
    {
        test::FakeShell shell;
        int events = 0;
        shell.gaEvent = [&events](const QString &) { ++events; };
        bool opened = false;
        // This opener would report success, so the false result comes from the unknown name and
        // not from a browser that failed.
        MainHomeController home({.analytics = &shell}, [&opened](const QUrl &) { return opened = true; });
        QVERIFY(!home.openRailLink("myspace"));
        QCOMPARE(events, 0);
        QVERIFY(!opened);
    }

    void cloudCardOpensTheProjectList()
    {
        test::TestProfile profile;
        // Needed for the last check, which reads the current session's log file.
        LogManager::instance().initialize();
        ApiConfig::Roots roots;
        roots.cloudWebProd = QStringLiteral("http://127.0.0.1:1/");
        // The roots are process-wide, so the test puts the defaults back at its end.
        ApiConfig::setRoots(roots);
        test::FakeShell shell;
        QStringList events;
        shell.amplitudeEvent = [&events](const QString &e) { events.append(e); };
        QStringList opened;
        bool opens = true;
        // Both variables are captured by reference, so the test can make the opener fail later
        // without building a new controller.
        MainHomeController home({.analytics = &shell}, [&opened, &opens](const QUrl &url) {
            opened.append(url.toString());
            return opens;
        });
        QVERIFY(home.openCloudFromRail());
        // The root was given with a trailing slash, which must not turn into a double one.
        QCOMPARE(opened, QStringList{"http://127.0.0.1:1/projects?from=studio"});
        QCOMPARE(events, QStringList{"rail_try_cloud_clicked"});

        // A browser that cannot be started leaves a log line, nothing else.
        opens = false;
        QVERIFY(!home.openCloudFromRail());
        // Polled, since the line may reach the file after the call returns. A file that cannot be
        // read yet counts as empty text and is tried again.
        QTRY_VERIFY(LogManager::readLogFile(LogManager::instance().currentSessionFile())
                        .value_or(QString())
                        .contains(QStringLiteral("[main_screen] 클라우드 열기 실패: ")));
        ApiConfig::setRoots({});
    }

    void screenStartAndNewProject()
    {
        auto &services = ServiceContainer::instance();
        auto *guard = services.emplace<WindowCloseGuard>(nullptr);
        test::FakeShell shell;
        QStringList sent;
        shell.gaEvent = [&sent](const QString &e) { sent.append("ga:" + e); };
        shell.amplitudeEvent = [&sent](const QString &e) { sent.append("amp:" + e); };
        Navigator navigator;
        navigator.setScreenViewSink([&sent](const QString &) { sent.append("screen view"); });
        MainHomeController home({.analytics = &shell, .navigator = &navigator, .closeGuard = guard}, [](const QUrl &) { return true; });
        QCOMPARE(home.tabIndex(), 0);
        // Building the controller does not touch the guard; closing is held back from
        // screenStarted() on.
        QVERIFY(!guard->isPreventClose());
        home.screenStarted();
        QVERIFY(guard->isPreventClose());
        home.createNewProjectPressed();
        // The screen view is reported before the opening event, and a new project goes to Google
        // Analytics before Amplitude.
        QCOMPARE(sent, (QStringList{"screen view", "amp:main_screen_open", "ga:create_new_project",
                                    "amp:create_new_project_on_main"}));
    }

    // The route registers the screen's controllers, keeps those already there and removes its own
    // on close; the project session outlives the screen.
    void mainScreenRouteControllers()
    {
        test::TestProfile profile;
        auto &services = ServiceContainer::instance();
        // Registered before the screen opens, so the route finds a session that is not its own to
        // remove.
        auto *session = services.emplace<ProjectController>(testCommands());
        const QVariantMap first = openMainScreen(services);
        auto *home = services.find<MainHomeController>();
        QVERIFY(home);
        QVERIFY(services.find<ProjectDatabaseController>());
        QCOMPARE(first.value("homeController").value<MainHomeController *>(), home);
        QVERIFY(first.value("libraryController").value<MainMyProjectController *>());
        // Marks this controller: a new one starts at tab 0, so finding tab 1 after the second
        // opening shows that it was kept.
        home->setTabIndex(1);

        const QVariantMap second = openMainScreen(services);
        QCOMPARE(second.value("homeController").value<MainHomeController *>(), home);
        QCOMPARE(home->tabIndex(), 1);
        QCOMPARE(services.find<ProjectController>(), session);

        // A QPointer turns null when its object is deleted, which lets the test look at the
        // controller's lifetime after the container has let go of it.
        const QPointer<MainHomeController> closing(home);
        closeMainScreen(services);
        QVERIFY(!services.find<MainHomeController>());
        QVERIFY(!services.find<MainMyProjectController>());
        QVERIFY(!services.find<ProjectDatabaseController>());
        QCOMPARE(services.find<ProjectController>(), session);
        QVERIFY(closing);  // the closing page may still read it
        // Deferred deletions wait for control to return to an event loop. Naming the event type
        // delivers them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!closing);
        // Tab 0 shows that opening again built a new controller and did not revive the closed one.
        QCOMPARE(openMainScreen(services).value("homeController").value<MainHomeController *>()->tabIndex(), 0);
        // Clears the services while the test's profile still exists, without waiting for
        // cleanup().
        services.clear();
    }
};

QTEST_MAIN(TstMainScreen)
#include "tst_main_screen.moc"
