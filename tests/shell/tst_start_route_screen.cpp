// The start of the studio in its window at 1280x720: "/" shows the installation screen or the
// splash screen, and the splash hands over to the login screen, under the menu bar.
#include "ui/dialog_util.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "ui/paced_incubation.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "shell_fakes.h"
#include "shell/platform_menu_controller.h"
#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"
#include "core/service_container.h"
#include "core/qml_screen.h"

#include "account/login_controller.h"

#include <QAccessible>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace zorv;

namespace {

class Gate : public QObject
{
    Q_OBJECT
public:
    bool open = false;
    void release()
    {
        open = true;
        emit released();
    }
signals:
    void released();
};

Gate &gate()
{
    static Gate g;
    return g;
}

QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// The saved session is checked only when the test lets it answer.
QCoro::Task<bool> signedOutWhenReleased()
{
    if (!gate().open)
        co_await qCoro(&gate(), &Gate::released);
    co_return false;
}

// The studio's start as the start-route tests run it: the basic tools present, the engine installed
// or not, a saved session that answers "signed out" once the test releases it, and the routes
// registered on a navigator in the container.
Navigator *startSignedOut(bool engineInstalled = true)
{
    auto &services = ServiceContainer::instance();
    auto *shell = test::FakeShell::installAs<EngineStatus, AccountSession>(services);
    shell->isInstallationCompletedAnswer = [] { return answer(true); };
    shell->isGsplatEngineInstalledAnswer = [engineInstalled] { return answer(engineInstalled); };
    shell->tryAutoLoginAnswer = [] { return signedOutWhenReleased(); };
    services.emplace<PlatformMenuController>(nullptr);
    auto *navigator = services.emplace<Navigator>();
    registerRoutes(*navigator, services);
    return navigator;
}

// The login screen says once in the session log that it is shown; the lines are counted on
// their way to the test's own output.
int loginScreenLogLines = 0;
QtMessageHandler testOutput = nullptr;

void countLoginScreenLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("LoginScreen initialized")))
        ++loginScreenLogLines;
    testOutput(type, context, message);
}

// How many of `within`'s items (itself included) the window's accessibility tree reaches.
int accessibleItemsWithin(QWindow *window, const QQuickItem *within)
{
    int found = 0;
    const std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        if (!node)
            return;
        auto *item = qobject_cast<QQuickItem *>(node->object());
        if (item && (item == within || within->isAncestorOf(item)))
            ++found;
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(window));
    return found;
}

} // namespace

class TstStartRouteScreen : public QObject
{
    Q_OBJECT

    test::TestProfile _profile;

private slots:
    void cleanup()
    {
        // The pages of the closed window go first, while their controllers still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DialogUtil::hideProgressDialog();
        studioDialogHost().setOverlayContext(nullptr);
        ServiceContainer::instance().clear();
    }

    void startRoute_data()
    {
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QString>("shown");  // objectName of the item "/" shows
        QTest::addRow("no engine: installation screen") << false << "engineBadge";
        QTest::addRow("engine installed: splash screen") << true << "splashScreen";
    }

    void startRoute()
    {
        QFETCH(bool, engine);
        QFETCH(QString, shown);
        // A page whose controller goes away before the page does reports errors from its bindings.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("TypeError|non-existent property")));
        auto *navigator = startSignedOut(engine);

        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        navigator->replaceAllNamed(QStringLiteral("/"));
        QTRY_VERIFY(screen.find(shown) && screen.find(shown)->isVisible());
        QVERIFY(screen.find(QStringLiteral("menuStrip"))->isVisible());
        if (!engine) {
            // A finished installation opens the start route over itself: the leaving page keeps
            // its controller until it is gone, and the new page checks anew.
            const QPointer<QQuickItem> leaving = screen.find(shown);
            QVERIFY(navigator->replaceAllNamed(QStringLiteral("/")));
            const auto current = [&] { return test::findItem(screen.root(), shown, /*visibleOnly=*/true); };
            QTRY_VERIFY(current() && current() != leaving);
            QTRY_VERIFY(!leaving);  // the leaving page and its controller go
            QCOMPARE(navigator->stackNames(), QStringList{QStringLiteral("/")});
            return;
        }

        QVERIFY2(test::clippedTexts(screen.root()).isEmpty(), qPrintable(test::clippedTexts(screen.root()).join('\n')));
        screen.grab(QStringLiteral("splash"));

        // No saved session: the splash screen gives way to the login screen, which cannot go back.
        gate().release();
        QTRY_COMPARE(navigator->currentRoute(), QStringLiteral("/login"));
        QCOMPARE(navigator->depth(), 1);
        QTRY_VERIFY(screen.find(QStringLiteral("loginScreen")));
        QTRY_VERIFY(!screen.find(QStringLiteral("splashScreen")));
        QQuickItem *card = screen.find(QStringLiteral("loginCard"));
        QVERIFY(card);
        QVERIFY2(test::clippedTexts(screen.root()).isEmpty(), qPrintable(test::clippedTexts(screen.root()).join('\n')));
        // The whole card fits under the menu bar without scrolling.
        const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QVERIFY2(box.top() >= screen.find(QStringLiteral("menuStrip"))->height() && box.bottom() <= 720,
                 qPrintable(QStringLiteral("card from %1 to %2").arg(box.top()).arg(box.bottom())));
        screen.grab(QStringLiteral("login"));
    }

    // While the splash screen waits, the login screen it will hand over to is made and drawn once
    // beneath it: out of sight, out of reach of input, leaving the dialogs' place as it was, and
    // then out of the window altogether. When the splash hands over, that very page becomes the
    // login screen, with the route's own controller, and nothing is built again.
    void splashPreparesTheLoginScreenBeneathIt()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("TypeError|ReferenceError|non-existent property|Cannot")));
        auto &services = ServiceContainer::instance();
        auto *shell = test::FakeShell::installAs<EngineStatus, AccountSession>(services);
        shell->isInstallationCompletedAnswer = [] { return answer(true); };
        shell->isGsplatEngineInstalledAnswer = [] { return answer(true); };
        shell->tryAutoLoginAnswer = [] { return answer(false); };
        services.emplace<PlatformMenuController>(nullptr);
        auto *navigator = services.emplace<Navigator>();
        QStringList screenViews;
        navigator->setScreenViewSink([&screenViews](const QString &screen) { screenViews.append(screen); });
        registerRoutes(*navigator, services);

        loginScreenLogLines = 0;
        testOutput = qInstallMessageHandler(countLoginScreenLines);
        const auto logRestored = qScopeGuard([] { qInstallMessageHandler(testOutput); });
        // As with a screen reader running: the controls make themselves known to it.
        QAccessible::setActive(true);
        const auto readerGone = qScopeGuard([] { QAccessible::setActive(false); });

        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QQuickItem *overlay = studioDialogHost().overlayContext();
        QVERIFY(overlay);
        navigator->replaceAllNamed(QStringLiteral("/"));
        QTRY_VERIFY(screen.find(QStringLiteral("splashScreen")) && screen.find(QStringLiteral("splashScreen"))->isVisible());
        QVERIFY(accessibleItemsWithin(screen.view(), screen.find(QStringLiteral("splashScreen"))) > 0);
        // The preview belongs to the start page (it is made inside it, and may wait out of the
        // window): found through the page's objects, not the window's items.
        auto *startPage = screen.find(QStringLiteral("routeStack"))->property("currentItem").value<QQuickItem *>();
        QVERIFY(startPage);
        QQuickItem *beneath = screen.find(QStringLiteral("nextScreenPreview"));
        QVERIFY(beneath);
        // Found once made whole: it is made a few objects at a time.
        const auto findPreview = [startPage]() -> QQuickItem * {
            auto *made = startPage->findChild<QQuickItem *>(QStringLiteral("nextScreenPreviewPage"));
            return made && made->findChild<QQuickItem *>(QStringLiteral("loginCard")) ? made : nullptr;
        };
        // Assistive technology never meets the page before it is shown: met beneath the splash
        // screen, its controls could be read again once it had left the window, with no place on
        // screen, and a client keeps the interfaces it first reads of an object (the password
        // field then had no place for good). Looked at in every turn of the event loop while the
        // page is made and while it is drawn, each time within the splash screen's second.
        const auto unmetUntil = [&](const std::function<bool()> &done) {
            QElapsedTimer waited;
            waited.start();
            while (!done()) {
                QCOMPARE(accessibleItemsWithin(screen.view(), beneath), 0);
                if (auto *made = startPage->findChild<QQuickItem *>(QStringLiteral("nextScreenPreviewPage")))
                    QCOMPARE(accessibleItemsWithin(screen.view(), made), 0);
                QVERIFY2(waited.elapsed() < test::scaled(900),
                         qPrintable(QStringLiteral("the preview took longer than %1 ms").arg(test::scaled(900))));
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        };
        unmetUntil([&] { return findPreview() != nullptr; });
        if (QTest::currentTestFailed())
            return;
        QPointer<QQuickItem> preview = findPreview();
        QCOMPARE(navigator->currentRoute(), QStringLiteral("/"));
        QVERIFY(preview->findChild<QQuickItem *>(QStringLiteral("loginCard")));
        QVERIFY(!preview->isEnabled());
        QCOMPARE(studioDialogHost().overlayContext(), overlay);
        QVERIFY(!screen.find(QStringLiteral("loginScreen")));
        // Out of sight: where the card is, the window shows the splash screen's background.
        QQuickItem *card = preview->findChild<QQuickItem *>(QStringLiteral("loginCard"));
        const QPointF inCard = card->mapToScene(QPointF(8, card->height() / 2));
        const QImage shown = screen.view()->grabWindow();
        QCOMPARE(shown.pixelColor(inCard.toPoint() * shown.devicePixelRatio()).name(), QStringLiteral("#161616"));
        // Drawn once, it waits outside the window: a screen reader does not find a second form.
        unmetUntil([&] { return !preview || !preview->window(); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(preview);
        QCOMPARE(navigator->currentRoute(), QStringLiteral("/"));
        QCOMPARE(accessibleItemsWithin(screen.view(), preview), 0);
        QVERIFY(screen.find(QStringLiteral("splashScreen"))->isVisible());

        QTRY_COMPARE_WITH_TIMEOUT(navigator->currentRoute(), QStringLiteral("/login"), 3000);
        QTRY_VERIFY(screen.find(QStringLiteral("loginScreen")) && screen.find(QStringLiteral("loginScreen"))->isVisible());
        QCOMPARE(screen.find(QStringLiteral("loginScreen")), preview.data());
        QCOMPARE(preview->property("controller").value<QObject *>(), services.find<LoginController>());
        QVERIFY(preview->isEnabled());
        QCOMPARE(preview->size(), screen.find(QStringLiteral("routeStack"))->size());
        QCOMPARE(studioDialogHost().overlayContext(), preview.data());
        QQuickItem *email = screen.find(QStringLiteral("emailField"));
        QTRY_VERIFY(email->property("input").value<QQuickItem *>()->hasActiveFocus());
        QCOMPARE(screenViews, (QStringList{QStringLiteral("SplashScreen"), QStringLiteral("LoginScreen")}));
        QCOMPARE(loginScreenLogLines, 1);
        // The start page and the quiet controller go; the login screen stays and works.
        QTRY_VERIFY(!screen.find(QStringLiteral("splashScreen")));
        zorv::test::watchFor(50);
        QVERIFY(preview);
        QCOMPARE(preview->window(), screen.view());
        QVERIFY(screen.find(QStringLiteral("signInButton"))->isEnabled());
        screen.grab(QStringLiteral("login_made_ahead"));
        // It takes a click as one built at the hand-over would.
        QQuickItem *signUp = screen.find(QStringLiteral("signUpButton"));
        QTest::mouseClick(screen.view(), Qt::LeftButton, {},
                          signUp->mapToScene(QPointF(signUp->width() / 2, signUp->height() / 2)).toPoint());
        QTRY_VERIFY(screen.find(QStringLiteral("signUpPage")));
    }

    // The window's root draws the splash look at once and builds the root view after it; what the
    // navigator asked for meanwhile reaches the page stack as the pages it leaves, nothing lost,
    // and no page whose controller went away is ever built.
    void windowRootHoldsNavigationUntilTheRootViewExists_data()
    {
        QTest::addColumn<QStringList>("requests");  // "push:<route>", "replace:<route>", "all:<route>", "pop"
        QTest::addColumn<QStringList>("stack");     // objectNames of the pages left, bottom first
        QTest::addRow("the start route alone") << QStringList{"all:/"} << QStringList{"splashScreen"};
        QTest::addRow("a replaced page is never built")
            << QStringList{"push:/", "replace:/login"} << QStringList{"loginScreen"};
        QTest::addRow("a popped page is never built")
            << QStringList{"push:/login", "push:/", "pop"} << QStringList{"loginScreen"};
        QTest::addRow("pushes stay in order") << QStringList{"push:/login", "push:/"}
                                              << QStringList{"loginScreen", "splashScreen"};
        QTest::addRow("replacing everything drops what was held")
            << QStringList{"push:/login", "push:/login", "all:/"} << QStringList{"splashScreen"};
    }

    void windowRootHoldsNavigationUntilTheRootViewExists()
    {
        QFETCH(QStringList, requests);
        QFETCH(QStringList, stack);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("TypeError|ReferenceError|non-existent property|Cannot")));
        auto *navigator = startSignedOut();

        // As the host does: the window's root is set before the window shows, and the requests
        // come while the root view is still being made.
        test::ScreenHarness screen;
        screen.view()->setSource(qmlScreenUrl(u"shell/RootShell.qml"));
        QCOMPARE(screen.view()->status(), QQuickView::Ready);
        QVERIFY(screen.root()->property("content").value<QQuickItem *>() == nullptr);
        screen.view()->show();
        for (const QString &request : requests) {
            const QString route = request.section(QLatin1Char(':'), 1);
            if (request.startsWith(QLatin1String("push:")))
                QVERIFY(navigator->pushNamed(route));
            else if (request.startsWith(QLatin1String("replace:")))
                QVERIFY(navigator->replaceNamed(route));
            else if (request.startsWith(QLatin1String("all:")))
                QVERIFY(navigator->replaceAllNamed(route));
            else
                QVERIFY(navigator->pop());
        }
        // Drawn frames alone do not start the root view: start-up starts it after the first one.
        zorv::test::watchFor(50);
        QVERIFY(screen.root()->property("content").value<QQuickItem *>() == nullptr);
        QVERIFY(QMetaObject::invokeMethod(screen.root(), "buildRootView"));
        QTRY_VERIFY(screen.root()->property("content").value<QQuickItem *>() != nullptr);
        QQuickItem *routeStack = screen.find(QStringLiteral("routeStack"));
        QVERIFY(routeStack);
        QCOMPARE(routeStack->property("depth").toInt(), stack.size());
        QCOMPARE(navigator->depth(), stack.size());
        QTRY_VERIFY(test::findItem(routeStack, stack.last(), /*visibleOnly=*/true));
        // Once built, the root view follows the navigator by itself, once per request.
        QVERIFY(navigator->pushNamed(QStringLiteral("/login")));
        QCOMPARE(routeStack->property("depth").toInt(), stack.size() + 1);
    }

    // The root view is made outside the window: no frame ever shows it half made or before the
    // start route's page is on its stack (a frame asked for meanwhile would also make the UI
    // thread wait for the splash look's slow first frame). The menus behind the titles come once
    // the bar has been drawn.
    void rootViewEntersTheWindowComplete()
    {
        auto *navigator = startSignedOut();

        test::ScreenHarness screen;
        // As the studio makes it: in short slices, with frames between them.
        PacedIncubation::install(screen.view()->engine());
        screen.view()->setSource(qmlScreenUrl(u"shell/RootShell.qml"));
        QCOMPARE(screen.view()->status(), QQuickView::Ready);
        screen.view()->show();
        QVERIFY(navigator->replaceAllNamed(QStringLiteral("/")));
        // What each synchronised frame held of the root view: "none", or the stack's depth, with
        // "early" when the view was in the scene before it was complete.
        QStringList frames;
        connect(
            screen.view(), &QQuickWindow::beforeSynchronizing, this,
            [&] {
                QQuickItem *stack = test::findItem(screen.view()->contentItem(), QStringLiteral("routeStack"));
                const bool complete = screen.root()->property("content").value<QQuickItem *>() != nullptr;
                frames.append(!stack ? QStringLiteral("none")
                                     : (complete ? QString() : QStringLiteral("early ")) + QString::number(stack->property("depth").toInt()));
            },
            Qt::DirectConnection);
        // And between the slices it is made in, each a turn of the event loop. The menus are no
        // part of its making: at the first turn after it entered, its titles are there alone.
        QTimer turns;
        turns.setInterval(0);
        QString titlesAtEntry;
        connect(&turns, &QTimer::timeout, this, [&] {
            const bool complete = screen.root()->property("content").value<QQuickItem *>() != nullptr;
            if (!complete && test::findItem(screen.view()->contentItem(), QStringLiteral("routeStack")))
                frames.append(QStringLiteral("early turn"));
            if (complete && titlesAtEntry.isEmpty()) {
                QQuickItem *title = test::findItem(screen.view()->contentItem(), QStringLiteral("menuTitle_1"));
                titlesAtEntry = !title ? QStringLiteral("no title")
                                       : title->property("titleMenu").value<QObject *>() ? QStringLiteral("menu made")
                                                                                         : QStringLiteral("title alone");
            }
        });
        turns.start();
        QVERIFY(QMetaObject::invokeMethod(screen.root(), "buildRootView"));
        QTRY_VERIFY(screen.root()->property("content").value<QQuickItem *>() != nullptr);
        QTRY_VERIFY(!titlesAtEntry.isEmpty());
        turns.stop();
        QCOMPARE(titlesAtEntry, QStringLiteral("title alone"));
        QQuickItem *title = screen.find(QStringLiteral("menuTitle_1"));
        QVERIFY(title && title->isVisible());
        QTRY_VERIFY(screen.find(QStringLiteral("splashName")) && screen.find(QStringLiteral("splashName"))->isVisible());
        QTRY_VERIFY(frames.contains(QStringLiteral("1")));
        for (const QString &frame : std::as_const(frames))
            QVERIFY2(frame == QLatin1String("none") || frame == QLatin1String("1"), qPrintable(frames.join(u',')));

        QTRY_VERIFY(title->property("titleMenu").value<QObject *>() != nullptr);
        QCOMPARE(title->property("titleMenu").value<QObject *>()->objectName(), QStringLiteral("menu_1"));
        gate().release();
        QTRY_COMPARE(navigator->currentRoute(), QStringLiteral("/login"));
    }

    // The first frame is only the window's colour; the splash look that follows it puts the
    // product name where the splash screen puts it, under a strip as high as the menu strip, and
    // steps aside once the splash screen shows.
    void splashLookHandsOverInPlace()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("TypeError|ReferenceError|non-existent property")));
        auto *navigator = startSignedOut();

        test::ScreenHarness screen;
        screen.view()->setSource(qmlScreenUrl(u"shell/RootShell.qml"));
        QCOMPARE(screen.view()->status(), QQuickView::Ready);
        screen.view()->show();
        const auto sceneBox = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        QVERIFY(!test::findItem(screen.root(), QStringLiteral("splashLookName")));
        QVERIFY(!test::findItem(screen.root(), QStringLiteral("menuStripPlaceholder"), /*visibleOnly=*/true));
        screen.grab(QStringLiteral("first-frame"));
        QVERIFY(QMetaObject::invokeMethod(screen.root(), "buildRootView"));
        QQuickItem *lookName = screen.find(QStringLiteral("splashLookName"));
        QVERIFY(lookName && lookName->isVisible());
        const QRectF firstBox = sceneBox(lookName);
        const qreal firstStrip = screen.find(QStringLiteral("menuStripPlaceholder"))->height();
        QVERIFY(firstStrip >= 40);
        screen.grab(QStringLiteral("splash-look"));
        navigator->replaceAllNamed(QStringLiteral("/"));

        QTRY_VERIFY(screen.find(QStringLiteral("splashName")) && screen.find(QStringLiteral("splashName"))->isVisible());
        // Layouts settle before the frame that shows them: wait for the strip's, then compare.
        QTRY_COMPARE(screen.find(QStringLiteral("menuStrip"))->height(), firstStrip);
        QRectF splashBox;
        const auto inPlace = [&] {
            splashBox = sceneBox(screen.find(QStringLiteral("splashName")));
            return qAbs(splashBox.x() - firstBox.x()) < 0.5 && qAbs(splashBox.y() - firstBox.y()) < 0.5
                && qAbs(splashBox.width() - firstBox.width()) < 0.5;
        };
        QTRY_VERIFY2(inPlace(),
                 qPrintable(QStringLiteral("first frame %1,%2 %3 wide; splash screen %4,%5 %6 wide")
                                .arg(firstBox.x()).arg(firstBox.y()).arg(firstBox.width())
                                .arg(splashBox.x()).arg(splashBox.y()).arg(splashBox.width())));
        QTRY_VERIFY(!test::findItem(screen.root(), QStringLiteral("splashLookName")));
        screen.grab(QStringLiteral("splash-after-hand-over"));

        // The look never comes back, not even when the start route checks again.
        gate().release();
        QTRY_COMPARE(navigator->currentRoute(), QStringLiteral("/login"));
        QVERIFY(navigator->replaceAllNamed(QStringLiteral("/")));
        zorv::test::watchFor(50);
        QVERIFY(!test::findItem(screen.root(), QStringLiteral("splashLookName")));
    }
};

QTEST_MAIN(TstStartRouteScreen)
#include "tst_start_route_screen.moc"
