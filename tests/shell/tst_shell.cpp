#include "test_profile.h"

#include "core/locale_helper.h"
#include "account/cloud_thumbnail_controller.h"
#include "core/preferences_store.h"
#include "core/translations.h"
#include "shell/app_menu.h"
#include "shell/app_startup.h"
#include "shell/cloud_account_wiring.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "shell_fakes.h"
#include "shell/start_route_controller.h"
#include "core/build_info.h"
#include "shell/platform_menu_controller.h"
#include "core/app_exit.h"
#include "core/service_container.h"

#include <QCloseEvent>
#include <QWindow>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace zorv;

Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// Replaces the controller's wait: it ignores the duration and finishes without suspending, so a
// test using it spends no time on the splash.
QCoro::Task<void> noDelay(std::chrono::milliseconds)
{
    co_return;
}

// Ignores the requested duration and holds the caller for about 20 ms of event loop time, long
// enough for a test to delete the controller in between.
QCoro::Task<void> shortDelay(std::chrono::milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20);
    // Suspends until the timeout. The timer is a local of the coroutine, so it lives in the
    // coroutine's frame and survives the suspension; it has to be running already, since QCoro
    // does not suspend on an inactive timer.
    co_await timer;
}

// A splash wait that ends when `gate` times out.
QCoro::Task<void> heldUntil(QTimer *gate)
{
    // Awaits the signal, not the timer itself: the gate is still stopped when the wait begins, and
    // awaiting a stopped timer would return at once.
    co_await qCoro(gate, &QTimer::timeout);
}

// Wraps a plain value in a task that is already complete, so the code under test gets its answer
// without a turn of the event loop.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// The quit routine's surroundings: a queue when set, a scripted answer to the question, and what
// the routine did.
class RecordingQuitHost : public QuitHost
{
public:
    // Unset means there is no queue at all, which is a different case from a queue whose view says
    // that nothing is running.
    std::optional<QuitQueueView> queueView;
    bool confirmAnswer = false;
    QString asked;  // the question's content; empty when nothing was asked
    bool stopped = false;
    bool exited = false;

    std::optional<QuitQueueView> queue() override { return queueView; }
    // An ordinary function, not a coroutine: the flag is set as soon as it is called, and the
    // caller gets a task that is already finished.
    QCoro::Task<void> stopQueueForQuit() override
    {
        stopped = true;
        return noDelay(std::chrono::milliseconds(0));
    }
    // Keeps only the content of the question and drops the other three strings. The scripted
    // answer comes back at once, so no dialog is shown.
    QCoro::Task<bool> confirmQuit(QString, QString content, QString, QString) override
    {
        asked = content;
        return answer(confirmAnswer);
    }
    void sendEvent(const QString &) override {}
    // Only notes the request, so the test process lives on to check it.
    void exit() override { exited = true; }
};

// The exception is stored in the task and comes out where the task is awaited, as with a request
// that fails after it was sent.
QCoro::Task<bool> failing()
{
    throw std::runtime_error("unreachable server");
    // Never reached, yet needed: the co_return is what makes this function a coroutine. Without it
    // the throw would leave the call itself and no task would exist.
    co_return false;
}

// Three outcomes in one type: true for answered, false for not answered, and an empty optional
// when the status is not known.
QCoro::Task<std::optional<bool>> survey(std::optional<bool> value)
{
    co_return value;
}

QCoro::Task<std::optional<bool>> surveyFailing()
{
    throw std::runtime_error("survey check failed");
    // As in failing(), this unreachable line turns the function into a coroutine, so the error
    // travels inside the task.
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> userId()
{
    co_return QStringLiteral("user-1");
}

QCoro::Task<void> nothing()
{
    co_return;
}

// Menu entries by id, for checking what is enabled.
QVariantMap menuEntry(const PlatformMenuController &menu, const QString &id)
{
    // Reads menus() anew on each call, then goes from each menu's "items" list to the item's "id",
    // so the result shows the menus as last built.
    for (const QVariant &m : menu.menus()) {
        for (const QVariant &item : m.toMap().value(QStringLiteral("items")).toList()) {
            if (item.toMap().value(QStringLiteral("id")).toString() == id)
                return item.toMap();
        }
    }
    // An unknown id gives an empty map, whose "enabled" reads as false just like a disabled
    // entry's. Only a check for true also proves that the id exists.
    return {};
}

} // namespace

// Each private slot is one test, and a slot named with _data fills the table that its namesake
// reads row by row through QFETCH. A failed check returns from the slot at once, so cleanup
// written as plain last lines runs only when the test passes.
class TstShell : public QObject
{
    Q_OBJECT

private slots:
    // A code is cut at a dash or an underscore and its first two parts are used as spelled:
    // "en-US-x" gives en and US, and "JA_jp" keeps its unusual case. A missing country stays
    // empty; only a wholly empty code falls back to en and US.
    void localeFromCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addRow("dash") << "ko-KR" << "ko" << "KR";
        QTest::addRow("underscore") << "ko_KR" << "ko" << "KR";
        QTest::addRow("language only") << "fr" << "fr" << "";
        QTest::addRow("extra parts ignored") << "en-US-x" << "en" << "US";
        QTest::addRow("no case change") << "JA_jp" << "JA" << "jp";
        QTest::addRow("empty is english") << "" << "en" << "US";
    }

    void localeFromCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QFETCH(QString, country);
        // The parentheses around the expected value keep the comma between its braces from
        // splitting the macro's arguments.
        QCOMPARE(getLocaleFromCode(code), (AppLocale{language, country}));
    }

    void webViewFolder()
    {
        // The first folder wins when it is given; when it is empty, the path is built from the
        // home folder through AppData/Local.
        QCOMPARE(webViewDataFolder("/local", "/home/u"), QStringLiteral("/local/DavaRezuva/WebView2"));
        QCOMPARE(webViewDataFolder("", "/home/u"), QStringLiteral("/home/u/AppData/Local/DavaRezuva/WebView2"));
    }

    // Only a full year-month-day date with two-digit month and day is accepted, after trimming the
    // spaces around it. It must also exist in the calendar: 29 February passes for 2024, 30
    // February does not for 2026. The rejected rows expect a null QDate.
    void definedBuildDate_data()
    {
        QTest::addColumn<QString>("constant");
        QTest::addColumn<QDate>("expected");
        QTest::addRow("plain") << "2026-03-14" << QDate(2026, 3, 14);
        QTest::addRow("spaces around") << "  2026-03-14 " << QDate(2026, 3, 14);
        QTest::addRow("30th of February") << "2026-02-30" << QDate();
        QTest::addRow("one-digit month") << "2026-3-14" << QDate();
        QTest::addRow("empty") << "" << QDate();
        QTest::addRow("leap day") << "2024-02-29" << QDate(2024, 2, 29);
    }

    void definedBuildDate()
    {
        QFETCH(QString, constant);
        QFETCH(QDate, expected);
        // value_or turns "no date" into a null QDate, so a single column can state both the
        // accepted and the rejected cases.
        QCOMPARE(BuildInfo::parseDefinedDate(constant).value_or(QDate()), expected);
    }

    void buildDateFromFiles()
    {
        QTemporaryDir dir;
        const QString older = dir.filePath("older");
        const QString newer = dir.filePath("newer");
        QVERIFY(test::writeFile(older, "a"));
        QVERIFY(test::writeFile(newer, "b"));
        QFile f(older);
        // Qt sets a file's times only through an open file, hence the open before each
        // setFileTime.
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The files are created moments apart, so their dates are set by hand. Noon keeps the time
        // far from midnight, where a small shift could change the day.
        QVERIFY(f.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(12, 0)), QFileDevice::FileModificationTime));
        f.close();
        QFile g(newer);
        QVERIFY(g.open(QIODevice::ReadWrite));
        QVERIFY(g.setFileTime(QDateTime(QDate(2021, 5, 6), QTime(12, 0)), QFileDevice::FileModificationTime));
        g.close();
        // The newest date wins whatever the order of the list, and a missing file is passed over:
        // of 2020-01-02, 2021-05-06 and no file, the result is 2021-05-06.
        QCOMPARE(BuildInfo::latestModifiedDate({older, newer, dir.filePath("missing")}), QDate(2021, 5, 6));
        // With no existing file in the list there is no date at all, not a default one.
        QVERIFY(!BuildInfo::latestModifiedDate({dir.filePath("missing")}));
    }

    // The session decides first: without one the route is the login, even though the survey counts
    // as answered. With one, only a definite "not answered" leads to the survey; an unknown status
    // or a failed check lets the user through.
    void splashRouting_data()
    {
        QTest::addColumn<int>("session");  // 0 signed out, 1 signed in, 2 restore fails
        QTest::addColumn<int>("surveyState");  // 0 unanswered, 1 answered, 2 unknown, 3 check fails
        QTest::addColumn<QString>("route");
        QTest::addRow("no saved session") << 0 << 1 << "/login";
        QTest::addRow("session restore fails") << 2 << 1 << "/login";
        QTest::addRow("survey not answered") << 1 << 0 << "/survey";
        QTest::addRow("signed in and answered") << 1 << 1 << "/new_project";
        QTest::addRow("survey status unknown lets through") << 1 << 2 << "/new_project";
        QTest::addRow("survey check throws lets through") << 1 << 3 << "/new_project";
    }

    void splashRouting()
    {
        QFETCH(int, session);
        QFETCH(int, surveyState);
        QFETCH(QString, route);
        test::FakeShell shell;
        QStringList events;
        QString analyticsUser;
        // Maps the row's number to an answer: 2 throws, 1 is true, and 0 is false. Only the chosen
        // branch is evaluated, so failing() is not started in the other rows.
        shell.tryAutoLoginAnswer = [session]() { return session == 2 ? failing() : answer(session == 1); };
        shell.backendUserIdAnswer = [] { return userId(); };
        shell.setAnalyticsUserId = [&analyticsUser](const QString &id) { analyticsUser = id; };
        shell.amplitudeEvent = [&events](const QString &name) { events.append(name); };
        shell.checkSurveyStatusAnswer = [surveyState]() {
            if (surveyState == 3)
                return surveyFailing();
            // State 2 becomes an empty optional; otherwise 1 gives true and 0 gives false. State 3
            // was handled above, because a failure is an exception and not a value.
            return survey(surveyState == 2 ? std::nullopt : std::optional<bool>(surveyState == 1));
        };
        shell.isInstallationCompletedAnswer = [] { return answer(true); };
        StartRouteController controller({.engine = &shell, .account = &shell, .surveys = &shell, .analytics = &shell}, noDelay);
        QCOMPARE(QCoro::waitFor(controller.decideAfterSplash()), route);
        // Only a restored session sets the analytics user and reports the opening of the app. The
        // other branch covers both the signed-out row and the row whose restore fails, so neither
        // may send an event.
        if (session == 1) {
            QCOMPARE(analyticsUser, QStringLiteral("user-1"));
            QCOMPARE(events, QStringList{"app_open"});
        } else {
            QVERIFY(events.isEmpty());
        }
    }

    // An engine check that throws must come back as "not installed" in the status map, without
    // hiding the result of the basic check beside it.
    void engineCheckNeverFails()
    {
        test::FakeShell shell;
        shell.isInstallationCompletedAnswer = [] { return answer(true); };
        shell.isGsplatEngineInstalledAnswer = [] { return failing(); };
        StartRouteController controller({.engine = &shell}, noDelay);
        const QVariantMap status = QCoro::waitFor(controller.checkInstallationStatus());
        QCOMPARE(status.value("gsplat").toBool(), false);
        QCOMPARE(status.value("basic").toBool(), true);

        // The same controller is asked again after the answer changed, so a result remembered from
        // the first call would fail here.
        shell.isGsplatEngineInstalledAnswer = [] { return answer(true); };
        QCOMPARE(QCoro::waitFor(controller.checkInstallationStatus()).value("gsplat").toBool(), true);
    }

    // The route shows its ring from the start; the check ends once, and the page's one binding
    // (splash or installation screen) must find the engine's answer already set when it ends.
    void engineCheckIsOneJob_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("engine installed") << true;
        QTest::newRow("engine check fails") << false;
    }

    void engineCheckIsOneJob()
    {
        QFETCH(bool, installed);
        test::FakeShell shell;
        shell.isInstallationCompletedAnswer = [] { return answer(true); };
        if (installed)
            shell.isGsplatEngineInstalledAnswer = [] { return answer(true); };
        else
            shell.isGsplatEngineInstalledAnswer = [] { return failing(); };
        StartRouteController controller({.engine = &shell}, noDelay);
        // The check counts as running from construction on, before startInstallationCheck() is
        // called, so the page shows its ring without a gap.
        QVERIFY(controller.check()->running());

        QList<bool> installedWhenEnded;
        QList<JobOutcome> outcomes;
        // Reads engineInstalled() inside the signal handler, so what is stored is the value a
        // binding would see at that very moment. One entry in the list also means that running
        // changed only once.
        connect(controller.check(), &JobState::runningChanged, this,
                [&] { installedWhenEnded.append(controller.engineInstalled()); });
        connect(controller.check(), &JobState::finished, this, [&](const JobOutcome &o) { outcomes.append(o); });
        controller.startInstallationCheck();
        // The second call comes while the first check may still be going and must not start
        // another one: a single outcome is expected below.
        controller.startInstallationCheck();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.check()->running(), 5000);
        QCOMPARE(outcomes.size(), 1);
        // A failing engine check still ends the job as ok: "not installed" is one of its answers,
        // not an error of the job.
        QVERIFY(outcomes.first().ok);
        QCOMPARE(installedWhenEnded, QList<bool>{installed});
        // The installation object exists only when the engine is missing; with the engine present
        // the pointer is null.
        QCOMPARE(controller.installation() == nullptr, installed);
    }

    // The session check runs during the splash's wait, not after it: the next screen is known (and
    // its preview made, where the route has one) while the splash still shows; the hand-over still
    // waits for the wait's end. A route closed meanwhile moves nothing.
    void splashCheckRunsBesideTheWait_data()
    {
        // The first two columns choose the session's answer and whether the controller is deleted
        // during the wait. The last says whether the next route has a preview page, which here
        // only the login has.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("closeDuringWait");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("preview");
        QTest::addRow("signed out: login with its preview") << false << false << "/login" << true;
        QTest::addRow("signed in: main screen, no preview") << true << false << "/new_project" << false;
        QTest::addRow("closed during the wait") << false << true << "/login" << true;
    }

    void splashCheckRunsBesideTheWait()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, closeDuringWait);
        QFETCH(QString, route);
        QFETCH(bool, preview);
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        int sessionAsked = 0;
        test::FakeShell shell;
        shell.tryAutoLoginAnswer = [&sessionAsked, signedIn] {
            ++sessionAsked;
            return answer(signedIn);
        };
        shell.backendUserIdAnswer = [] { return userId(); };
        shell.checkSurveyStatusAnswer = [] { return survey(true); };
        shell.isInstallationCompletedAnswer = [] { return answer(true); };
        QStringList previewsAsked;
        // The main screen's route needs the whole studio: that row only checks the answer.
        StartRouteServices start{.engine = &shell, .account = &shell, .surveys = &shell,
                                 .navigator = signedIn ? nullptr : navigator};
        // Stands for the maker of previews and logs each route it is asked for. A route without a
        // preview gets a default-made result, which the controller must pass on as an empty page
        // and a null controller.
        start.preview = [&previewsAsked](const QString &next, QObject *parent) {
            previewsAsked.append(next);
            StartRoutePreview made;
            if (next == QLatin1String("/login")) {
                made.page = QUrl(QStringLiteral("qrc:/preview.qml"));
                // The preview's controller belongs to the parent it is handed, so deleting that
                // parent frees it; the parent is checked below to be the start controller.
                made.controller = new QObject(parent);
            }
            return made;
        };
        // Stays stopped until the test starts it, so the splash's wait lasts as long as the checks
        // in between need.
        QTimer gate;
        gate.setSingleShot(true);
        // A QPointer, because the test deletes the controller itself and at different points
        // depending on the row.
        QPointer<StartRouteController> controller(
            new StartRouteController(start, [&gate](std::chrono::milliseconds) { return heldUntil(&gate); }));
        QSignalSpy finished(controller.data(), &StartRouteController::splashFinished);
        controller->startSplashCheck();

        // Reached while the gate is still closed, which shows that the session was asked during
        // the wait and not after it.
        QTRY_COMPARE_WITH_TIMEOUT(controller->nextRoute(), route, 2000);
        QCOMPARE(sessionAsked, 1);
        QCOMPARE(previewsAsked, QStringList{route});
        QCOMPARE(controller->nextPageController() != nullptr, preview);
        QCOMPARE(controller->nextPage().isEmpty(), !preview);
        if (preview) {
            QCOMPARE(controller->nextPageController()->parent(), controller.data());
            // The page made from it, once drawn, is what the route will show.
            QPointer<QObject> made = new QObject;
            // Hands over a finished page; the navigator must then give out the same object for
            // that page's address, so nothing is built twice.
            controller->offerNextPage(made);
            QCOMPARE(navigator->takePageMadeAhead(controller->nextPage()), made.data());
        }
        // Still waiting: the splash shows on.
        zorv::test::watchFor(50);
        // The next route has been known for 50 ms by now, yet neither the signal nor the navigator
        // may have moved before the wait ends.
        QCOMPARE(finished.count(), 0);
        QCOMPARE(navigator->depth(), 0);

        if (closeDuringWait) {
            // Deletes the controller first and ends the wait afterwards, so the waiting coroutine
            // resumes with its controller gone. It must then leave the navigator alone and not ask
            // for the session again.
            delete controller.data();
            gate.start(0);
            zorv::test::watchFor(50);
            QCOMPARE(navigator->depth(), 0);
            QCOMPARE(sessionAsked, 1);
        } else {
            gate.start(0);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 2000);
            QCOMPARE(finished.first().first().toString(), route);
            // The signed-in row was given no navigator, so its route can be checked only through
            // the signal's argument.
            if (!signedIn)
                QCOMPARE(navigator->currentRoute(), route);
            QCOMPARE(sessionAsked, 1);
            delete controller.data();
        }
        // Objects given to deleteLater() would otherwise wait for a later turn of the event loop.
        // They are flushed here so that they go while the services they may use still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        services.clear();
    }

    // The start route can close while its splash waits: the wait's end then neither asks for the
    // session nor moves the navigator.
    void splashCheckOfAClosedRouteDoesNothing()
    {
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        int sessionAsked = 0;
        test::FakeShell shell;
        shell.tryAutoLoginAnswer = [&sessionAsked] {
            ++sessionAsked;
            return answer(false);
        };
        // Made with new so that it can be deleted in the middle of its wait, which shortDelay
        // keeps open for about 20 ms.
        auto *controller = new StartRouteController({.account = &shell, .navigator = navigator}, shortDelay);
        controller->startSplashCheck();
        delete controller;
        // Watches for 60 ms, well past the 20 ms wait, so that its end falls inside the period
        // checked.
        zorv::test::watchFor(60);
        // Zero also requires that startSplashCheck() does not ask for the session before it
        // returns, since the controller is deleted right after that call.
        QCOMPARE(sessionAsked, 0);
        QCOMPARE(navigator->depth(), 0);
        services.clear();
    }

    // The splash screen's wait is its least time on screen: the real timer never ends it early,
    // however quickly the session check answers.
    void splashWaitsAtLeastItsSecond()
    {
        test::FakeShell shell;
        shell.tryAutoLoginAnswer = [] { return answer(false); };
        // No wait is passed in, so the controller uses its own real one, which is what this test
        // measures.
        StartRouteController controller({.account = &shell});
        QElapsedTimer shown;
        // Minus one means that the splash has not ended; zero could not serve, as it is a possible
        // elapsed time.
        qint64 shownFor = -1;
        QString route;
        connect(&controller, &StartRouteController::splashFinished, this, [&](const QString &next) {
            shownFor = shown.elapsed();
            route = next;
        });
        // The clock starts before the check does, so starting the check cannot make the measured
        // time shorter than the wait.
        shown.start();
        controller.startSplashCheck();
        QTRY_VERIFY_WITH_TIMEOUT(shownFor >= 0, 3000);
        QVERIFY2(shownFor >= 1000, qPrintable(QStringLiteral("%1 ms").arg(shownFor)));
        QCOMPARE(route, QStringLiteral("/login"));
    }

    // Closing a project depends on the menu's own open flag, not on the navigator's route:
    // "/project" is on the stack from the start, yet the entry stays disabled until
    // setProjectOpen(true).
    void closeProjectFollowsTheFlag()
    {
        auto &services = ServiceContainer::instance();
        test::FakeShell shell;
        shell.registerAs<ShellAnalytics, QueueGate>(services);
        QStringList events;
        shell.amplitudeEvent = [&events](const QString &name) { events.append(name); };
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        navigator->pushNamed("/new_project");
        navigator->pushNamed("/project");

        PlatformMenuController menu(nullptr);
        QCOMPARE(menuEntry(menu, "close_project").value("enabled").toBool(), false);
        QVERIFY(!menu.trigger("close_project"));
        menu.setProjectOpen(true);
        QCOMPARE(menuEntry(menu, "close_project").value("enabled").toBool(), true);
        // An accepted close does three things: it clears the flag, brings the navigator back to
        // "/new_project" and sends one event.
        QVERIFY(QCoro::waitFor(AppMenuActions::closeProject(&menu)));
        QCOMPARE(menu.isProjectOpen(), false);
        QCOMPARE(navigator->currentRoute(), QStringLiteral("/new_project"));
        QCOMPARE(events, QStringList{"menu_close_project"});

        // The queue may refuse leaving the project.
        shell.confirmLeaveProjectAnswer = [] { return answer(false); };
        menu.setProjectOpen(true);
        QVERIFY(!QCoro::waitFor(AppMenuActions::closeProject(&menu)));
        // After a refusal the flag must still be set, or the menu would offer no way to close the
        // project that is still open.
        QCOMPARE(menu.isProjectOpen(), true);
        services.remove<Navigator>();
        // The fake lives on this test's stack, so it has to leave the container before the
        // function returns; the container would otherwise keep pointing to a destroyed object.
        test::FakeShell::unregisterAll(services);
    }

    void entriesWithoutTheirServiceAreDisabled()
    {
        auto &services = ServiceContainer::instance();
        test::FakeShell shell;
        // AccountSession is left out here on purpose of the check: the logout entry must still be
        // listed, but disabled, while the settings entry stays usable.
        shell.registerAs<ShellAnalytics, QueueGate, CloudActions>(services);
        PlatformMenuController menu(nullptr);
        QCOMPARE(menuEntry(menu, "menu_logout").value("enabled").toBool(), false);
        QCOMPARE(menuEntry(menu, "menu_settings").value("enabled").toBool(), true);
        QCOMPARE(menu.menus().size(), 2);
        QCOMPARE(menu.menus().at(0).toMap().value("items").toList().size(), 7);
        QCOMPARE(menu.menus().at(1).toMap().value("items").toList().size(), 6);
        shell.registerAs<AccountSession>(services);
        // An account registered after the menus were built (sign-in at start-up) is seen when a
        // menu is about to show, without making the menus again.
        QSignalSpy rebuilt(&menu, &PlatformMenuController::menusChanged);
        // enabledItems() keeps its state from the last build or refresh, so the newly registered
        // account does not show until refreshStates() runs.
        QCOMPARE(menu.enabledItems().value("menu_logout").toBool(), false);
        menu.refreshStates();
        QCOMPARE(menu.enabledItems().value("menu_logout").toBool(), true);
        // A refresh changes the states only. Had it announced new menus, whatever shows them would
        // have to make them again.
        QCOMPARE(rebuilt.count(), 0);
        menu.setProjectOpen(true);  // any rebuild picks the account up
        QCOMPARE(menuEntry(menu, "menu_logout").value("enabled").toBool(), true);
        QCOMPARE(menu.enabledItems().value("close_project").toBool(), true);
        test::FakeShell::unregisterAll(services);
    }

    // Each of the three stores counts when its clearing ran, whether or not it held anything; the
    // download map counts only when it was there to remove.
    void clearCloudCacheCounts_data()
    {
        QTest::addColumn<bool>("mapStored");
        QTest::addColumn<bool>("thumbnailsRegistered");
        QTest::addColumn<bool>("thumbnailsHeld");
        QTest::addColumn<bool>("webCleared");
        QTest::addColumn<int>("count");
        QTest::addRow("everything held") << true << true << true << true << 3;
        // Worked out: the absent map adds 0, the empty but registered thumbnail store 1 and the
        // web view 1, so 2. The next row holds thumbnails and gives 2 as well, since stores count,
        // not their contents.
        QTest::addRow("no map, empty thumbnails, web view") << false << true << false << true << 2;
        QTest::addRow("no map, thumbnails held, web view") << false << true << true << true << 2;
        QTest::addRow("map, empty thumbnails, web view failed") << true << true << false << false << 2;
        QTest::addRow("no thumbnail controller") << false << false << false << true << 1;
        QTest::addRow("nothing at all") << false << false << false << false << 0;
    }

    void clearCloudCacheCounts()
    {
        QFETCH(bool, mapStored);
        QFETCH(bool, thumbnailsRegistered);
        QFETCH(bool, thumbnailsHeld);
        QFETCH(bool, webCleared);
        QFETCH(int, count);
        test::TestProfile profile;
        auto &services = ServiceContainer::instance();
        test::FakeShell shell;
        shell.registerAs<StudioActions>(services);
        registerCloudServices(services);
        // A failed check leaves the function early, so the removal sits in a scope guard. The
        // guard is declared after the fake and therefore runs before the fake is destroyed.
        auto cleanup = qScopeGuard([&services] {
            services.remove<CloudThumbnailController>();
            services.remove<CloudActions>();
            services.remove<StudioActions>();
        });
        shell.clearWebCacheAnswer = [webCleared] { return answer(webCleared); };
        // Rows share the preferences store, so the key is cleared first and only this row's
        // mapStored decides whether it exists.
        PreferencesStore::instance().remove(QStringLiteral("cloud_download_cache_v1"));
        if (mapStored)
            PreferencesStore::instance().setString(QStringLiteral("cloud_download_cache_v1"), QStringLiteral("{}"));
        // registerCloudServices() has already added the controller, so the row without one takes
        // it out again.
        if (!thumbnailsRegistered)
            services.remove<CloudThumbnailController>();
        else if (thumbnailsHeld)
            services.find<CloudThumbnailController>()->seedAll({{QStringLiteral("c1"), QStringLiteral("https://x/c1.png")}});

        PlatformMenuController menu(nullptr);
        QString message;
        connect(&menu, &PlatformMenuController::transientMessage, this, [&message](const QString &text, int) { message = text; });
        QCOMPARE(QCoro::waitFor(AppMenuActions::clearCloudCache(&menu)), count);
        QCOMPARE(message, Translations::text(QStringLiteral("menu_cloud_cache_cleared"),
                                             {{QStringLiteral("count"), QString::number(count)}}));
        // Holds in every row: whether or not the map was there and whether or not the web view was
        // cleared, no map may remain.
        QVERIFY(!PreferencesStore::instance().contains(QStringLiteral("cloud_download_cache_v1")));
        if (thumbnailsRegistered)
            QCOMPARE(services.find<CloudThumbnailController>()->size(), 0);
    }

    void cancelledSignOutSendsNothing()
    {
        auto &services = ServiceContainer::instance();
        test::FakeShell shell;
        shell.registerAll(services);
        QStringList events;
        bool signedOut = false;
        shell.amplitudeEvent = [&events](const QString &name) { events.append(name); };
        shell.gaEvent = [&events](const QString &name) { events.append("ga:" + name); };
        shell.confirmSignOutAnswer = [] { return answer(false); };
        // Not a coroutine, so the flag is set at the moment of the call and an already finished
        // task is returned.
        shell.signOutAction = [&signedOut]() -> QCoro::Task<void> {
            signedOut = true;
            return nothing();
        };
        PlatformMenuController menu(nullptr);
        QVERIFY(!QCoro::waitFor(AppMenuActions::logout()));
        // The events may be sent only after the user has agreed, so a cancelled question leaves no
        // trace in either analytics channel.
        QVERIFY(events.isEmpty());
        QVERIFY(!signedOut);

        shell.confirmSignOutAnswer = [] { return answer(true); };
        QVERIFY(QCoro::waitFor(AppMenuActions::logout()));
        // Both channels write to one list, which makes their relative order part of the check: the
        // "ga:" event comes first.
        QCOMPARE(events, (QStringList{"ga:logout", "menu_logout"}));
        QVERIFY(signedOut);
        test::FakeShell::unregisterAll(services);
    }

    // Steps start in the order they were added, and one that fails must not keep the later ones
    // from running.
    void startupRunsInOrderAndDoesNotWaitForDetachedSteps()
    {
        StartupSequence sequence;
        QStringList record;
        sequence.addPlain("first", [&record] { record.append("first"); });
        sequence.add(
            "beside",
            [&record]() -> QCoro::Task<void> {
                record.append("beside started");
                return nothing();
            },
            /*awaited=*/false);
        // This lambda holds no co_ keyword, so the exception leaves the call itself, before any
        // task exists. The sequence has to catch it there and not only when awaiting.
        sequence.add("throws", []() -> QCoro::Task<void> { throw std::runtime_error("broken service"); });
        sequence.addPlain("last", [&record] { record.append("last"); });
        test::TestProfile profile;
        QCoro::waitFor(sequence.run());
        QCOMPARE(record, (QStringList{"first", "beside started", "last"}));
        // names() lists every step added, including the one that threw, so it tells what was
        // planned and not what succeeded.
        QCOMPARE(sequence.names(), (QStringList{"first", "beside", "throws", "last"}));
    }

    // The question is asked only while a job is running. Its text follows the number waiting
    // behind that job: 0 uses the plain key, 1 the "_one" key and 2 the "_other" key. The idle row
    // has three queued and a "no" prepared, and still quits, which shows that nobody was asked.
    void quitRoutine_data()
    {
        QTest::addColumn<bool>("hasQueue");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("exits");
        QTest::addColumn<QString>("contentKey");
        QTest::addRow("no queue quits at once") << false << false << 0 << false << true << "";
        QTest::addRow("idle queue quits without asking") << true << false << 3 << false << true << "";
        QTest::addRow("running job, cancelled") << true << true << 2 << false << false << "quit_modeling_content_queued_other";
        QTest::addRow("running job, confirmed") << true << true << 0 << true << true << "quit_modeling_content";
        QTest::addRow("running job, one waiting") << true << true << 1 << true << true << "quit_modeling_content_queued_one";
    }

    void quitRoutine()
    {
        QFETCH(bool, hasQueue);
        QFETCH(bool, running);
        QFETCH(int, queued);
        QFETCH(bool, confirm);
        QFETCH(bool, exits);
        QFETCH(QString, contentKey);
        RecordingQuitHost host;
        if (hasQueue)
            host.queueView = QuitQueueView{running, "Garden", queued};
        host.confirmAnswer = confirm;
        QuitRoutine routine(host);
        QCOMPARE(QCoro::waitFor(routine.quitApp()), exits);
        QCOMPARE(host.exited, exits);
        // The queue is stopped whenever the app quits and a queue exists, even an idle one; a
        // cancelled quit must leave it running.
        QCOMPARE(host.stopped, exits && hasQueue);
        if (!contentKey.isEmpty()) {
            QCOMPARE(QuitRoutine::contentKey(queued), contentKey);
            // The question must name the running job, so that the user knows what would be lost.
            QVERIFY(host.asked.contains("Garden"));
        } else {
            QVERIFY(host.asked.isEmpty());
        }
    }

    void closeGuardRefusesOnlyWhilePrevented()
    {
        QWindow window;
        WindowCloseGuard guard(&window);
        int requests = 0;
        guard.setOnCloseRequested([&requests] { ++requests; });
        QCloseEvent first;
        // sendEvent() delivers before it returns, so the counter can be read on the next line
        // without running the event loop.
        QCoreApplication::sendEvent(&window, &first);
        QCOMPARE(requests, 0);
        guard.setPreventClose(true);
        QCloseEvent second;
        QCoreApplication::sendEvent(&window, &second);
        QCOMPARE(requests, 1);
        // A QCloseEvent starts out accepted, so finding it not accepted shows that the guard
        // refused the close and did not merely report it.
        QVERIFY(!second.isAccepted());
    }
};

// Supplies main(), which makes the application object and runs the slots in the order they are
// declared. The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(TstShell)
#include "tst_shell.moc"
