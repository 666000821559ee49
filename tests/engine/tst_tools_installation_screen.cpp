// The first-run tools wizard on its screen, with the micromamba stand-in doing the environment
// steps for real: the licence and tools gates, going back, the four steps with the switched-off
// environment check and with real creation, failures that let the later steps run, the
// install-checker file, the buttons during and after a run, cancel. Saves grabs of the pages.
#include "screenshot.h"
#include "test_profile.h"

#include "engine/tools_installation_controller.h"
#include "core/translations.h"
#include "engine/installation_manager.h"
#include "engine/mamba_env_service.h"
#include "core/json.h"
#include "core/navigator.h"
#include "core/service_container.h"
#include "core/platform_paths.h"
#include "system/command_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

QString standIn()
{
    return qEnvironmentVariable("ZORV_TOOLS_DIR") + u"/micromamba/micromamba"_s;
}

// What the controller's callbacks report during one test. init() replaces the whole struct, so the
// counts start at zero for each data row.
struct Recorded {
    QStringList ga;         // "name" or "name where_step=N"
    QStringList amplitude;
    int screenViews = 0;
    int exits = 0;
    int completions = 0;
};

// Flattens an event into one comparable string. QVariantMap iterates in key order, so the result
// doesn't depend on the order the parameters were inserted: cancel_install_exit with where_step 2
// gives "cancel_install_exit where_step=2".
QString describe(const QString &name, const QVariantMap &params)
{
    QString text = name;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        text += u" %1=%2"_s.arg(it.key(), it.value().toString());
    return text;
}

} // namespace

class TstToolsInstallationScreen : public QObject
{
    Q_OBJECT

private:
    // Rebuilt by init() for each row, so files written under the application support folder by one
    // run are not seen by the next.
    std::unique_ptr<TestProfile> _profile;
    CommandService _commands;  // the real runner
    std::unique_ptr<MambaEnvService> _mamba;
    ServiceContainer _services;
    Navigator _navigator;
    // Keeps raw pointers to _mamba and _navigator and a reference to _commands, so it has to be
    // destroyed before _mamba is reset.
    std::unique_ptr<ToolsInstallationController> _controller;
    std::unique_ptr<ScreenHarness> _harness;
    Recorded _recorded;
    // One {title, message} pair per alert, in the order raised. The entries are translation keys,
    // not translated text, so they compare the same in any language.
    QList<QStringList> _alerts;

    // An aggregate: installationRun() fills it by position as {envUpToDate, digest, asset}, so
    // reordering the fields would silently change or break that call. The defaults describe a run
    // that succeeds.
    struct Options {
        bool envUpToDate = true;
        QByteArray micromambaDigest;  // empty: the stand-in's own
        QString mainProcessorAsset = u":/assets/brush_app"_s;
    };

    bool open() { return open(Options()); }

    // Builds the service, the controller and the page in dependency order, with the outside
    // effects replaced by counters. Returns false when the page does not load; callers then print
    // the harness errors.
    bool open(const Options &options)
    {
        MambaEnvConfig config;
        config.micromambaSource = standIn();
        config.micromambaSha256 = options.micromambaDigest.isEmpty()
                                      ? QCryptographicHash::hash(readFile(standIn()), QCryptographicHash::Sha256).toHex()
                                      : options.micromambaDigest;
        config.channel = u"conda-forge"_s;
        config.envUpToDate = options.envUpToDate;
        _mamba = std::make_unique<MambaEnvService>(_commands, config);
        ToolsInstallationDependencies deps;
        deps.mamba = _mamba.get();
        deps.analytics.gaEvent = [this](const QString &name, const QVariantMap &params) {
            _recorded.ga << describe(name, params);
        };
        deps.analytics.amplitudeEvent = [this](const QString &name, const QVariantMap &params) {
            _recorded.amplitude << describe(name, params);
        };
        // The navigator outlives the controller, being a plain member, so the sink is simply set
        // again on each open(). Only the number of views is kept, not the screen name.
        _navigator.setScreenViewSink([this](const QString &) { ++_recorded.screenViews; });
        deps.navigator = &_navigator;
        deps.exit = [this] { ++_recorded.exits; };
        deps.mainProcessorAsset = options.mainProcessorAsset;
        // The completion callback is counted apart from deps.exit, which lets the tests tell
        // "start the studio" from "leave the studio".
        _controller = std::make_unique<ToolsInstallationController>(_commands, [this] { ++_recorded.completions; }, deps);
        // The sender is the new controller, so the connection disappears when cleanup() destroys
        // it and alerts are not recorded twice in later rows.
        connect(_controller.get(), &ToolsInstallationController::alertRequested, this,
                [this](const QString &title, const QString &message) { _alerts << QStringList{title, message}; });
        _harness = std::make_unique<ScreenHarness>();
        return _harness->load(ToolsInstallationController::pageUrl(),
                              {{u"controller"_s, QVariant::fromValue(_controller.get())}});
    }

    QQuickItem *item(const char *objectName) const { return _harness->find(QString::fromLatin1(objectName)); }

    // Emits the button's clicked signal directly, without a mouse event. That would also reach a
    // hidden or disabled button, so both states are checked first. A failed QVERIFY2 leaves only
    // this helper; the calling test is marked failed but runs on.
    void click(const char *objectName)
    {
        QQuickItem *button = item(objectName);
        QVERIFY2(button, objectName);
        QVERIFY2(button->isVisible() && button->isEnabled(), objectName);
        QMetaObject::invokeMethod(button, "clicked");
    }

    // Does by hand the two halves of a user's click: toggle() changes the checked state, and
    // toggled has to be emitted separately because Qt Quick Controls emit it only for interactive
    // changes. Without the second call the controller would not hear of the new state.
    void toggle(const char *objectName)
    {
        QQuickItem *box = item(objectName);
        QVERIFY2(box && box->isVisible(), objectName);
        QMetaObject::invokeMethod(box, "toggle");
        QMetaObject::invokeMethod(box, "toggled");
    }

    QString mainButtonText() const { return item("mainButton")->property("text").toString(); }

    // Empty parts are skipped, so the newline that ends the log does not produce an extra blank
    // entry.
    QStringList logLines() const { return _controller->logText().split(u'\n', Qt::SkipEmptyParts); }

    // The done flags in step order, one per step, ready to compare with the four-entry lists of
    // installationRun_data().
    QList<bool> doneSteps() const
    {
        QList<bool> done;
        for (const InstallationStep &step : _controller->steps()->steps())
            done << step.done;
        return done;
    }

private slots:
    void init()
    {
        _profile = std::make_unique<TestProfile>();
        _recorded = {};
        _alerts.clear();
    }

    // Tears down from the user to the used: the page refers to the controller, the controller to
    // the environment service, and the profile folder goes last, once nothing built on it is left.
    void cleanup()
    {
        _harness.reset();
        _controller.reset();
        _mamba.reset();
        _profile.reset();
    }

    void licenceAndToolsGates()
    {
        QVERIFY2(open(), qPrintable(_harness->errors()));
        QCOMPARE(_recorded.screenViews, 1);
        // Opening the screen is reported to Amplitude only. The comparison near the end of this
        // test therefore skips Amplitude's first entry before matching it with the GA list.
        QCOMPARE(_recorded.amplitude, QStringList{u"install_screen_open"_s});
        QVERIFY(!item("backButton")->isVisible());
        QCOMPARE(mainButtonText(), Translations::text(u"continue_button"_s));
        _harness->grab(u"tools_installation_licence"_s);

        // Without the licence box the wizard stays on the licence page.
        click("mainButton");
        QCOMPARE(_controller->page(), 0);
        // value(0) yields an empty list when no alert was raised, so a missing alert shows as a
        // failed comparison instead of an out-of-range access.
        QCOMPARE(_alerts.value(0), (QStringList{u"warning_license_title"_s, u"warning_license_message"_s}));

        toggle("licenceCheck");
        QVERIFY(_controller->licenceAccepted());
        click("mainButton");
        QCOMPARE(_controller->page(), 1);
        QVERIFY(item("backButton")->isVisible());
        click("mainButton");
        QCOMPARE(_controller->page(), 1);
        QCOMPARE(_alerts.value(1), (QStringList{u"warning_tools_title"_s, u"warning_tools_message"_s}));

        toggle("toolsCheck");
        click("mainButton");
        QCOMPARE(_controller->page(), 2);
        QCOMPARE(mainButtonText(), Translations::text(u"install_button"_s));

        // Back to the tools page and the box unticked: the way to the installation is closed again.
        click("backButton");
        QCOMPARE(_controller->page(), 1);
        toggle("toolsCheck");
        QVERIFY(!_controller->toolsAccepted());
        click("mainButton");
        QCOMPARE(_controller->page(), 1);
        // Three refusals in all: the licence page once and the tools page twice, the last one
        // after the box was unticked again.
        QCOMPARE(_alerts.size(), 3);
        // Only moves forward that succeed are reported. The three refused clicks and the step back
        // leave no event, so exactly two remain.
        QCOMPARE(_recorded.ga, (QStringList{u"go_to_agree_install_tool"_s, u"go_to_install_screen"_s}));
        QCOMPARE(_recorded.amplitude.mid(1), _recorded.ga);
        QCOMPARE(_recorded.exits, 0);
    }

    // Each row sets up one outcome: the up-to-date switch, the pinned digest, the environment that
    // should fail and the main processor's source, followed by the expected done flags, result and
    // log lines.
    void installationRun_data()
    {
        QTest::addColumn<bool>("envUpToDate");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<QString>("failEnv");
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QList<bool>>("done");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QStringList>("expectedLines");
        const QString asset = u":/assets/brush_app"_s;
        // Lines of the first step that the rows running or trying the environment steps share.
        // They appear even when the digest check fails, since that is reported after them.
        const QStringList common{u"📦 Setting up tool environment (micromamba)..."_s,
                                 u"📦 Granting script 2 execution permission"_s,
                                 u"✅ Script 2 execution permission granted!"_s};
        QTest::addRow("environments up to date (switched off)")
            << true << QByteArray() << QString() << asset << QList<bool>{true, true, true, true} << true
            << (common + QStringList{u"✅ Tool environment ready!"_s,
                                     u"✅ COLMAP/ffmpeg/exiftool already up to date — skipping"_s,
                                     u"✅ 360 panorama tools already up to date — skipping"_s});
        QTest::addRow("environments created")
            << false << QByteArray() << QString() << asset << QList<bool>{true, true, true, true} << true
            << (common + QStringList{u"📦 Installing 360 panorama tools (this download is large)..."_s,
                                     u"✅ Environment created (zorv, spec v2)"_s,
                                     u"✅ Environment created (zorv-py, spec v3)"_s});
        QTest::addRow("micromamba fails its digest; later steps still run")
            << true << QByteArray(64, 'b') << QString() << asset << QList<bool>{false, true, true, true} << false
            << (common + QStringList{u"❌ Failed to set up tool environment: the micromamba program does not match its pinned SHA-256 digest"_s,
                                     u"✅ 360 panorama tools already up to date — skipping"_s,
                                     u"❌ Installation did not complete. Please retry."_s});
        // The failure is asked for by environment name. "zorv" fails with exit code 1 while
        // "zorv-py" is still created, so the name must match in full and not as a prefix.
        QTest::addRow("tools environment fails")
            << false << QByteArray() << u"zorv"_s << asset << QList<bool>{true, false, true, true} << false
            << (common + QStringList{u"❌ Environment creation failed (zorv, exit code: 1)"_s,
                                     u"❌ COLMAP/ffmpeg/exiftool installation failed"_s,
                                     u"✅ Environment created (zorv-py, spec v3)"_s,
                                     u"❌ Installation did not complete. Please retry."_s});
        // The source path does not exist, so only the last flag is false. The log names the path
        // that could not be used.
        QTest::addRow("main processor cannot be placed")
            << true << QByteArray() << QString() << u"/nonexistent/brush_app"_s << QList<bool>{true, true, true, false}
            << false
            << QStringList{u"⚠️ Error during execution: the main processor is not available (/nonexistent/brush_app)"_s,
                           u"❌ Installation did not complete. Please retry."_s};
    }

    void installationRun()
    {
        QFETCH(bool, envUpToDate);
        QFETCH(QByteArray, digest);
        QFETCH(QString, failEnv);
        QFETCH(QString, asset);
        QFETCH(QList<bool>, done);
        QFETCH(bool, succeeded);
        QFETCH(QStringList, expectedLines);
        if (!failEnv.isEmpty())
            qputenv("ZORV_MICROMAMBA_FAIL", failEnv.toUtf8());
        // A failing QCOMPARE returns from the test at once; the guard still clears the variable,
        // which would otherwise make environment creation fail in later rows too.
        const auto unset = qScopeGuard([] { qunsetenv("ZORV_MICROMAMBA_FAIL"); });
        // A legacy program from an earlier release is cleared away by the last step.
        const QString legacy = PlatformPaths::applicationSupport() + u"/pre_processing"_s;
        QVERIFY(writeFile(legacy, "old"));

        QVERIFY2(open({envUpToDate, digest, asset}), qPrintable(_harness->errors()));
        const bool grabs = QTest::currentDataTag() == QLatin1String("environments created");
        toggle("licenceCheck");
        click("mainButton");
        toggle("toolsCheck");
        if (grabs)
            _harness->grab(u"tools_installation_tools"_s);
        click("mainButton");
        QCOMPARE(_controller->page(), 2);
        QVERIFY(!item("stepList")->isVisible());
        // The spy is attached before the click, so the end of the run is counted however quickly
        // it comes.
        QSignalSpy ended(_controller->job(), &JobState::finished);
        click("mainButton");

        // During the run: nothing to cancel, no way back, the main button busy.
        QVERIFY(_controller->job()->running());
        // No event loop runs between the click and these checks, so they see the state at the
        // start of the run, before any step can report back.
        QVERIFY(!item("cancelButton")->isEnabled());
        QVERIFY(!item("backButton")->isVisible());
        QVERIFY(!item("mainButton")->isEnabled());
        QCOMPARE(mainButtonText(), Translations::text(u"install_in_progress"_s));
        // Called on the controller because the button is disabled. The exit count staying at zero
        // shows that the controller refuses too, not just the page.
        _controller->cancel();
        QCOMPARE(_recorded.exits, 0);
        QVERIFY(item("stepList")->isVisible());
        if (grabs) {
            // Waits for the third step (index 2) to get a picture with some progress in it. The
            // second condition ends the wait if the run finishes first.
            QTRY_VERIFY_WITH_TIMEOUT(_controller->currentStep() >= 2 || !ended.isEmpty(), 60000);
            _harness->grab(u"tools_installation_running"_s);
        }

        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        QCOMPARE(ended.first().first().value<JobOutcome>().ok, succeeded);
        QVERIFY(!_controller->job()->running());
        QVERIFY(_controller->finished());
        QCOMPARE(doneSteps(), done);
        // Steps count from zero, so 3 is the last of four. It is reached in the failing rows as
        // well, because a failed step does not stop the run.
        QCOMPARE(_controller->currentStep(), 3);
        const QStringList lines = logLines();
        // Checks presence only; the order of the lines and additional lines in the log are left
        // open. A miss prints the whole log.
        for (const QString &line : expectedLines)
            QVERIFY2(lines.contains(line), qPrintable(u"missing \"%1\" in:\n%2"_s.arg(line, lines.join(u'\n'))));
        QVERIFY(_controller->logText().endsWith(u'\n'));
        const QStringList alert = succeeded ? QStringList{u"install_complete_title"_s, u"install_complete_message"_s}
                                            : QStringList{u"install_failed_title"_s, u"install_failed_message"_s};
        QCOMPARE(_alerts.last(), alert);
        // Finished either way: the main button now starts the studio.
        QCOMPARE(mainButtonText(), Translations::text(u"install_title"_s));
        QVERIFY(!item("backButton")->isVisible());
        QVERIFY(item("cancelButton")->isEnabled());
        // Holds for every row, including the one where the main processor cannot be placed:
        // clearing the old program does not depend on the new one arriving.
        QVERIFY(!QFileInfo::exists(legacy));

        const QString checker = PlatformPaths::applicationSupport() + u"/install_checker.json"_s;
        // The record exists exactly when the whole run succeeded, so a partly failed installation
        // is not remembered as complete.
        QCOMPARE(QFileInfo::exists(checker), succeeded);
        if (succeeded) {
            const auto record = readJsonFile(checker);
            QVERIFY(record && record->is_object());
            QVERIFY(jsonBool(*record, "completed"));
            QCOMPARE(jsonString(*record, "version"), QCoreApplication::applicationVersion());
            QVERIFY(!jsonString(*record, "installedAt").isEmpty());
            QVERIFY(QFileInfo(PlatformPaths::applicationSupport() + u"/brush_app"_s).isExecutable());
        }
        if (grabs)
            _harness->grab(u"tools_installation_finished"_s);

        // Also done after a failed run: the button completes the wizard either way. mid(2) skips
        // the two page-change events recorded on the way to the installation page.
        click("mainButton");
        QCOMPARE(_recorded.completions, 1);
        QCOMPARE(_recorded.ga.mid(2), (QStringList{u"start_install"_s, u"start_zorv_studio"_s}));
    }

    void cancelEndsTheStudio_data()
    {
        QTest::addColumn<int>("page");
        QTest::addRow("licence page") << 0;
        QTest::addRow("tools page") << 1;
        QTest::addRow("installation page") << 2;
    }

    void cancelEndsTheStudio()
    {
        QFETCH(int, page);
        QVERIFY2(open(), qPrintable(_harness->errors()));
        // The pages can only be reached through their gates, so page 2 needs both blocks and page
        // 0 needs neither.
        if (page >= 1) {
            toggle("licenceCheck");
            click("mainButton");
        }
        if (page >= 2) {
            toggle("toolsCheck");
            click("mainButton");
        }
        QCOMPARE(_controller->page(), page);
        click("cancelButton");
        QCOMPARE(_recorded.exits, 1);
        // where_step is the zero-based page index: cancelling on the tools page reports
        // "where_step=1". The same text goes to Amplitude.
        QCOMPARE(_recorded.ga.last(), u"cancel_install_exit where_step=%1"_s.arg(page));
        QCOMPARE(_recorded.amplitude.last(), _recorded.ga.last());
    }

    // Runs without open(), so the controller and the page stay null; cleanup() copes because
    // resetting an empty unique_ptr does nothing.
    void markInstallationCompleteCreatesTheFolder()
    {
        const QString support = PlatformPaths::applicationSupport();
        // The profile's folder is removed first, so the call has to create it before it can write
        // its record.
        QVERIFY(QDir(support).removeRecursively());
        InstallationManager::markInstallationComplete();
        const auto record = readJsonFile(support + u"/install_checker.json"_s);
        QVERIFY(record && jsonBool(*record, "completed"));
        // The gate stays shut: nothing in the studio leads to the wizard.
        QVERIFY(InstallationManager::isInstallationCompleted());
        QVERIFY(MambaEnvService(_commands).isEnvUpToDate());
    }
};

QTEST_MAIN(TstToolsInstallationScreen)
#include "tst_tools_installation_screen.moc"
