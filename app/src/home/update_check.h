#pragma once

#include "core/app_exit.h"
#include "core/json.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class VersionRepository;

struct VersionInfo {
    QString downloadUrl;
    QString latestVersion;
    QString releaseNotes;
};

// The server's verdict on this build. A value of the wrong kind under any known key makes the
// whole result unreadable (fromJson throws).
struct VersionCheckResult {
    VersionInfo version;
    QString currentVersion;
    bool forceUpdate = false;
    bool updateAvailable = false;

    static VersionCheckResult fromJson(const Json &json);
};

// What the automatic or the menu's check ended in.
enum class UpdateOutcome { nothing, forced, available, latest };

// Asks the studio API whether this build may keep running and whether a newer one exists, and
// tells the user: the forced-update dialog (closing it ends the studio), the update-available
// dialog, or, only when the user asked, the already-latest dialog. The server decides; nothing is
// compared here. Every failure is silent.
// What the version check asks of the studio. Implemented by the shell.
class UpdateCheckHost
{
public:
    virtual ~UpdateCheckHost() = default;
    // The marketing version ("1.6.1", without the build number).
    [[nodiscard]] virtual QString appVersion() const = 0;
    // The signed-in session's token; nullopt when nobody is signed in.
    virtual QCoro::Task<std::optional<QString>> token() = 0;
    // Opens the dialog `kind` ("forced", "available", "latest") with the result's texts; answers
    // the action of the button that closed it ("" for Escape or a barrier click), or nullopt when
    // there is no view to open it in.
    virtual QCoro::Task<std::optional<QString>> showDialog(QString kind, QVariantMap properties) = 0;
    // Whether the caller's screen is still shown.
    [[nodiscard]] virtual bool contextMounted() const = 0;
    // Opens a URL in the default browser.
    virtual bool openUrl(const QUrl &url) = 0;
    // Ends the studio for a forced update; never returns in the product.
    virtual QCoro::Task<void> endStudio() = 0;
};

class VersionChecker
{
public:
    // The pause before the studio ends after opening the download. One call, kept as a callback so
    // that tests need not wait.
    using Delay = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // `host` is required. `repository` is not owned; without one every check fails (silently).
    // `allowLoopbackHttp`: plain http to a loopback host is accepted as a download address (tests
    // only). An empty `delay` waits on a real timer.
    VersionChecker(std::shared_ptr<UpdateCheckHost> host, VersionRepository *repository, bool allowLoopbackHttp,
                   Delay delay = {});

    // Throws std::runtime_error "Version check failed: ..." on any failure.
    QCoro::Task<VersionCheckResult> checkVersion(QString version);
    // Never throws; what the user was shown.
    QCoro::Task<UpdateOutcome> performVersionCheck(bool userInitiated);

    // The server's download address is opened only over https (and, when allowed, http to a
    // loopback host): anything else could hand the browser a local file or another scheme.
    [[nodiscard]] static bool isOpenableDownloadUrl(const QString &url, bool allowLoopbackHttp);

    // The texts and flags the dialogs show for `result`.
    [[nodiscard]] static QVariantMap dialogProperties(const VersionCheckResult &result);

private:
    QCoro::Task<void> runForcedDialog(VersionCheckResult result);
    QCoro::Task<void> runAvailableDialog(VersionCheckResult result);
    bool openDownload(const QString &url);

    std::shared_ptr<UpdateCheckHost> _host;
    VersionRepository *_repository;
    bool _allowLoopbackHttp;
    Delay _delay;
};

// The marketing part of a version text: "1.6.1+52" gives "1.6.1".
[[nodiscard]] QString marketingVersion(const QString &fullVersion);

// Stops every process below the studio's own, each with its whole tree. Run before the studio
// ends without the orderly path, so that no engine, COLMAP or segmentation child outlives it.
QCoro::Task<void> stopEveryChildProcess();

// Ends the studio without asking (a forced update): the queue stops as for a confirmed quit,
// then every child process, and only then `host.exit()` runs. `host` must outlive the task.
QCoro::Task<void> forceQuitStudio(QuitHost &host);

} // namespace zorv
