/*
 * Drives the real QML main screen, the workspace's app bar and the session-expired dialog, with
 * fake shell hooks and a loopback picture store behind them. The helpers at the top turn a
 * laid-out item tree into text describing its faults, so an empty string or a one-line list means
 * a pass and anything else becomes the failure message. The main screen and dialog tests go
 * through the process-wide service container, registered routes and navigator, which cleanup()
 * empties between runs. The app bar test builds its controller by hand and needs none of these.
 */
#include "shell/main_app_bar_controller.h"
#include "shell/main_home_controller.h"
#include "shell/app_startup.h"
#include "account/auth_repository.h"
#include "core/preferences_store.h"
#include "net/http_client.h"
#include "system/secret_store.h"
#include "download_store_fixture.h"
#include "core/translations.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "shell_fakes.h"
#include "engine/installation_manager.h"
#include "shell/platform_menu_controller.h"
#include "screenshot.h"
#include "account/auth_service.h"
#include "shell/account_services.h"
#include "settings/settings_service.h"
#include "test_profile.h"
#include "text_layout.h"
#include "core/app_exit.h"
#include "core/service_container.h"
#include "core/qml_screen.h"
#include "modeling/queue_notices.h"
#include "projects/main_my_project_controller.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <functional>

using namespace zorv;

namespace {

// The workspace's tools, counting the tutorials opened.
class TutorialTools : public MainAppBarController::ProjectTools
{
public:
    explicit TutorialTools(int *tutorials)
        : _tutorials(tutorials)
    {
    }
    // The keyboard and alignment tools do nothing because the tests click only the tutorial
    // button.
    void toggleKeyboardGuide() override {}
    void openAlignmentViewer() override {}
    void openTutorial() override { ++*_tutorials; }

private:
    // Not owned: the counter belongs to the test and must outlive the controller holding these
    // tools.
    int *_tutorials;
};

// Texts cut, outside the window or drawn over each other below `root`.
QString layoutProblems(QQuickItem *root)
{
    // Joins both lists with one finding per line, so empty means no problems and the text can go
    // straight into QVERIFY2.
    return (test::clippedTexts(root) + test::overlappingTexts(root)).join(QLatin1Char('\n'));
}

// A made-up sample picture: a gradient in one hue.
QByteArray samplePicture(int hue)
{
    QImage image(772, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 0, image.height());
    // fromHsv takes hues from 0 to 359, hence the modulo. The caller's hues run 20, 90, 160, 230,
    // 300; one more step would give 370, which wraps to 10 here and, with the 50 added, to 60
    // below.
    fill.setColorAt(0, QColor::fromHsv(hue % 360, 80, 220));
    fill.setColorAt(1, QColor::fromHsv((hue + 50) % 360, 150, 70));
    painter.fillRect(image.rect(), fill);
    // The painter has to finish before the image it paints on is read by save().
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// What's New card texts below `root` as "shown" or "under" `cover`: "shown" first when any card
// text shows at all, then one line for each text that `cover` hides a part of.
QStringList coveredCardTexts(QQuickItem *root, const QRectF &cover)
{
    QStringList lines;
    bool anyShown = false;
    // A std::function so the lambda can call itself through the captured reference. inCard is
    // passed by value, so entering a card marks its descendants but not its siblings.
    const std::function<void(QQuickItem *, bool)> walk = [&](QQuickItem *item, bool inCard) {
        // Item visibility in Qt Quick includes the parents', so a hidden item's whole subtree can
        // be skipped.
        if (!item || !item->isVisible())
            return;
        inCard = inCard || item->objectName().startsWith(QLatin1String("whatsNewCard_"));
        // Checks the class by name, as QQuickText is not part of Qt's public headers.
        if (inCard && item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
            const QRectF shown = test::shownRect(item);
            anyShown = anyShown || !shown.isEmpty();
            // Rectangles that only touch do not count, and an empty one never intersects. A text
            // spanning y 600 to 620 under a cover starting at 610, for example, is reported with a
            // hidden height of 10.
            if (shown.intersects(cover)) {
                const QRectF both = shown & cover;
                lines << QStringLiteral("under: \"%1\" (%2 x %3 px hidden)")
                             .arg(item->property("text").toString()).arg(both.width()).arg(both.height());
            }
        }
        for (QQuickItem *child : item->childItems())
            walk(child, inCard);
    };
    walk(root, false);
    // A hidden part needs a non-empty shown rectangle, so "shown" heads every non-empty result. An
    // empty list therefore means no card text was on screen at all.
    if (anyShown)
        lines.prepend(QStringLiteral("shown"));
    return lines;
}

void clickCentre(QQuickView *view, QQuickItem *item)
{
    // The mouse event goes to the view, so the item's own centre is first mapped to scene
    // coordinates.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace

class TstMainScreenUi : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, including those that failed
    // early, so no row inherits the dialog context or services of the one before.
    void cleanup()
    {
        studioDialogHost().setOverlayContext(nullptr);
        ServiceContainer::instance().clear();
    }

    // Qt Test pairs this with mainScreen() by name, and the column names must match the QFETCH
    // calls there. Two sizes by three languages give six rows, named like "ko-KR 1024x640".
    void mainScreen_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        // The window's start size, and the smallest the window can be made.
        for (const QSize size : {QSize(1280, 720), QSize(1024, 640)}) {
            for (const char *language : {"en-US", "ko-KR", "ja-JP"})
                QTest::addRow("%s %dx%d", language, size.width(), size.height()) << QString::fromLatin1(language) << size;
        }
    }

    // The main screen as the navigator shows it under the menu strip. At the smallest window both
    // tabs are checked whole: no text cut or drawn over another.
    void mainScreen()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Has to equal the second size in mainScreen_data(), or the full layout check of the
        // projects tab never runs.
        const bool smallest = size == QSize(1024, 640);
        test::TestProfile profile;
        // The library's sample pictures come from a loopback store.
        test::DownloadStoreFixture store(/*withEnginePackage=*/false);
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        int hue = 20;
        for (const char *picture : {"Halloween_1.jpeg", "Halloween_2.jpeg", "Halloween_3.jpeg", "sample_museum.jpeg",
                                    "sample_hangari.jpeg"}) {
            QVERIFY(store.put(QStringLiteral("zorv_windows_install/") + QLatin1String(picture), samplePicture(hue)));
            hue += 70;
        }
        auto &services = ServiceContainer::instance();
        auto *settings = services.emplace<SettingsService>(SettingsLoader::defaultAssetPath(), profile.path("settings.json"));
        settings->load();
        // The store root and language are set after load() and before any screen exists, so the
        // first picture request already goes to the loopback store.
        settings->setSetting(QString::fromLatin1(InstallationManager::kStoreRootSetting), Json(store.rootUrl().toStdString()));
        settings->setSetting(QStringLiteral("language"), Json(language.toStdString()));
        Translations::instance().setLocale(language);

        PreferencesStore preferences(profile.path("preferences.ini"));
        // The app bar's nickname is checked against this displayName further down.
        preferences.setString(QStringLiteral("user_profile_info"),
                              QStringLiteral("{\"displayName\":\"Mina Park\",\"email\":\"mina@zorv.studio\"}"));
        FileSecretStore secrets(profile.path("secrets.json"));
        AuthRepositoryImpl repository;
        HttpClient http;
        AuthServiceDependencies deps;
        // The service gets plain pointers to locals of this test, which is why it is removed from
        // the container before the test returns.
        deps.preferences = &preferences;
        deps.secrets = &secrets;
        deps.repository = &repository;
        deps.httpClient = &http;
        auto *auth = services.emplace<AuthService>(deps);

        auto *shell = test::FakeShell::installAs<ShellAnalytics, CloudActions>(services);
        services.put<AccountSession>(makeAccountSession(auth));
        QStringList events;
        // Hooked up before the screen loads, otherwise "main_screen_open" would be missed.
        shell->amplitudeEvent = [&events](const QString &name) { events.append(name); };
        int myPageOpened = 0;
        shell->showMyPageAction = [&myPageOpened] { ++myPageOpened; };
        auto *guard = services.emplace<WindowCloseGuard>(nullptr);
        services.emplace<PlatformMenuController>(nullptr);
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);

        test::ScreenHarness screen(size);
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QVERIFY(navigator->pushNamed(QStringLiteral("/new_project")));
        QTRY_VERIFY(screen.find(QStringLiteral("mainAppScreen")));
        QQuickItem *main = screen.find(QStringLiteral("mainAppScreen"));
        // Waits for the avatar's loading state to end so that the screenshots and layout checks
        // see the settled bar.
        QTRY_VERIFY(!screen.find(QStringLiteral("avatarLoading"))->isVisible());

        // The screen started: close prevention on, "main_screen_open", dialogs shown over it.
        QVERIFY(guard->isPreventClose());
        QVERIFY(events.contains(QStringLiteral("main_screen_open")));
        QCOMPARE(studioDialogHost().overlayContext(), main);

        QCOMPARE(screen.find(QStringLiteral("mainRail"))->width(), 252.0);
        QCOMPARE(screen.find(QStringLiteral("mainAppBar"))->height(), 84.0);
        QCOMPARE(screen.find(QStringLiteral("appBarNickname"))->property("text").toString(), QStringLiteral("Mina Park"));
        QVERIFY(screen.find(QStringLiteral("railHome"))->property("selected").toBool());
        QVERIFY(!screen.find(QStringLiteral("railMyProject"))->property("selected").toBool());
        QVERIFY(screen.find(QStringLiteral("homeTab"))->isVisible());
        // The workspace's tools are not on the main screen.
        QVERIFY(!screen.find(QStringLiteral("appBarCheckAlignment"))->isVisible());
        QVERIFY(!screen.find(QStringLiteral("appBarTutorial"))->isVisible());
        QVERIFY(!screen.find(QStringLiteral("appBarKeyboardToggle"))->isVisible());

        // Gives each row its own screenshot name: "ko-KR" at 1024x640 becomes "ko_smallest", at
        // 1280x720 just "ko".
        const QString suffix = language.left(2) + (smallest ? QStringLiteral("_smallest") : QString());
        screen.grab(QStringLiteral("main_screen_home_") + suffix);
        QString problems = layoutProblems(main);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // The queue's background hint takes room of its own: no What's New card text lies under it.
        QueueNotices::showBackgroundHintOnce({.preferences = &preferences, .host = &QueueNoticeHost::instance()});
        QQuickItem *bar = screen.find(QStringLiteral("queueNoticeBar"));
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible());
        // Visible is not enough: with an empty rectangle as cover nothing could intersect, and the
        // check below would pass without testing anything.
        QTRY_VERIFY(!test::shownRect(bar).isEmpty());
        screen.grab(QStringLiteral("main_screen_home_notice_") + suffix);
        const QStringList covered = coveredCardTexts(screen.find(QStringLiteral("homeTab")), test::shownRect(bar));
        // value(0) yields an empty string for an empty list, so a screen without card text fails
        // here instead of passing as uncovered.
        QVERIFY2(covered.value(0) == QLatin1String("shown"), "no What's New card text on screen");
        // Exactly one entry means only the "shown" marker; each further line names a hidden text
        // and goes into the failure message.
        QVERIFY2(covered.size() == 1, qPrintable(covered.join(u'\n')));
        QueueNoticeHost::instance().close();
        QTRY_VERIFY(!bar->isVisible());

        // The profile button opens the user's page.
        clickCentre(screen.view(), screen.find(QStringLiteral("appBarProfile")));
        QCOMPARE(myPageOpened, 1);

        // The my-projects tab: the highlight moves, the bar is the same bar.
        QQuickItem *nickname = screen.find(QStringLiteral("appBarNickname"));
        clickCentre(screen.view(), screen.find(QStringLiteral("railMyProject")));
        auto *home = services.find<MainHomeController>();
        QTRY_COMPARE(home->tabIndex(), 1);
        QVERIFY(screen.find(QStringLiteral("railMyProject"))->property("selected").toBool());
        QVERIFY(!screen.find(QStringLiteral("railHome"))->property("selected").toBool());
        QTRY_VERIFY(screen.find(QStringLiteral("projectGrid")));
        // Compares item pointers, not texts: switching tabs must keep the bar's items instead of
        // building new ones.
        QCOMPARE(screen.find(QStringLiteral("appBarNickname")), nickname);
        // The library's first load: its sample list and their pictures.
        if (auto *library = services.find<MainMyProjectController>())
            QTRY_VERIFY(!library->sampleListJob()->running());
        // Comes after the wait for the list job, since the pictures to wait for depend on that
        // list.
        QVERIFY(screen.waitForImages());
        screen.grab(QStringLiteral("main_screen_my_projects_") + suffix);
        // The whole screen is checked at the smallest size only; at the start size just the rail
        // and the app bar are.
        problems = smallest ? layoutProblems(main)
                            : layoutProblems(screen.find(QStringLiteral("mainRail")))
                                  + layoutProblems(screen.find(QStringLiteral("mainAppBar")));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        clickCentre(screen.view(), screen.find(QStringLiteral("railHome")));
        QTRY_COMPARE(home->tabIndex(), 0);
        // Lets pending writes reach the settings file while the temporary profile still exists.
        settings->waitForSaves();
        navigator->replaceAllNamed(QStringLiteral("/login"));
        // Checked without a retry, so leaving the main screen must drop its controller from the
        // container before replaceAllNamed() returns.
        QVERIFY(!services.find<MainHomeController>());
        // The session was made from the auth service, so it goes first; the service follows before
        // the locals it points to are destroyed.
        services.remove<AccountSession>();
        services.remove<AuthService>();
    }

    // The bar as the project workspace shows it: the tools follow the open project's session.
    void appBarInTheWorkspace()
    {
        test::FakeShell shell;
        QStringList sent;
        shell.amplitudeEvent = [&sent](const QString &name) { sent.append(name); };
        // Declared before the bar, as are the shell and the event list, so all three outlive it.
        // The screen comes after the bar and is destroyed first, while its controller still
        // exists.
        int tutorials = 0;
        MainAppBarController bar(/*isProjectScreen=*/true, [] {},
                                 [] { return parseJson("{\"nickname\":\"Jun Seo\"}"); }, [] { return std::nullopt; });
        bar.setAnalytics(shell.sink());
        bar.setProjectTools(std::make_unique<TutorialTools>(&tutorials));
        // The room beside the 252 px rail in a 1280 px window is 1028 px, and 84 px is the bar
        // height mainScreen() checks.
        test::ScreenHarness screen(QSize(1028, 84));
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/MainAppBarWidget.qml"),
                             {{QStringLiteral("controller"), QVariant::fromValue(&bar)}}),
                 qPrintable(screen.errors()));
        QCOMPARE(screen.find(QStringLiteral("appBarNickname"))->property("text").toString(), QStringLiteral("Jun Seo"));
        // Before any project state is set, the keyboard toggle stays hidden while the other two
        // tools already show.
        QVERIFY(!screen.find(QStringLiteral("appBarKeyboardToggle"))->isVisible());
        QVERIFY(screen.find(QStringLiteral("appBarCheckAlignment"))->isVisible());
        QVERIFY(screen.find(QStringLiteral("appBarTutorial"))->isVisible());

        bar.setProjectState(/*hasSelectedResult=*/true, /*keyboardGuideShown=*/true, 2);
        QTRY_VERIFY(screen.find(QStringLiteral("appBarKeyboardToggle"))->isVisible());
        screen.grab(QStringLiteral("app_bar_workspace"));
        const QString problems = layoutProblems(screen.root());
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        clickCentre(screen.view(), screen.find(QStringLiteral("appBarTutorial")));
        QCOMPARE(tutorials, 1);
        // The list has been collecting since setAnalytics(), so equality also rules out extra
        // events from loading the bar or changing its state.
        QCOMPARE(sent, QStringList{"click_tutorial"});
    }

    // The account session's expiry alert is the shared dialog over the current view.
    void sessionExpiredAlert()
    {
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        NavigatorSessionUi ui;
        // There is no live context until a presenter is set, even though a view is already loaded.
        QVERIFY(!ui.hasLiveContext());
        ui.setDialogPresenter(showSessionExpiredDialog);
        QVERIFY(ui.hasLiveContext());
        // Kept, not awaited: the result arrives only after the click below, so waiting here would
        // block the test.
        auto shown = ui.showSessionExpiredDialog();
        QTRY_VERIFY(screen.find(QStringLiteral("dialogButton_confirm")));
        screen.grab(QStringLiteral("session_expired"));
        clickCentre(screen.view(), screen.find(QStringLiteral("dialogButton_confirm")));
        QTRY_VERIFY(shown.isReady());
        // The task is already finished, so waitFor() just hands back its result, which is true
        // after confirming.
        QVERIFY(QCoro::waitFor(shown));
    }
};

// Creates the application object and runs the private slots as tests. The moc include is needed
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TstMainScreenUi)
#include "tst_main_screen_ui.moc"
