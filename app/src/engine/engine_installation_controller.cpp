/*
 * Runs one engine installation at a time and turns what the installer reports into the properties
 * a QML page binds to. startInstallation() launches the runInstallation() coroutine, whose two
 * callbacks feed applyStatus() and the job's progress until the awaited result settles the
 * outcome. setStatus() and setCompleted() hold the visible state and emit only on a real change.
 * open() reads the installed version from the event loop and gives way to an installation that has
 * already begun.
 */
#include "engine/engine_installation_controller.h"

#include "core/translations.h"
#include "core/navigator.h"
#include "core/qml_screen.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace zorv {


EngineInstallationController::EngineInstallationController(std::function<void()> onComplete, Installer installer,
                                                           VersionReader versionReader, Analytics analytics,
                                                           Navigator *navigator, QObject *parent)
    : QObject(parent)
    , _onComplete(std::move(onComplete))
    , _analytics(std::move(analytics))
    , _navigator(navigator)
    , _installer(std::move(installer))
    , _versionReader(versionReader ? std::move(versionReader)
                                   : VersionReader(&InstallationManager::getInstalledEngineVersion))
    , _job(new JobState(this))
    , _statusText(Translations::text(QStringLiteral("engine_status_ready_install")))
{
    // percent() is computed from the job on each read, so the job's signal is the only thing that
    // tells bindings to read it again.
    connect(_job, &JobState::progressChanged, this, &EngineInstallationController::percentChanged);
}

EngineInstallationController::Installer EngineInstallationController::studioInstaller(const QString &storeRoot)
{
    // The root is captured by value because the installer runs long after the caller's string may
    // be gone.
    return [storeRoot](EngineStatusCallback status, EngineProgressCallback progress) {
        return InstallationManager::ensureGsplatEngineInstalled(storeRoot, std::move(status), std::move(progress));
    };
}

// The small addend makes up for binary rounding: 0.29 * 100.0 is 28.999999999999996, which floor()
// alone would show as 28. A real 0.999 still shows 99.
int EngineInstallationController::percent() const
{
    // An installer that cannot tell how far it is shows 0.
    return static_cast<int>(std::floor(std::max(0.0, _job->progress()) * 100.0 + 1e-9));
}

bool EngineInstallationController::isUpdate() const
{
    // False while no version is known, which includes the time before open() has its answer, so
    // the wording is then that of a first installation. Any difference counts, a newer installed
    // version too.
    return _installedVersion && *_installedVersion != requiredVersion();
}

void EngineInstallationController::open()
{
    if (_navigator)
        _navigator->recordScreenView(QStringLiteral("ZorvEngineInstallationScreen"));
    _analytics.amplitude(QStringLiteral("zorv_engine_install_screen_open"));
    // The zero timer lets open() return before the disk is read. The state is tested before and
    // after the read, so a late answer cannot overwrite the status line of an installation.
    QTimer::singleShot(0, this, [this] {
        if (_job->running() || _isCompleted)
            return;
        const auto version = _versionReader();
        if (_job->running() || _isCompleted || version == _installedVersion)
            return;
        _installedVersion = version;
        emit installedVersionChanged();
        if (isUpdate())
            setStatus(Translations::text(QStringLiteral("engine_status_ready_update")));
    });
}

void EngineInstallationController::startInstallation()
{
    if (_job->running() || _isCompleted)
        return;
    // The coroutine runs at once up to its first suspension, so the job has begun before this call
    // returns and a second click is turned away above.
    runInstallation();
}

QCoro::Task<> EngineInstallationController::runInstallation()
{
    QPointer<EngineInstallationController> self(this);
    setCompleted(false);
    _job->begin();
    setStatus(Translations::text(isUpdate() ? QStringLiteral("engine_status_starting_update")
                                            : QStringLiteral("engine_status_starting_install")));
    _analytics.amplitude(QStringLiteral("zorv_engine_install_start"));

    const EngineStatusCallback onStatus = [self](const EngineInstallStatus &status) {
        if (self)
            self->applyStatus(status);
    };
    const EngineProgressCallback onProgress = [self](double fraction) {
        if (self)
            self->_job->setProgress(std::clamp(fraction, 0.0, 1.0));
    };

    // The outcome is kept in locals, because no member may be touched after the wait until `self`
    // has been checked.
    bool installed = false;
    bool raised = false;
    try {
        installed = co_await _installer(onStatus, onProgress);
    } catch (const std::exception &) {
        raised = true;
    }
    if (!self)
        co_return;
    // An exception and a plain false are told apart in analytics and wording. In each branch the
    // status is set before the job finishes, since the failure message is taken from _statusText.
    if (raised) {
        _analytics.amplitude(QStringLiteral("zorv_engine_install_error"));
        setStatus(Translations::text(QStringLiteral("engine_status_error")));
        _job->finish(JobOutcome::failure(_statusText));
    } else if (!installed) {
        _analytics.amplitude(QStringLiteral("zorv_engine_install_failed"));
        setStatus(Translations::text(QStringLiteral("engine_status_failed")));
        _job->finish(JobOutcome::failure(_statusText));
    } else {
        _analytics.amplitude(QStringLiteral("zorv_engine_install_success"));
        // Set before finish(), so that whoever reacts to the job's outcome already finds
        // isCompleted true.
        setCompleted(true);
        setStatus(Translations::text(QStringLiteral("engine_status_completed")));
        _job->finish(JobOutcome::success());
    }
}

void EngineInstallationController::continueToStart()
{
    if (!_isCompleted)
        return;
    // The completion action may end the screen that owns this controller.
    QPointer<EngineInstallationController> self(this);
    if (_onComplete)
        _onComplete();
    if (self)
        emit self->completionRequested();
}

QString EngineInstallationController::detailFor(const EngineInstallStatus &status)
{
    if (!status.isDownload())
        return {};
    // A total of 0 means the server announced no length; then 10485760 downloaded bytes give the
    // text with "10.0" alone.
    if (status.totalBytes > 0)
        return Translations::text(QStringLiteral("engine_detail_downloaded_total"),
                                  {{QStringLiteral("downloaded"), InstallationManager::megabytesText(status.downloadedBytes)},
                                   {QStringLiteral("total"), InstallationManager::megabytesText(status.totalBytes)}});
    return Translations::text(QStringLiteral("engine_detail_downloaded"),
                              {{QStringLiteral("downloaded"), InstallationManager::megabytesText(status.downloadedBytes)}});
}

void EngineInstallationController::applyStatus(const EngineInstallStatus &status)
{
    // Outside a download the detail is empty, which also clears the amounts left by the last
    // chunk.
    setStatus(status.text, detailFor(status));
}


void EngineInstallationController::setStatus(const QString &text, const QString &detail)
{
    // Both texts share one signal, so a change of the amounts alone must pass this test too.
    if (text == _statusText && detail == _detailText)
        return;
    _statusText = text;
    _detailText = detail;
    emit statusChanged();
}

void EngineInstallationController::setCompleted(bool completed)
{
    if (completed == _isCompleted)
        return;
    _isCompleted = completed;
    emit stateChanged();
}

QUrl EngineInstallationController::pageUrl()
{
    return qmlScreenUrl(u"engine/ZorvEngineInstallationScreen.qml");
}

} // namespace zorv
