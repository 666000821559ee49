/*
 * Runs the settings and log manager pages inside the real root view and drives them by clicks and
 * signals. startShell() registers the navigator, routes, menu and settings in the
 * ServiceContainer, and must run before the view is loaded. The tests then open a page through the
 * menu or the navigator, wait for its items by object name, and compare what is shown with the
 * controllers and stored settings. Screenshots are taken along the way, and texts are checked for
 * clipping. The container, translations and log manager are shared by the whole process, so
 * cleanup() has to undo what a test leaves in the container and the translations.
 */
#include "settings/log_manager_controller.h"
#include "settings/settings_controller.h"
#include "ui/dialog_util.h"
#include "core/translations.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "core/log_manager.h"
#include "shell/platform_menu_controller.h"
#include "screenshot.h"
#include "settings/settings_service.h"
#include "settings/training_gpu_setting.h"
#include "system/command_service.h"
#include "test_profile.h"
#include "text_layout.h"
#include "core/service_container.h"
#include "system/tool_paths.h"
#include "core/qml_screen.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace zorv;

namespace {

// Puts the nvidia-smi stand-in into the profile's tools folder; ZORV_FAKE_GPUS says what it lists.
bool installGpuStandIn()
{
    return test::installToolStandIn(QStringLiteral("nvidia-smi/nvidia-smi"), QStringLiteral("nvidia-smi"));
}

} // namespace

// The settings and log manager pages in the root view, reached through the application menu.
class TstSettingsLogPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestProfile> _profile;
    CommandService _commands;  // the GPU rows list the nvidia-smi stand-in through it
    // Both pointers refer to services held by the container: startShell() sets them, and they must
    // not be used once cleanup() has cleared it.
    Navigator *_navigator = nullptr;
    SettingsService *_settings = nullptr;

    // Not part of init(), because a test may have to prepare the environment or the log files
    // first. The navigator comes before the routes that are registered on it, and the user's
    // settings file lies in the profile, so the test's changes stay there.
    void startShell()
    {
        auto &services = ServiceContainer::instance();
        _navigator = services.emplace<Navigator>();
        registerRoutes(*_navigator, services);
        services.emplace<PlatformMenuController>(nullptr);
        _settings = services.emplace<SettingsService>(SettingsLoader::defaultAssetPath(),
                                                      _profile->path(QStringLiteral("app_support/settings.json")));
        _settings->load();
    }

    // A failure here returns only from this helper, so the calling test runs on but is still
    // reported as failed.
    static void checkNoClippedText(test::ScreenHarness &screen)
    {
        const QStringList clipped = test::clippedTexts(screen.view()->contentItem());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(" | "))));
    }

private slots:
    void initTestCase()
    {
        // As the shell does at start-up: the rows QML makes list their GPUs through this runner.
        TrainingGpuSetting::useCommands(&_commands);
    }

    // The variable is removed first because it could be set in the environment the tests were
    // started from, and the row without GPUs relies on it being absent.
    void init()
    {
        _profile = std::make_unique<test::TestProfile>();
        qunsetenv("ZORV_FAKE_GPUS");
        QVERIFY(installGpuStandIn());
    }

    // Runs after the test's local view is gone. The dialog and the overlay context are dropped
    // before the services, and the locale is put back because the language test changes it for the
    // whole process and later tests expect English.
    void cleanup()
    {
        DialogUtil::hideProgressDialog();
        studioDialogHost().setOverlayContext(nullptr);
        ServiceContainer::instance().clear();
        Translations::instance().setLocale(QStringLiteral("en-US"));
        qunsetenv("ZORV_FAKE_GPUS");
        _profile.reset();
    }

    void settingsPage_data()
    {
        QTest::addColumn<QByteArray>("gpus");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("rowShown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("shownText");
        QTest::addRow("0_gpus") << QByteArray() << "auto" << false << false << "";
        // The stored "3" names no GPU that exists. The row shows the only one, GPU 0, and cannot
        // be changed because there is no choice. The memory is given in MB: 16376 / 1024 = 15.99,
        // shown as 16 GB.
        QTest::addRow("1_gpu") << QByteArray(R"([{"name":"NVIDIA RTX A4000","memory":16376}])") << "3" << true << false
                               << "GPU 0: NVIDIA RTX A4000 (16 GB)";
        // The stored index counts from 0, so "1" selects the second GPU, the RTX 4080.
        QTest::addRow("2_gpus") << QByteArray(R"([{"name":"NVIDIA GeForce RTX 4090","memory":24564},{"name":"NVIDIA GeForce RTX 4080","memory":16376}])")
                                << "1" << true << true << "GPU 1: NVIDIA GeForce RTX 4080 (16 GB)";
    }

    void settingsPage()
    {
        QFETCH(QByteArray, gpus);
        QFETCH(QString, stored);
        QFETCH(bool, rowShown);
        QFETCH(bool, enabled);
        QFETCH(QString, shownText);
        if (!gpus.isEmpty())
            qputenv("ZORV_FAKE_GPUS", gpus);
        startShell();
        _settings->setSetting(QStringLiteral("training_gpu"), Json(toStd(stored)));

        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QVERIFY(ServiceContainer::instance().find<PlatformMenuController>()->trigger(QStringLiteral("menu_settings")));
        QCOMPARE(_navigator->currentRoute(), QStringLiteral("/settings"));
        // The menu does not stack a second copy of the page it shows.
        QVERIFY(ServiceContainer::instance().find<PlatformMenuController>()->trigger(QStringLiteral("menu_settings")));
        // Two triggers of the same menu entry still leave a depth of 1.
        QCOMPARE(_navigator->depth(), 1);
        // QTRY macros keep the event loop running and look again until the item exists, because
        // the page is not necessarily built when trigger() returns.
        QTRY_VERIFY(screen.find(QStringLiteral("settingsCategory_training")));
        QVERIFY(screen.find(QStringLiteral("settingRow_language")));
        QVERIFY(!screen.find(QStringLiteral("settingRow_api_root_prod")));  // hidden items stay off the page
        // The general category does not depend on the GPUs, so one picture from a single row is
        // enough.
        if (QTest::currentDataTag() == QByteArrayLiteral("2_gpus"))
            screen.grab(QStringLiteral("settings_general"));

        auto *controller = ServiceContainer::instance().find<SettingsController>();
        QVERIFY(controller);
        controller->selectCategory(QStringLiteral("training"));
        QTRY_VERIFY(screen.find(QStringLiteral("trainingGpuRow")));
        QQuickItem *gpuRow = screen.find(QStringLiteral("settingRow_training_gpu"));
        QVERIFY(gpuRow);
        QQuickItem *dropdown = screen.find(QStringLiteral("trainingGpuDropdown"));
        QVERIFY(dropdown);
        if (rowShown) {
            QTRY_VERIFY(gpuRow->isVisible());
            QTRY_COMPARE(dropdown->property("displayText").toString(), shownText);
            QCOMPARE(dropdown->property("enabled").toBool(), enabled);
            // The description is visible only when there is a choice, so it follows the same flag
            // as the dropdown.
            QCOMPARE(screen.find(QStringLiteral("trainingGpuDesc"))->isVisible(), enabled);
        } else {
            // Once the GPU query has answered, the row shows nothing.
            QTRY_VERIFY(screen.find(QStringLiteral("trainingGpuRow"))->property("listed").toBool());
            QVERIFY(!gpuRow->isVisible());
        }
        QVERIFY(screen.find(QStringLiteral("settingToggle_live_preview"))->isVisible());
        // Matters most in the one-GPU row: GPU 0 is displayed while the stored "3" has to stay as
        // it is.
        QCOMPARE(_settings->getString(QStringLiteral("training_gpu")), stored);  // showing changes nothing
        // The row's tag is part of the picture's name, so the three rows do not overwrite one
        // another.
        const QImage image = screen.grab(QStringLiteral("settings_training_") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(!image.isNull());
        checkNoClippedText(screen);

        if (enabled) {
            // Choosing "auto" stores it.
            QMetaObject::invokeMethod(dropdown, "activated", Q_ARG(int, 0));
            QCOMPARE(_settings->getString(QStringLiteral("training_gpu")), QStringLiteral("auto"));
        }
    }

    void languageSwitchesLive()
    {
        startShell();
        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QVERIFY(_navigator->pushNamed(QStringLiteral("/settings")));
        QQuickItem *combo = nullptr;
        // The assignment inside the macro is repeated with each attempt, so combo holds the item
        // once it appears; the extra parentheses mark the assignment as intended.
        QTRY_VERIFY((combo = screen.find(QStringLiteral("settingDropdown_language"))));
        QQuickItem *title = screen.find(QStringLiteral("pageTitle"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("Settings"));

        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 0));  // 한국어
        QCOMPARE(Translations::instance().locale(), QStringLiteral("ko-KR"));
        // The page is not reopened: the title item found earlier has to change its own text.
        QTRY_COMPARE(title->property("text").toString(), Translations::text(QStringLiteral("menu_settings")));
        // Guards the comparison above, which would also hold if the Korean lookup gave back the
        // English word.
        QVERIFY(title->property("text").toString() != QLatin1String("Settings"));
        QCOMPARE(combo->property("displayText").toString(), QStringLiteral("한국어"));
        // Saving may still be under way when the dropdown already shows the new value, so the file
        // is read only after the wait.
        _settings->waitForSaves();
        QVERIFY(test::readFile(_settings->settingsPath()).contains("\"language\":\"ko-KR\""));
        screen.grab(QStringLiteral("settings_general_ko"));
        checkNoClippedText(screen);
    }

    void logManagerPage()
    {
        // The clock is fixed just for initialize(), so the session starts at a known time, and is
        // then released for the rest of the test.
        LogManager::instance().setClock([] { return QDateTime(QDate(2024, 6, 1), QTime(9, 0, 0)); });
        LogManager::instance().initialize();
        LogManager::instance().setClock({});
        const QString logs = LogManager::instance().logDirectory();
        // The sizes call for different units: 5300 / 1024 gives 5.2 KB and 1500000 / 1048576 gives
        // 1.4 MB.
        test::writeFile(logs + QStringLiteral("/20240530_101500_log.txt"), QByteArray(5300, 'a'));
        test::writeFile(logs + QStringLiteral("/20240531_183012_error.txt"), "Unhandled exception in the training engine\n");
        test::writeFile(logs + QStringLiteral("/20240529_080102_log.txt"), QByteArray(1500000, 'b'));
        // This name has no time stamp, so its place in the list depends on when the file was
        // written.
        test::writeFile(logs + QStringLiteral("/renamed_by_user_log.txt"), "kept\n");
        startShell();

        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QVERIFY(ServiceContainer::instance().find<PlatformMenuController>()->trigger(QStringLiteral("menu_manage_log")));
        QCOMPARE(_navigator->currentRoute(), QStringLiteral("/log_manager"));
        // Cards count from 0: four written files and the session log make five, so card 4 is the
        // last to wait for.
        QTRY_VERIFY(screen.find(QStringLiteral("logFileCard_4")));
        auto *controller = ServiceContainer::instance().find<LogManagerController>();
        QCOMPARE(controller->fileCount(), 5);

        // Tapping a card selects it and enables the selection's buttons.
        QQuickItem *exportButton = screen.find(QStringLiteral("exportButton"));
        QVERIFY(!exportButton->isEnabled());
        QQuickItem *card = screen.find(QStringLiteral("logFileCard_1"));
        // The click goes to the window, so the card's centre is first converted from the card's
        // coordinates to the scene's.
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
        QTRY_COMPARE(controller->selectedCount(), 1);
        QVERIFY(exportButton->isEnabled());
        controller->copyContent(QStringLiteral("x"));  // shows the success bar
        screen.grab(QStringLiteral("log_manager"));
        checkNoClippedText(screen);

        // The viewer.
        int errorRow = -1;
        // The row is searched by its role instead of being assumed. If no error report is found,
        // errorRow stays -1, no card has that name, and the check on errorCard stops the test.
        for (int row = 0; row < controller->fileCount(); ++row) {
            if (controller->files()->index(row).data(LogFileListModel::IsErrorRole).toBool())
                errorRow = row;
        }
        QQuickItem *errorCard = screen.find(QStringLiteral("logFileCard_%1").arg(errorRow));
        QVERIFY(errorCard);
        // Searched inside this one card, because the name of the view button is not unique to a
        // row as the card's own name is.
        QQuickItem *view = test::findItem(errorCard, QStringLiteral("logFileView"));
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "clicked");
        QQuickItem *viewerText = nullptr;
        // Existing is not enough: the item may be there before the viewer is open, so it also has
        // to be visible.
        QTRY_VERIFY((viewerText = screen.find(QStringLiteral("logViewerText"))) && viewerText->isVisible());
        QTRY_VERIFY(viewerText->property("text").toString().startsWith(QStringLiteral("Unhandled exception")));
        screen.grab(QStringLiteral("log_manager_viewer"));
        QMetaObject::invokeMethod(screen.find(QStringLiteral("logViewerCopy")), "clicked");
        // The viewer counts as closed whether its background has been destroyed or merely hidden,
        // so both are accepted.
        QTRY_VERIFY(!screen.find(QStringLiteral("logViewerBackground")) || !screen.find(QStringLiteral("logViewerBackground"))->isVisible());
        QCOMPARE(controller->barText(), Translations::text(QStringLiteral("log_manager_content_copied")));

        // Deleting everything through the confirmation dialog leaves the empty page.
        QMetaObject::invokeMethod(screen.find(QStringLiteral("deleteAllButton")), "clicked");
        QQuickItem *confirm = nullptr;
        // The dialog appears only after the click has been handled, so its button is awaited with
        // the same repeated assignment as above.
        QTRY_VERIFY((confirm = screen.find(QStringLiteral("dialogButton_confirm"))));
        screen.grab(QStringLiteral("log_manager_confirm_delete_all"));
        QMetaObject::invokeMethod(confirm, "clicked");
        // The count falls to 0 only if the session log goes too, not just the four files written
        // by the test.
        QTRY_COMPARE(controller->fileCount(), 0);
        QCOMPARE(controller->barText(), Translations::text(QStringLiteral("log_manager_deleted_all")));
        QTRY_VERIFY(screen.find(QStringLiteral("logsEmpty"))->isVisible());
        // An empty list counts as entirely selected, so the button carries the deselect label even
        // though there is nothing to deselect.
        QCOMPARE(screen.find(QStringLiteral("selectAllButton"))->property("text").toString(), QStringLiteral("command_bar.deselect_all"));
        QVERIFY(!screen.find(QStringLiteral("deleteAllButton"))->isEnabled());
        screen.grab(QStringLiteral("log_manager_empty"));
    }
};

QTEST_MAIN(TstSettingsLogPages)
#include "tst_settings_log_pages.moc"
