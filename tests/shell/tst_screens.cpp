#include "net/api_config.h"
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include "ui/dialog_util.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "shell/platform_menu_controller.h"
#include "settings/settings_service.h"
#include "screenshot.h"
#include "text_layout.h"
#include "core/translations.h"
#include "test_profile.h"
#include "core/service_container.h"
#include "core/qml_screen.h"

#include <QFontInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;

namespace {

// Share of pixels in `image` whose colour is close to `color`.
double shareOf(const QImage &image, QRgb color)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 hits = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (qAbs(qRed(line[x]) - qRed(color)) < 6 && qAbs(qGreen(line[x]) - qGreen(color)) < 6
                && qAbs(qBlue(line[x]) - qBlue(color)) < 6)
                ++hits;
        }
    }
    return double(hits) / (double(rgb.width()) * rgb.height());
}

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The shown item called `name` anywhere in the window, popups included.
QQuickItem *shown(test::ScreenHarness &screen, const QString &name)
{
    return test::findItem(screen.view()->contentItem(), name, /*visibleOnly=*/true);
}

// Whether `entry`'s background is drawn (a hover or press highlight).
bool looksHovered(QQuickItem *entry)
{
    auto *background = entry->property("background").value<QQuickItem *>();
    return background && background->property("color").value<QColor>().alpha() > 0;
}

} // namespace

class TstScreens : public QObject
{
    Q_OBJECT

    test::TestProfile _profile;

private slots:
    void cleanup()
    {
        DialogUtil::hideProgressDialog();
        studioDialogHost().setOverlayContext(nullptr);
        ServiceContainer::instance().clear();
    }

    void theStudioFontResolves()
    {
        test::ScreenHarness screen(QSize(100, 100));  // installs the studio's fonts
        const QString family = QFontInfo(QFont(QStringLiteral("Pretendard"))).family();
        QVERIFY2(family == QLatin1String("Pretendard") || family == QLatin1String("Inter"), qPrintable(family));
    }

    void rootViewShowsTheNavigatorsPagesInTheDarkTheme()
    {
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);

        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QCOMPARE(studioDialogHost().overlayContext(), screen.root());

        QVERIFY(navigator->pushNamed(QStringLiteral("/settings")));
        QQuickItem *stack = screen.find(QStringLiteral("routeStack"));
        QVERIFY(stack);
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        const QImage image = screen.grab(QStringLiteral("root_view"));
        QCOMPARE(image.size(), QSize(1280, 720) * screen.view()->devicePixelRatio());
        // Mostly the window background and the surfaces on it, none of it white.
        QVERIFY(shareOf(image, 0xFF161616) + shareOf(image, 0xFF1D1D1D) > 0.8);
        QVERIFY(shareOf(image, 0xFFFFFFFF) < 0.01);

        // A shared dialog over the root view.
        auto confirm = DialogUtil::showConfirmDialog(nullptr, QStringLiteral("dialog_modeling_in_progress_title"),
                                                     QStringLiteral("dialog_modeling_in_progress_body"),
                                                     QStringLiteral("cancel"), QStringLiteral("confirm"));
        QTRY_VERIFY(screen.find(QStringLiteral("dialogButton_confirm")));
        const QImage dialog = screen.grab(QStringLiteral("dialog_confirm"));
        QVERIFY(shareOf(dialog, 0xFF1D1D1D) < shareOf(image, 0xFF1D1D1D) + 0.2);
        QTest::keyClick(screen.view(), Qt::Key_Escape);
        QTRY_VERIFY(confirm.isReady());
    }

    void dialogGallery()
    {
        test::ScreenHarness screen(QSize(900, 560));
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/NotBuiltPage.qml"),
                             {{QStringLiteral("routeName"), QStringLiteral("/settings")}}),
                 qPrintable(screen.errors()));
        auto error = DialogUtil::showErrorDialog(screen.root(), QStringLiteral("The server could not be reached."));
        QTRY_VERIFY(screen.find(QStringLiteral("dialogButton_confirm")));
        screen.grab(QStringLiteral("dialog_error"));
        QTest::keyClick(screen.view(), Qt::Key_Escape);
        QTRY_VERIFY(error.isReady());

        auto failed = DialogUtil::showProcessingFailedDialog(screen.root(), {});
        QTRY_VERIFY(screen.find(QStringLiteral("dialogButton_open_log_folder")));
        screen.grab(QStringLiteral("dialog_processing_failed"));
        QTest::keyClick(screen.view(), Qt::Key_Escape);
        QTRY_VERIFY(failed.isReady());

        DialogUtil::showProgressDialog(screen.root(), QStringLiteral("Preparing the project..."));
        QTRY_VERIFY(screen.find(QStringLiteral("progressMessage")));
        QVERIFY(screen.waitForPopups());
        screen.grabNow(QStringLiteral("dialog_progress"));  // its indicator keeps turning
        DialogUtil::hideProgressDialog();
    }

    // Escape closes a menu under the pointer; the next click on its title opens it again, and a
    // click on the open menu's title closes it. A disabled entry under the pointer stays plain.
    void menusOpenAgainAfterEscape()
    {
        auto &services = ServiceContainer::instance();
        services.emplace<PlatformMenuController>(nullptr);
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QQuickItem *file = screen.find(QStringLiteral("menuTitle_0"));
        QVERIFY(file);
        const QString closeProject = QStringLiteral("menu_close_project");
        for (int round = 0; round < 3; ++round) {
            QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(file));
            QTRY_VERIFY2(shown(screen, closeProject), qPrintable(QStringLiteral("round %1").arg(round)));
            QTest::keyClick(screen.view(), Qt::Key_Escape);
            QTRY_VERIFY(!shown(screen, closeProject));
        }
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(file));
        QTRY_VERIFY(shown(screen, closeProject));
        QVERIFY(screen.waitForPopups());
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(file));
        QTRY_VERIFY(!shown(screen, closeProject));

        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(file));
        QTRY_VERIFY(shown(screen, closeProject));
        QVERIFY(screen.waitForPopups());  // past the opening transition
        // The menu moves its highlight over every entry under the pointer or the arrow keys.
        QQuickItem *disabled = shown(screen, closeProject);
        QVERIFY(!disabled->isEnabled());  // no project is open
        disabled->setProperty("highlighted", true);
        screen.grab(QStringLiteral("menu_file_disabled_highlighted"));
        QVERIFY(!looksHovered(disabled));
        QQuickItem *settings = shown(screen, QStringLiteral("menu_menu_settings"));
        QVERIFY(settings && settings->isEnabled());
        settings->setProperty("highlighted", true);
        QVERIFY(looksHovered(settings));
        QTest::keyClick(screen.view(), Qt::Key_Escape);
    }

    void aboutAndMenusInEachLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addRow("en") << QStringLiteral("en-US");
        QTest::addRow("ko") << QStringLiteral("ko-KR");
        QTest::addRow("ja") << QStringLiteral("ja-JP");
    }

    // About, opened from the menu bar's controller as the Help menu does, shows its logo, version
    // and licence links at full size; both menus list their entries in the model's order, every
    // text whole, also after the menus were made again for an open project.
    void aboutAndMenusInEachLanguage()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        const QString lang = QString::fromLatin1(QTest::currentDataTag());
        auto &services = ServiceContainer::instance();
        auto *menu = services.emplace<PlatformMenuController>(nullptr);
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));

        // Help, then About, with the pointer.
        QQuickItem *help = nullptr;
        QTRY_VERIFY((help = shown(screen, QStringLiteral("menuTitle_1"))) != nullptr);
        // The controller the menu bar draws (QML's singleton of the service).
        menu = help->parentItem()->property("controller").value<PlatformMenuController *>();
        QVERIFY(menu);
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(help));
        QQuickItem *aboutEntry = nullptr;
        QTRY_VERIFY((aboutEntry = shown(screen, QStringLiteral("menu_about_zorv_studio"))) != nullptr);
        QVERIFY(screen.waitForPopups());  // past the opening transition
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(aboutEntry));
        QTRY_VERIFY(shown(screen, QStringLiteral("aboutVersion")));
        QVERIFY(screen.waitForPopups());  // past the opening transition
        QQuickItem *content = shown(screen, QStringLiteral("aboutContent"));
        QVERIFY(content);
        QVERIFY2(content->width() > 300 && content->height() > 200,
                 qPrintable(QStringLiteral("%1 x %2").arg(content->width()).arg(content->height())));
        QQuickItem *version = shown(screen, QStringLiteral("aboutVersion"));
        QVERIFY(version->property("text").toString().contains(menu->aboutInfo().value("version").toString()));
        for (const char *name : {"aboutLogo", "aboutAppLicenseLink", "aboutOssLicenseLink"}) {
            QQuickItem *item = shown(screen, QString::fromLatin1(name));
            QVERIFY2(item && item->width() > 0 && item->height() > 0, name);
            const QRectF box = item->mapRectToScene(item->boundingRect());
            QVERIFY2(QRectF(QPointF(0, 0), screen.view()->size()).contains(box), name);
        }
        screen.grab(QStringLiteral("about_") + lang);
        QStringList clipped = test::clippedTexts(screen.view()->contentItem());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));
        QTest::keyClick(screen.view(), Qt::Key_Escape);
        QTRY_VERIFY(!shown(screen, QStringLiteral("aboutVersion")));

        for (const bool projectOpen : {false, true}) {
            menu->setProjectOpen(projectOpen);
            const QVariantList menus = menu->menus();
            for (int m = 0; m < menus.size(); ++m) {
                QQuickItem *title = nullptr;
                QTRY_VERIFY((title = shown(screen, QStringLiteral("menuTitle_%1").arg(m))) != nullptr);
                QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(title));
                const QVariantList items = menus.at(m).toMap().value("items").toList();
                const QString last = QStringLiteral("menu_") + items.last().toMap().value("id").toString();
                QTRY_VERIFY2(shown(screen, last), qPrintable(QStringLiteral("menu %1 with%2 a project")
                                                                 .arg(m).arg(projectOpen ? "" : "out")));
                QVERIFY(screen.settle());  // open, and its entries laid out
                qreal above = -1;
                for (const QVariant &entry : items) {
                    const QString id = entry.toMap().value("id").toString();
                    QQuickItem *item = shown(screen, QStringLiteral("menu_") + id);
                    QVERIFY2(item, qPrintable(id));
                    const qreal y = item->mapToScene(QPointF(0, 0)).y();
                    QVERIFY2(y > above, qPrintable(QStringLiteral("%1 is out of order").arg(id)));
                    above = y;
                    if (id == QLatin1String("close_project"))
                        QCOMPARE(item->isEnabled(), projectOpen);
                }
                screen.grab(QStringLiteral("menu_%1_%2%3").arg(lang).arg(m).arg(projectOpen ? "_project" : ""));
                clipped = test::clippedTexts(screen.view()->contentItem());
                QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));
                QTest::keyClick(screen.view(), Qt::Key_Escape);
                QTRY_VERIFY(!shown(screen, last));
            }
        }
        Translations::instance().setLocale(QStringLiteral("en-US"));
    }

    // The licence dialogs opened from About take the window's room, not About's, and scroll.
    void licenceDialogsFromAboutHaveTheirOwnSize()
    {
        test::ScreenHarness screen;
        QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\n"
                                 "Item { AboutDialog { id: about; info: ({ version: \"1.0\", build: \"1\" }) }\n"
                                 "       Timer { running: true; interval: 1; onTriggered: about.open() } }\n"),
                 qPrintable(screen.errors()));
        QTRY_VERIFY(shown(screen, QStringLiteral("aboutVersion")));
        QVERIFY(screen.waitForPopups());  // past the opening transition
        QQuickItem *about = shown(screen, QStringLiteral("aboutContent"));
        QVERIFY(about);
        const QRectF window(QPointF(0, 0), screen.view()->size());

        struct Case {
            const char *link;
            const char *content;
        };
        for (const Case &c : {Case{"aboutAppLicenseLink", "licenseScroll"}, Case{"aboutOssLicenseLink", "licenseList"}}) {
            QQuickItem *link = shown(screen, QString::fromLatin1(c.link));
            QVERIFY(link);
            QMetaObject::invokeMethod(link, "linkActivated", Q_ARG(QString, QStringLiteral("open")));
            QTRY_VERIFY(shown(screen, QString::fromLatin1(c.content)));
            QVERIFY(screen.waitForPopups());  // past the opening transition
            QQuickItem *content = shown(screen, QString::fromLatin1(c.content));
            const QRectF box = content->mapRectToScene(content->boundingRect());
            screen.grab(QStringLiteral("about_") + QString::fromLatin1(c.content));
            QVERIFY2(window.contains(box), qPrintable(QStringLiteral("%1 leaves the window").arg(c.content)));
            // Taller than About's own content area, which used to be its limit.
            QVERIFY2(box.height() > about->height(), qPrintable(QStringLiteral("%1: %2 <= %3").arg(c.content).arg(box.height()).arg(about->height())));
            // Everything shows, or what does not scrolls into view.
            QObject *flickable = content->property("contentItem").value<QObject *>();
            if (!flickable || !flickable->property("contentHeight").isValid())
                flickable = content;
            const double contentHeight = flickable->property("contentHeight").toDouble();
            QVERIFY(contentHeight > 0);
            QVERIFY2(contentHeight <= box.height() + 1 || flickable->property("interactive").toBool(),
                     qPrintable(QStringLiteral("%1 is cut").arg(c.content)));
            QTest::keyClick(screen.view(), Qt::Key_Escape);
            QTRY_VERIFY(!shown(screen, QString::fromLatin1(c.content)));
        }
    }

    void everyPageHasAWayBack_data()
    {
        QTest::addColumn<QString>("route");
        // The onboarding survey ("/survey") has no way back by design: it is answered once before
        // the main screen.
        for (const char *route : {"/project", "/cloud_project", "/new_survey", "/settings", "/log_manager",
                                  "/video_extractor"})
            QTest::addRow("%s", route) << QString::fromLatin1(route);
    }

    // Each page reachable above another offers a back control that returns to it, and switching
    // routes leaves no warning about page properties or released controllers.
    void everyPageHasAWayBack()
    {
        QFETCH(QString, route);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("non-existent property|of null|of undefined")));
        auto &services = ServiceContainer::instance();
        auto *settings = services.emplace<SettingsService>(SettingsLoader::defaultAssetPath(), _profile.path("settings.json"));
        settings->load();
        auto *menu = services.emplace<PlatformMenuController>(nullptr);
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        navigator->addRoute({QStringLiteral("/below"), {}, {}, {}});
        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QVERIFY(navigator->pushNamed(QStringLiteral("/below")));
        QTRY_VERIFY(screen.find(QStringLiteral("routeStack")));
        QVERIFY(!shown(screen, QStringLiteral("backButton")));  // nothing below the first page

        // The cloud page's origin: a closed loopback port, so the page fails to load without
        // leaving the machine and shows its error view.
        ApiConfig::Roots roots;
        roots.cloudWebProd = QStringLiteral("http://127.0.0.1:9");
        ApiConfig::setRoots(roots);
        // The work screen needs its project; the cloud project page takes none yet.
        QTemporaryDir projectDir;
        const QVariantMap arguments = route == QLatin1String("/project")
            ? QVariantMap{{"projectPath", projectDir.path()}, {"projectId", 1}, {"projectName", "Fountain"}}
            : QVariantMap{};
        QVERIFY(navigator->pushNamed(route, arguments));
        const bool project = route.endsWith(QLatin1String("project"));
        // The work screen marks the project open once its first frame is up.
        QTRY_COMPARE(menu->isProjectOpen(), project);
        if (project) {
            // File › Close project leads back too.
            QVERIFY(menu->trigger(QStringLiteral("close_project")));
            QTRY_COMPARE(navigator->currentRoute(), QStringLiteral("/below"));
            QVERIFY(!menu->isProjectOpen());
            QVERIFY(navigator->pushNamed(route, arguments));
            QTRY_VERIFY(menu->isProjectOpen());
        }
        QTRY_VERIFY(shown(screen, QStringLiteral("backButton")));
        screen.grab(QStringLiteral("way_back") + QString(route).replace(QLatin1Char('/'), QLatin1Char('_')));
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(shown(screen, QStringLiteral("backButton"))));
        QTRY_COMPARE(navigator->currentRoute(), QStringLiteral("/below"));
        QVERIFY(!menu->isProjectOpen());
        QTRY_VERIFY(!screen.find(QStringLiteral("routeStack"))->property("busy").toBool());  // the left page goes away
        settings->waitForSaves();
    }

    void stylePage()
    {
        test::ScreenHarness screen(QSize(1280, 720));
        const QUrl page = QUrl::fromLocalFile(test::sourceDir() + QStringLiteral("/tests/ui/style_page.qml"));
        QVERIFY2(screen.load(page), qPrintable(screen.errors()));
        const QImage image = screen.grabNow(QStringLiteral("style_page"));
        QVERIFY(shareOf(image, 0xFF161616) > 0.5);
        QVERIFY(shareOf(image, 0xFF0F8F65) > 0.0005);  // the accent shows
    }
};

int main(int argc, char **argv)
{
    // The cloud project page holds a web view; tests run as root, where Chromium needs its
    // sandbox off.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TstScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screens.moc"
