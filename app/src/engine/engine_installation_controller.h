#pragma once

#include "core/job_state.h"
#include "engine/installation_manager.h"

#include "analytics/analytics.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace zorv {

class Navigator;

// The state behind the engine installation screen: installs or updates the training engine before
// anything else of the studio can be used. States: ready, installing, failed, error, completed
// (see `job`, `isCompleted` and the status line). The installation is the `job`: running, its
// progress, and one `finished` outcome per start (the failure's message is the status line's). The screen's continue button calls
// `continueToStart`, which runs the completion callback the route gave.
class EngineInstallationController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start route")
    Q_PROPERTY(bool isCompleted READ isCompleted NOTIFY stateChanged FINAL)
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)
    // Whole percent shown beside the bar: floor(progress × 100), so 0.999 shows 99.
    Q_PROPERTY(int percent READ percent NOTIFY percentChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged FINAL)
    // The download amounts under the status line; empty outside the download.
    Q_PROPERTY(QString detailText READ detailText NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString installedVersion READ installedVersion NOTIFY installedVersionChanged FINAL)
    Q_PROPERTY(QString requiredVersion READ requiredVersion CONSTANT FINAL)
    // An engine of another version is installed: the screen speaks of updating.
    Q_PROPERTY(bool isUpdate READ isUpdate NOTIFY installedVersionChanged FINAL)

public:
    using Installer = std::function<QCoro::Task<bool>(EngineStatusCallback, EngineProgressCallback)>;
    using VersionReader = std::function<std::optional<QString>()>;

    // `installer` is required (studioInstaller: the studio's own); the version reader defaults to
    // the installed engine's version on disk. The screen's events go to `analytics` (Amplitude),
    // its view to `navigator` (not owned; null: none).
    explicit EngineInstallationController(std::function<void()> onComplete, Installer installer = {},
                                          VersionReader versionReader = {}, Analytics analytics = {},
                                          Navigator *navigator = nullptr, QObject *parent = nullptr);

    [[nodiscard]] bool isCompleted() const { return _isCompleted; }
    [[nodiscard]] JobState *job() const { return _job; }
    [[nodiscard]] int percent() const;
    [[nodiscard]] QString statusText() const { return _statusText; }
    [[nodiscard]] QString detailText() const { return _detailText; }
    [[nodiscard]] QString installedVersion() const { return _installedVersion.value_or(QString()); }
    [[nodiscard]] QString requiredVersion() const { return QString::fromLatin1(InstallationManager::kRequiredEngineVersion); }
    [[nodiscard]] bool isUpdate() const;

    // Asks for the installed version without waiting; the answer is dropped once an installation
    // has started or finished.
    Q_INVOKABLE void open();
    // The start button: one installation at a time; a retry starts over from 0.
    Q_INVOKABLE void startInstallation();
    // The continue button, once completed: runs the completion callback and emits
    // `completionRequested`.
    Q_INVOKABLE void continueToStart();

    // The studio's installer over the store at `storeRoot` (the "download_store_root" setting;
    // empty: the default store).
    [[nodiscard]] static Installer studioInstaller(const QString &storeRoot);
    // The screen's page, for the start-up route.
    [[nodiscard]] static QUrl pageUrl();

    // The detail line of one status report: the amounts downloaded so far, from the report's byte
    // counts; empty for any other report.
    [[nodiscard]] static QString detailFor(const EngineInstallStatus &status);

signals:
    void stateChanged();
    void percentChanged();
    void statusChanged();
    void installedVersionChanged();
    void completionRequested();

private:
    QCoro::Task<> runInstallation();
    void applyStatus(const EngineInstallStatus &status);
    void setStatus(const QString &text, const QString &detail = {});
    void setCompleted(bool completed);

    std::function<void()> _onComplete;
    Analytics _analytics;
    QPointer<Navigator> _navigator;
    Installer _installer;
    VersionReader _versionReader;
    JobState *_job;  // child
    bool _isCompleted = false;
    QString _statusText;
    QString _detailText;
    std::optional<QString> _installedVersion;
};

} // namespace zorv
