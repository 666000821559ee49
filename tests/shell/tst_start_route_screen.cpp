// The start of the studio in its window at 1280x720: "/" shows the installation screen or the
// splash screen, and the splash hands over to the login screen, under the menu bar.
#include "ui/dialog_util.h"
#include "ui/dialog_host.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "shell/shell_hooks.h"
#include "shell/platform_menu_controller.h"
#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"
#include "core/service_container.h"
#include "core/qml_screen.h"

#include <QCoro/QCoroSignal>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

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
        DialogHost::instance().setOverlayContext(nullptr);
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
        auto &services = ServiceContainer::instance();
        auto *hooks = services.emplace<ShellHooks>();
        hooks->isInstallationCompleted = [] { return answer(true); };
        hooks->isGsplatEngineInstalled = [engine] { return answer(engine); };
        hooks->tryAutoLogin = [] { return signedOutWhenReleased(); };
        services.emplace<PlatformMenuController>();
        auto *navigator = services.emplace<Navigator>(services);
        registerRoutes(*navigator);

        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        navigator->replaceAllNamed(QStringLiteral("/"));
        QTRY_VERIFY(screen.find(shown) && screen.find(shown)->isVisible());
        QVERIFY(screen.find(QStringLiteral("menuStrip"))->isVisible());
        if (!engine) {
            // A finished installation opens the start route over itself: the leaving page keeps
            // its controller until it is gone, and the new page checks anew.
            QQuickItem *leaving = screen.find(shown);
            QVERIFY(navigator->replaceAllNamed(QStringLiteral("/")));
            const auto current = [&] { return test::findItem(screen.root(), shown, /*visibleOnly=*/true); };
            QTRY_VERIFY(current() && current() != leaving);
            QTest::qWait(100);  // the leaving page and its controller go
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
};

QTEST_MAIN(TstStartRouteScreen)
#include "tst_start_route_screen.moc"
