#include "engine/engine_installation_controller.h"

#include "core/translations.h"
#include "core/navigator.h"
#include "core/qml_screen.h"

#include <QPointer>
#include <QTimer>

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
    , _statusText(Translations::text(QStringLiteral("engine_status_ready_install")))
{
}

EngineInstallationController::Installer EngineInstallationController::studioInstaller(const QString &storeRoot)
{
    return [storeRoot](EngineStatusCallback status, EngineProgressCallback progress) {
        return InstallationManager::ensureGsplatEngineInstalled(storeRoot, std::move(status), std::move(progress));
    };
}

int EngineInstallationController::percent() const
{
    return static_cast<int>(std::floor(_progress * 100.0 + 1e-9));
}

bool EngineInstallationController::isUpdate() const
{
    return _installedVersion && *_installedVersion != requiredVersion();
}

void EngineInstallationController::open()
{
    if (_navigator)
        _navigator->recordScreenView(QStringLiteral("ZorvEngineInstallationScreen"));
    _analytics.amplitude(QStringLiteral("zorv_engine_install_screen_open"));
    QTimer::singleShot(0, this, [this] {
        if (_isInstalling || _isCompleted)
            return;
        const auto version = _versionReader();
        if (_isInstalling || _isCompleted || version == _installedVersion)
            return;
        _installedVersion = version;
        emit installedVersionChanged();
        if (isUpdate())
            setStatus(Translations::text(QStringLiteral("engine_status_ready_update")));
    });
}

void EngineInstallationController::startInstallation()
{
    if (_isInstalling || _isCompleted)
        return;
    runInstallation();
}

QCoro::Task<> EngineInstallationController::runInstallation()
{
    QPointer<EngineInstallationController> self(this);
    setState(/*installing=*/true, /*completed=*/false);
    setProgress(0.0);
    setStatus(Translations::text(isUpdate() ? QStringLiteral("engine_status_starting_update")
                                            : QStringLiteral("engine_status_starting_install")));
    _analytics.amplitude(QStringLiteral("zorv_engine_install_start"));

    const EngineStatusCallback onStatus = [self](const EngineInstallStatus &status) {
        if (self)
            self->applyStatus(status);
    };
    const EngineProgressCallback onProgress = [self](double fraction) {
        if (self)
            self->setProgress(fraction);
    };

    bool installed = false;
    bool raised = false;
    try {
        installed = co_await _installer(onStatus, onProgress);
    } catch (const std::exception &) {
        raised = true;
    }
    if (!self)
        co_return;
    if (raised) {
        _analytics.amplitude(QStringLiteral("zorv_engine_install_error"));
        setState(false, false);
        setStatus(Translations::text(QStringLiteral("engine_status_error")));
    } else if (!installed) {
        _analytics.amplitude(QStringLiteral("zorv_engine_install_failed"));
        setState(false, false);
        setStatus(Translations::text(QStringLiteral("engine_status_failed")));
    } else {
        _analytics.amplitude(QStringLiteral("zorv_engine_install_success"));
        setState(false, true);
        setProgress(1.0);
        setStatus(Translations::text(QStringLiteral("engine_status_completed")));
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
    if (status.totalBytes > 0)
        return Translations::text(QStringLiteral("engine_detail_downloaded_total"),
                                  {{QStringLiteral("downloaded"), InstallationManager::megabytesText(status.downloadedBytes)},
                                   {QStringLiteral("total"), InstallationManager::megabytesText(status.totalBytes)}});
    return Translations::text(QStringLiteral("engine_detail_downloaded"),
                              {{QStringLiteral("downloaded"), InstallationManager::megabytesText(status.downloadedBytes)}});
}

void EngineInstallationController::applyStatus(const EngineInstallStatus &status)
{
    setStatus(status.text, detailFor(status));
}

void EngineInstallationController::setProgress(double progress)
{
    progress = std::clamp(progress, 0.0, 1.0);
    if (qFuzzyCompare(1.0 + progress, 1.0 + _progress))
        return;
    _progress = progress;
    emit progressChanged();
}

void EngineInstallationController::setStatus(const QString &text, const QString &detail)
{
    if (text == _statusText && detail == _detailText)
        return;
    _statusText = text;
    _detailText = detail;
    emit statusChanged();
}

void EngineInstallationController::setState(bool installing, bool completed)
{
    if (installing == _isInstalling && completed == _isCompleted)
        return;
    _isInstalling = installing;
    _isCompleted = completed;
    emit stateChanged();
}

QUrl EngineInstallationController::pageUrl()
{
    return qmlScreenUrl(u"engine/ZorvEngineInstallationScreen.qml");
}

} // namespace zorv
