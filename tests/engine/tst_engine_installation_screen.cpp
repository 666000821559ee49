// The engine installation screen with its controller and a scripted installer: wording for a new
// install and for an update, the installing, failed, error and completed states, the detail line
// from the download amounts, the percentage rule and single-flight start. Saves grabs.
#include "download_store_fixture.h"
#include "screenshot.h"
#include "test_profile.h"

#include "engine/engine_installation_controller.h"
#include "core/translations.h"
#include "engine/installation_manager.h"
#include "core/navigator.h"
#include "core/log_manager.h"
#include "settings/settings_service.h"
#include "core/json.h"
#include "core/platform_paths.h"
#include "core/service_container.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <stdexcept>

using namespace zorv;
using namespace zorv::test;

namespace {

// The installer's script: reports a download, then waits for the test to release it.
class FakeInstall : public QObject
{
    Q_OBJECT

public:
    // How a released install ends: Success returns true, Failure reports a last status and returns
    // false, and Raise throws out of the coroutine.
    enum class End { Success, Failure, Raise };
    End end = End::Success;
    int calls = 0;
    EngineInstallStatus firstStatus{QStringLiteral("engine_progress_downloading_total"),
                                    QStringLiteral("Downloading: 5.0 MB / 10.0 MB"), 5 * 1048576, 10 * 1048576};

signals:
    void release();
};

// Runs at once up to the co_await, so the first status and the 0.3 have been reported before the
// call returns; tests check the screen right after a press because of this. The callbacks are
// taken by value, so they live in the coroutine's frame while it is suspended. `fake` is a plain
// pointer and must outlive the run.
QCoro::Task<bool> fakeInstall(FakeInstall *fake, EngineStatusCallback status, EngineProgressCallback progress)
{
    ++fake->calls;
    status(fake->firstStatus);
    progress(0.3);
    // A release emitted before this point is lost, and the install would then wait forever. Tests
    // must start the install first and emit afterwards.
    co_await qCoro(fake, &FakeInstall::release);
    // `end` is read only after the release, so a test may still set it once the screen is open.
    if (fake->end == FakeInstall::End::Raise)
        throw std::runtime_error("installer raised");
    if (fake->end == FakeInstall::End::Failure) {
        // No byte amounts come with this status. After it the tests expect the
        // engine_status_failed wording on the screen, not this text.
        status({QString(), QStringLiteral("❌ Installation failed: boom")});
        co_return false;
    }
    progress(1.0);
    co_return true;
}

// A task that has already finished when the caller gets it, for an installer that must not wait
// for anything.
QCoro::Task<bool> answerFalse()
{
    co_return false;
}

// Expected texts come from the same translations as the screen's, so the comparisons check which
// key and arguments are used and don't depend on the language.
QString translated(const char *key, const QVariantMap &args = {})
{
    return Translations::text(QString::fromLatin1(key), args);
}

} // namespace

// Drives the real page and controller while the installer is replaced by a script, except in the
// fresh profile test. A typical test calls open(), then press() to start, checks the installing
// state while the script is suspended, emits release() and waits for the end. Qt Test uses one
// object for all test functions and rows, so init() resets the recorded state and cleanup() drops
// the page and controller after each.
class TstEngineInstallationScreen : public QObject
{
    Q_OBJECT

private:
    FakeInstall _fake;
    int _completions = 0;
    QStringList _events;  // analytics, in order: "screen:<name>" for screen views, else the event
    std::unique_ptr<EngineInstallationController> _controller;
    std::unique_ptr<ScreenHarness> _harness;

    ServiceContainer _services;
    Navigator _navigator;

    // Events go to the same list as the navigator's screen views, so a test can check the order
    // across both. Their properties are dropped.
    Analytics recordingAnalytics()
    {
        Analytics analytics;
        analytics.amplitudeEvent = [this](const QString &name, const QVariantMap &) { _events << name; };
        return analytics;
    }

    // Builds the controller first, because the page receives it as a property on loading. The
    // installed version is captured by value, since the controller may ask for it after this call
    // has returned; std::nullopt stands for no installed engine.
    bool open(std::optional<QString> installedVersion)
    {
        _controller = std::make_unique<EngineInstallationController>(
            [this] { ++_completions; },
            [this](EngineStatusCallback status, EngineProgressCallback progress) {
                // The script is passed by address, so changes a test makes to `_fake` after
                // opening the screen still take effect.
                return fakeInstall(&_fake, std::move(status), std::move(progress));
            },
            [installedVersion] { return installedVersion; }, recordingAnalytics(), &_navigator);
        _harness = std::make_unique<ScreenHarness>();
        return _harness->load(EngineInstallationController::pageUrl(),
                              {{QStringLiteral("controller"), QVariant::fromValue(_controller.get())}});
    }

    QString text(const char *objectName) const
    {
        QQuickItem *item = _harness->find(QString::fromLatin1(objectName));
        // A missing item yields a marker with its name, so a comparison fails with a telling
        // message instead of matching an empty text.
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(objectName));
    }

    bool visible(const char *objectName) const
    {
        QQuickItem *item = _harness->find(QString::fromLatin1(objectName));
        // isVisible() also takes the parents into account, so an item inside a hidden parent
        // counts as hidden. A missing item counts as hidden too.
        return item && item->isVisible();
    }

    void press()
    {
        QQuickItem *button = _harness->find(QStringLiteral("engineActionButton"));
        QVERIFY(button);
        // Invoking the signal below would work on a disabled button as well, so the enabled state
        // has to be checked separately.
        QVERIFY(button->isEnabled());
        // Emits the signal directly, without mouse events, so neither the button's position nor
        // the window's focus matters. The handlers run before press() returns.
        QMetaObject::invokeMethod(button, "clicked");
    }

private slots:
    void init()
    {
        _fake.end = FakeInstall::End::Success;
        _fake.calls = 0;
        _completions = 0;
        _events.clear();
        // Set before a test opens the screen, so that the screen view made on loading is recorded.
        _navigator.setScreenViewSink([this](const QString &name) { _events << QStringLiteral("screen:") + name; });
    }

    void cleanup()
    {
        // The page holds a plain pointer to the controller, so the page has to go first.
        _harness.reset();
        _controller.reset();
    }

    void newInstallWording()
    {
        QVERIFY2(open(std::nullopt), qPrintable(_harness->errors()));
        QCOMPARE(text("engineSubtitle"), translated("engine_installing_subtitle"));
        QCOMPARE(text("engineVersionLine"), translated("engine_version_label", {{QStringLiteral("version"), QStringLiteral("1.2.0.3")}}));
        QVERIFY(!visible("engineUpdateNotice"));
        QCOMPARE(text("engineStatus"), translated("engine_status_ready_install"));
        QCOMPARE(text("engineActionLabel"), translated("engine_start_install"));
        QCOMPARE(text("enginePercent"), QStringLiteral("0%"));
        // Opening the screen records exactly these two entries. Later tests skip them with mid(2)
        // and look only at what the install adds.
        QCOMPARE(_events, QStringList({QStringLiteral("screen:ZorvEngineInstallationScreen"),
                                       QStringLiteral("zorv_engine_install_screen_open")}));
        _harness->grab(QStringLiteral("engine_installation_ready"));
    }

    // An engine folder without a marker reads as 1.1.1.0: the screen speaks of updating.
    void updateWording()
    {
        QVERIFY2(open(QStringLiteral("1.1.1.0")), qPrintable(_harness->errors()));
        // Polls while the event loop runs; the texts below are compared only once the controller
        // reports an update.
        QTRY_VERIFY(_controller->isUpdate());
        QCOMPARE(text("engineSubtitle"), translated("engine_new_version_available"));
        QCOMPARE(text("engineVersionLine"), translated("engine_version_update", {{QStringLiteral("from"), QStringLiteral("1.1.1.0")},
                                                                         {QStringLiteral("to"), QStringLiteral("1.2.0.3")}}));
        QVERIFY(visible("engineUpdateNotice"));
        QCOMPARE(text("engineStatus"), translated("engine_status_ready_update"));
        QCOMPARE(text("engineActionLabel"), translated("engine_start_update"));
        _harness->grab(QStringLiteral("engine_installation_update"));
    }

    void installThenContinue()
    {
        QVERIFY2(open(std::nullopt), qPrintable(_harness->errors()));
        press();
        // No waiting is needed here: the script has already run up to its suspension inside
        // press().
        QVERIFY(_controller->job()->running());
        QCOMPARE(text("engineStatus"), _fake.firstStatus.text);
        // The detail line comes from the byte counts, whatever language the status is in.
        QCOMPARE(text("engineDetail"), translated("engine_detail_downloaded_total", {{QStringLiteral("downloaded"), QStringLiteral("5.0")},
                                                                             {QStringLiteral("total"), QStringLiteral("10.0")}}));
        QVERIFY(visible("engineDetail"));
        QCOMPARE(text("enginePercent"), QStringLiteral("30%"));
        QCOMPARE(text("engineActionLabel"), translated("install_in_progress"));
        QVERIFY(!_harness->find(QStringLiteral("engineActionButton"))->isEnabled());
        // The button is disabled by now, so the controller is called directly. This checks its own
        // guard, and the call count must stay at 1.
        _controller->startInstallation();  // a second press while installing
        QCOMPARE(_fake.calls, 1);
        _harness->grabNow(QStringLiteral("engine_installation_installing"));

        emit _fake.release();
        // The script resumes on the release, and the test gives the event loop time to carry its
        // result to the controller.
        QTRY_VERIFY(_controller->isCompleted());
        QVERIFY(!_controller->job()->running());
        QCOMPARE(text("enginePercent"), QStringLiteral("100%"));
        QCOMPARE(text("engineStatus"), translated("engine_status_completed"));
        QVERIFY(!visible("engineDetail"));
        QCOMPARE(text("engineActionLabel"), translated("engine_continue"));
        _harness->grab(QStringLiteral("engine_installation_completed"));
        // Finishing the install does not report completion by itself; that takes the press on
        // Continue. The same button must then call the completion handler once and not start a
        // second install, so the script's call count stays at 1.
        QCOMPARE(_completions, 0);
        press();
        QCOMPARE(_completions, 1);
        QCOMPARE(_fake.calls, 1);
        QCOMPARE(_events.mid(2), QStringList({QStringLiteral("zorv_engine_install_start"),
                                              QStringLiteral("zorv_engine_install_success")}));
    }

    void failedOrRaisedThenRetry_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("event");
        // The enum travels through the table as an int and is cast back in the test.
        QTest::addRow("installer answers false") << int(FakeInstall::End::Failure) << translated("engine_status_failed")
                                                 << QStringLiteral("zorv_engine_install_failed");
        QTest::addRow("installer raises") << int(FakeInstall::End::Raise) << translated("engine_status_error")
                                          << QStringLiteral("zorv_engine_install_error");
    }

    void failedOrRaisedThenRetry()
    {
        QFETCH(int, end);
        QFETCH(QString, status);
        QFETCH(QString, event);
        QVERIFY2(open(std::nullopt), qPrintable(_harness->errors()));
        _fake.end = static_cast<FakeInstall::End>(end);
        press();
        emit _fake.release();
        // Waits for the job to stop rather than for completion, since neither of these endings
        // completes the install.
        QTRY_VERIFY(!_controller->job()->running());
        QVERIFY(!_controller->isCompleted());
        QCOMPARE(text("engineStatus"), status);
        QVERIFY(!visible("engineDetail"));
        QCOMPARE(text("enginePercent"), QStringLiteral("30%"));  // the bar keeps its last value
        QCOMPARE(text("engineActionLabel"), translated("engine_start_install"));
        QCOMPARE(_events.mid(2), QStringList({QStringLiteral("zorv_engine_install_start"), event}));
        if (end == int(FakeInstall::End::Failure))
            _harness->grab(QStringLiteral("engine_installation_failed"));

        // A retry starts over from 0.
        QList<double> values;
        // Connected after the first run has ended, so the list holds only the retry's values. The
        // first must be the reset to 0, followed by the script's 0.3, which makes at least two by
        // the time press() returns.
        connect(_controller->job(), &JobState::progressChanged, this,
                [&values, this] { values << _controller->job()->progress(); });
        press();
        QCOMPARE(_fake.calls, 2);
        QVERIFY(values.size() >= 2);
        QCOMPARE(values.first(), 0.0);
        emit _fake.release();
        // `end` is unchanged, so the retry fails or raises again; the test only needs it to stop
        // before the controller is destroyed.
        QTRY_VERIFY(!_controller->job()->running());
    }

    void detailLine_data()
    {
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("detail");
        // Amounts are shown in units of 1048576 bytes with one decimal: 1572864 / 1048576 = 1.5
        // and 10485760 / 1048576 = 10.0.
        QTest::addRow("known length") << qint64(1572864) << qint64(10485760)
                                      << translated("engine_detail_downloaded_total", {{QStringLiteral("downloaded"), QStringLiteral("1.5")},
                                                                               {QStringLiteral("total"), QStringLiteral("10.0")}});
        // A total of -1 means that the length is unknown, so only the downloaded amount is shown.
        QTest::addRow("unknown length") << qint64(1572864) << qint64(-1)
                                        << translated("engine_detail_downloaded", {{QStringLiteral("downloaded"), QStringLiteral("1.5")}});
        // A downloaded amount of -1 marks a status without a download, which gives an empty detail
        // line.
        QTest::addRow("not a download") << qint64(-1) << qint64(-1) << QString();
    }

    void detailLine()
    {
        QFETCH(qint64, downloaded);
        QFETCH(qint64, total);
        QFETCH(QString, detail);
        // Called without a page or a controller object. The key and text are arbitrary here, as
        // the line is built from the two amounts.
        QCOMPARE(EngineInstallationController::detailFor({QStringLiteral("k"), QStringLiteral("t"), downloaded, total}), detail);
    }

    // A new user's first start: the screen, with the studio's own installer, installs the
    // stand-in engine from the loopback store that the settings name, then hands back to the
    // start route.
    void freshProfileInstallsFromTheStore()
    {
        TestProfile profile;
        LogManager::instance().initialize();
        DownloadStoreFixture store;
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        auto &services = ServiceContainer::instance();
        auto *settings = services.emplace<SettingsService>();
        settings->load();
        settings->setSetting(QString::fromLatin1(InstallationManager::kStoreRootSetting), toStd(store.rootUrl()));
        // The settings service sits in the process-wide container. The guard removes it even when
        // a failed check returns early, so it can't leak into later tests.
        const auto removeSettings = qScopeGuard([&services] { services.remove<SettingsService>(); });

        // The store root as the start route reads it from the settings.
        const QString storeRoot = settings->getString(QString::fromLatin1(InstallationManager::kStoreRootSetting)).value_or(QString());
        // No version source, analytics or navigator is passed, so the defaults apply. The
        // installer is the real one, pointed at the store root that was just written to the
        // settings and read back.
        _controller = std::make_unique<EngineInstallationController>([this] { ++_completions; },
                                                                     EngineInstallationController::studioInstaller(storeRoot));
        _harness = std::make_unique<ScreenHarness>();
        QVERIFY2(_harness->load(EngineInstallationController::pageUrl(),
                                {{QStringLiteral("controller"), QVariant::fromValue(_controller.get())}}),
                 qPrintable(_harness->errors()));
        QCOMPARE(text("engineStatus"), translated("engine_status_ready_install"));
        press();
        // A real download and installation runs here, so the limit is 60 seconds instead of the 5
        // that QTRY_COMPARE allows by default.
        QTRY_COMPARE_WITH_TIMEOUT(text("engineStatus"), translated("engine_status_completed"), 60000);
        QCOMPARE(text("enginePercent"), QStringLiteral("100%"));
        // The screen's wording alone would not prove an installation, so the installed state and
        // the executable file on disk are checked as well.
        QVERIFY(InstallationManager::isGsplatEngineInstalled());
        QVERIFY(QFileInfo(PlatformPaths::applicationSupport() + QStringLiteral("/bin/DavaRezuvaEngine")).isExecutable());
        _harness->grab(QStringLiteral("engine_installation_fresh_profile_done"));
        QCOMPARE(_completions, 0);
        press();
        QCOMPARE(_completions, 1);
        // Done by hand because cleanup() runs only after this function has returned. By then the
        // local store, settings and profile are already gone, while the page and controller would
        // still exist.
        _harness.reset();
        _controller.reset();
    }

    // Every part of the progress card stays inside the card, whatever the window's size and
    // however long the status line is.
    void cardHoldsItsContent_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("status");
        const QString shortStatus = QStringLiteral("Downloading: 5.0 MB / 10.0 MB");
        // Without spaces, wrapping at word boundaries can't break the address, which makes this
        // the hardest case for the card's width.
        const QString longStatus = QStringLiteral("❌ Download failed: http://127.0.0.1:47810/zorv_windows_install/"
                                                  "DavaRezuvaEngine_1.2.0.3.zip?with=a-rather-long-query-that-has-no-spaces");
        QTest::addRow("1280x720") << QSize(1280, 720) << shortStatus;
        QTest::addRow("1920x1080") << QSize(1920, 1080) << shortStatus;
        QTest::addRow("small window") << QSize(800, 600) << shortStatus;
        QTest::addRow("long unbroken status") << QSize(1280, 720) << longStatus;
        QTest::addRow("long status, small window") << QSize(800, 600) << longStatus;
    }

    void cardHoldsItsContent()
    {
        QFETCH(QSize, size);
        QFETCH(QString, status);
        // The byte amounts are kept for both status texts, so the detail line is filled in and
        // takes part in the layout.
        _fake.firstStatus = {QString(), status, 5 * 1048576, 10 * 1048576};
        _controller = std::make_unique<EngineInstallationController>(
            [] {},
            [this](EngineStatusCallback s, EngineProgressCallback p) { return fakeInstall(&_fake, std::move(s), std::move(p)); },
            [] { return std::optional<QString>(); });
        _harness = std::make_unique<ScreenHarness>(size);
        QVERIFY2(_harness->load(EngineInstallationController::pageUrl(),
                                {{QStringLiteral("controller"), QVariant::fromValue(_controller.get())}}),
                 qPrintable(_harness->errors()));
        press();
        // The short status has 29 characters and the long one more than 40. The suffix keeps the
        // two 1280x720 rows, and the two 800x600 rows, from overwriting each other's picture.
        QVERIFY(_harness->grabNow(QStringLiteral("engine_installation_layout_%1x%2").arg(size.width()).arg(size.height())
                                  + (status.size() > 40 ? QStringLiteral("_long") : QString())).width() > 0);
        QQuickItem *card = _harness->find(QStringLiteral("engineCard"));
        QVERIFY(card);
        // Card and items have different parents, so their rectangles can be compared only after
        // both are mapped to scene coordinates.
        const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        // The card itself must fit the window; otherwise its parts could lie inside the card and
        // still be cut off.
        QVERIFY(QRectF(0, 0, size.width(), size.height()).contains(cardRect));
        for (const char *name : {"enginePercent", "engineProgressTrack", "engineStatus", "engineDetail"}) {
            QQuickItem *item = _harness->find(QString::fromLatin1(name));
            QVERIFY(item);
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QVERIFY2(cardRect.contains(rect), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside the card at %6,%7 %8x%9")
                                                       .arg(QLatin1String(name)).arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())
                                                       .arg(cardRect.x()).arg(cardRect.y()).arg(cardRect.width()).arg(cardRect.height())));
        }
        // Lets the suspended script finish before cleanup() destroys the controller that started
        // it.
        emit _fake.release();
        QTRY_VERIFY(!_controller->job()->running());
    }

    // 0.999 shows 99%, only 1.0 shows 100%.
    // The badge goes 0.8 -> 1.0 -> 0.8 in steps a few times a second: every step redraws the
    // whole window, so following each frame would keep a software renderer busy all the time.
    void badgePulsesInFewSteps()
    {
        QVERIFY2(open(std::nullopt), qPrintable(_harness->errors()));
        QQuickItem *badge = _harness->find(QStringLiteral("engineBadge"));
        QVERIFY(badge);
        QList<qreal> scales;
        QElapsedTimer clock;
        clock.start();
        // With the badge as context object, the connection ends when the badge is destroyed.
        connect(badge, &QQuickItem::scaleChanged, badge, [&scales, badge] { scales << badge->scale(); });
        // One whole cycle: up to the large end, then back down to the small one.
        QTRY_VERIFY_WITH_TIMEOUT(!scales.isEmpty() && *std::max_element(scales.cbegin(), scales.cend()) >= 0.99, 6000);
        // Index of the first largest scale. The badge is also small before it grows, so only
        // values from the peak onwards may prove the way back: in 0.8, 0.9, 1.0, 0.9, 0.8 the
        // index is 2, and the last value ends the wait.
        const qsizetype top = std::max_element(scales.cbegin(), scales.cend()) - scales.cbegin();
        QTRY_VERIFY_WITH_TIMEOUT(*std::min_element(scales.cbegin() + top, scales.cend()) <= 0.81, 6000);
        const double seconds = double(clock.elapsed()) / 1000.0;
        // The 1e-9 allows for rounding in the floating-point steps.
        QVERIFY2(*std::min_element(scales.cbegin(), scales.cend()) >= 0.8 - 1e-9
                     && *std::max_element(scales.cbegin(), scales.cend()) <= 1.0 + 1e-9,
                 "the badge's scale left 0.8 to 1.0");
        // A frame-driven animation changes it about 60 times a second.
        QVERIFY2(scales.size() / seconds <= 8.0,
                 qPrintable(QStringLiteral("%1 changes in %2 s").arg(scales.size()).arg(seconds)));
        // Completed: the badge holds still.
        press();
        emit _fake.release();
        QTRY_VERIFY(_controller->isCompleted());
        // Counted after completion. The wait that follows is long enough for a badge still
        // stepping a few times a second to add another change.
        const qsizetype changes = scales.size();
        zorv::test::watchFor(600);
        QCOMPARE(scales.size(), changes);
    }

    void percentFloor()
    {
        QVERIFY2(open(std::nullopt), qPrintable(_harness->errors()));
        _fake.firstStatus = {QString(), QStringLiteral("x")};
        press();
        QCOMPARE(_controller->percent(), 30);
        emit _fake.release();
        QTRY_VERIFY(_controller->isCompleted());
        QCOMPARE(_controller->percent(), 100);

        // The installer reports 0.999 and returns a finished task within the call, so the
        // percentage can be checked without running the event loop. It answers false because a
        // completed install would show 100. The value is cut, not rounded: 99.9 gives 99, where
        // rounding would claim 100 before the end.
        EngineInstallationController controller({}, [](EngineStatusCallback, EngineProgressCallback progress) {
            progress(0.999);
            return answerFalse();
        }, [] { return std::optional<QString>(); });
        controller.startInstallation();
        QCOMPARE(controller.percent(), 99);
    }
};

QTEST_MAIN(TstEngineInstallationScreen)
#include "tst_engine_installation_screen.moc"
