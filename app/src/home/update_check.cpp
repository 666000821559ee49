/*
 * Asks the version repository whether a newer studio exists and leads the user through the dialog
 * that fits the answer. performVersionCheck drives it: checkVersion fetches the result,
 * VersionCheckResult::fromJson validates it, and the forced, available or latest dialog follows.
 * Dialogs, opening addresses and ending the studio go through the host object. Failures travel as
 * exceptions up to performVersionCheck, which turns them into the outcome `nothing`. The functions
 * at the end stand apart from the check: they shorten a version for display and shut the studio
 * down with its child processes.
 */
#include "home/update_check.h"

#include "net/version_repository.h"
#include "system/process_killer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <stdexcept>

namespace zorv {

namespace {

// Absent or null: the fallback; any other kind than a text makes the result unreadable.
QString versionText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return toQt(it->get<std::string>());
}

// Nothing is coerced: absent or null means false, but 1 or "true" makes the whole result
// unreadable.
bool versionFlag(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        throw std::runtime_error(std::string("\"") + key + "\" is not a boolean");
    return it->get<bool>();
}

QCoro::Task<> updateDelay(std::chrono::milliseconds duration)
{
    // The timer lives in the coroutine's frame, so it survives the suspension. It fires only if
    // the calling thread runs an event loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

VersionCheckResult VersionCheckResult::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error("the version result is not an object");
    VersionCheckResult r;
    // Without a version object the three texts stay empty, and the flags below still decide which
    // dialog is shown.
    const auto version = json.find("version");
    if (version != json.end() && !version->is_null()) {
        if (!version->is_object())
            throw std::runtime_error("\"version\" is not an object");
        // The three reads after these discard their values and serve as type checks: a number
        // under "minimum_version" throws just as a bad download address would.
        r.version.downloadUrl = versionText(*version, "download_url");
        r.version.latestVersion = versionText(*version, "latest_version");
        r.version.releaseNotes = versionText(*version, "release_notes");
        (void)versionText(*version, "platform");
        (void)versionText(*version, "minimum_version");
        (void)versionText(*version, "updated_at");
    }
    r.currentVersion = versionText(json, "current_version");
    r.forceUpdate = versionFlag(json, "forceUpdate");
    r.updateAvailable = versionFlag(json, "updateAvailable");
    return r;
}

// `host` must not be null, while a null `repository` is accepted and surfaces as a failed check.
// An empty `delay` selects the real timer; passing one replaces the wait before a forced end.
VersionChecker::VersionChecker(std::shared_ptr<UpdateCheckHost> host, VersionRepository *repository,
                               bool allowLoopbackHttp, Delay delay)
    : _host(std::move(host))
    , _repository(repository)
    , _allowLoopbackHttp(allowLoopbackHttp)
    , _delay(delay ? std::move(delay) : Delay(updateDelay))
{
    Q_ASSERT(_host);
}

QCoro::Task<VersionCheckResult> VersionChecker::checkVersion(QString version)
{
    try {
        std::optional<QString> token;
        try {
            auto pending1 = _host->token();
            token = co_await std::move(pending1);
        } catch (const std::exception &) {
            // The token is optional: if the host cannot supply one, the check goes on without it.
            token.reset();
        }
        if (!_repository)
            throw std::runtime_error("no version repository");
        const QString platform = QStringLiteral("windows");
        auto pending2 = _repository->checkVersion(version, platform, token);
        const ApiResponse<Json> r = co_await std::move(pending2);
        // Success without a result is refused too, since there would be nothing to parse.
        if (!r.isSuccess() || !r.result)
            throw std::runtime_error("Invalid response: " + toStd(r.message.value_or(QString())));
        co_return VersionCheckResult::fromJson(*r.result);
    } catch (const std::exception &e) {
        // Gives each failure above one prefix, for example "Version check failed: no version
        // repository".
        throw std::runtime_error(std::string("Version check failed: ") + e.what());
    }
}

QVariantMap VersionChecker::dialogProperties(const VersionCheckResult &result)
{
    return {{QStringLiteral("currentVersion"), result.currentVersion},
            {QStringLiteral("latestVersion"), result.version.latestVersion},
            {QStringLiteral("releaseNotes"), result.version.releaseNotes}};
}

bool VersionChecker::isOpenableDownloadUrl(const QString &url, bool allowLoopbackHttp)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme == u"http" && allowLoopbackHttp) {
        const QHostAddress address(parsed.host());
        return parsed.host() == u"localhost" || (!address.isNull() && address.isLoopback());
    }
    return false;
}

bool VersionChecker::openDownload(const QString &url)
{
    if (!isOpenableDownloadUrl(url, _allowLoopbackHttp))
        return false;
    return _host->openUrl(QUrl(url));
}

QCoro::Task<void> VersionChecker::runForcedDialog(VersionCheckResult result)
{
    const QVariantMap properties = dialogProperties(result);
    // Repeats only while "update_now" meets an address that cannot be opened. Any other action
    // leaves the loop at once and ends the studio without opening a download.
    for (;;) {
        auto pending3 = _host->showDialog(QStringLiteral("forced"), properties);
        const std::optional<QString> action = co_await std::move(pending3);
        if (!action)
            co_return;  // no view to show it in: as if the check had failed
        if (*action == u"update_now") {
            // A download address that cannot be opened keeps the studio running and the dialog up.
            if (!openDownload(result.version.downloadUrl))
                continue;
            // Half a second passes between opening the download and ending the studio.
            auto pending4 = _delay(std::chrono::milliseconds(500));
            co_await std::move(pending4);
        }
        break;
    }
    // Ending that raises an error is tried once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reset for each attempt, so a clean first end stops the loop. A second failure is
        // swallowed as well, and the coroutine then returns normally.
        bool failed = false;
        try {
            auto pending5 = _host->endStudio();
            co_await std::move(pending5);
        } catch (const std::exception &) {
            failed = true;
        }
        if (!failed)
            break;
    }
}

QCoro::Task<void> VersionChecker::runAvailableDialog(VersionCheckResult result)
{
    auto pending7 = _host->showDialog(QStringLiteral("available"), dialogProperties(result));
    const std::optional<QString> action = co_await std::move(pending7);
    // The result of openDownload is ignored: with an address that cannot be opened the flow simply
    // ends and the studio keeps running.
    if (action && *action == u"update_download")
        openDownload(result.version.downloadUrl);
}

QCoro::Task<UpdateOutcome> VersionChecker::performVersionCheck(bool userInitiated)
{
    try {
        const QString version = _host->appVersion();
        auto pending8 = checkVersion(version);
        const VersionCheckResult result = co_await std::move(pending8);
        // Read after the wait, because the window may have closed while the request was running.
        const bool mounted = _host->contextMounted();
        // Tested before updateAvailable, so a result with both flags set gets the forced dialog.
        if (result.forceUpdate) {
            if (!mounted)
                co_return UpdateOutcome::nothing;
            auto pending9 = runForcedDialog(result);
            co_await std::move(pending9);
            // Returned whenever runForcedDialog ends normally, including when no view could show
            // the dialog.
            co_return UpdateOutcome::forced;
        }
        if (result.updateAvailable) {
            if (!mounted)
                co_return UpdateOutcome::nothing;
            auto pending10 = runAvailableDialog(result);
            co_await std::move(pending10);
            co_return UpdateOutcome::available;
        }
        // A background check that finds nothing new stays quiet. There is no mounted test here; a
        // missing view shows up as an empty answer from showDialog and gives `nothing`.
        if (userInitiated) {
            const QVariantMap none;
            auto pending11 = _host->showDialog(QStringLiteral("latest"), none);
            const std::optional<QString> shown = co_await std::move(pending11);
            co_return shown ? UpdateOutcome::latest : UpdateOutcome::nothing;
        }
    } catch (const std::exception &) {
        // Silent by design, also when the user asked.
    }
    co_return UpdateOutcome::nothing;
}

// Cuts at the first plus sign: "2.4.1+87" becomes "2.4.1", and a version without one is only
// trimmed.
QString marketingVersion(const QString &fullVersion)
{
    const qsizetype plus = fullVersion.indexOf(u'+');
    return (plus < 0 ? fullVersion : fullVersion.left(plus)).trimmed();
}

QCoro::Task<void> stopEveryChildProcess()
{
    const QList<qint64> children = ProcessKiller::descendantsOf(QCoreApplication::applicationPid());
    // Works from a list taken once before the first kill, and waits for each kill before starting
    // the next.
    for (const qint64 pid : children) {
        QCoro::Task<void> kill = ProcessKiller::killTreeByPid(pid);
        co_await std::move(kill);
    }
}

// `host` is held by reference across both waits, so it must outlive the returned task. The order
// matters: the queue is stopped first, the child processes next, and exit comes last because
// nothing could be awaited after it.
QCoro::Task<void> forceQuitStudio(QuitHost &host)
{
    QuitRoutine routine(host);
    auto quitting = routine.stopQueueForQuit();
    co_await std::move(quitting);
    auto stopping = stopEveryChildProcess();
    co_await std::move(stopping);
    host.exit();
}

} // namespace zorv
