/*
 * Serves the requests a web page makes of the studio and saves the files it asks to download. A
 * request passes through call, serve and handle, which lets in only pages of the studio's own
 * origin and listed names, and then to run, which picks the branch. The result is a map with "ok",
 * and "error" on failure, emitted in replied under the request's id. Finished downloads fill a map
 * from file id to local path, kept in the preferences and loaded on first use, and the model
 * viewer opens only files in that map. The bridge can be destroyed while a request waits, so
 * waiting code watches it through a QPointer.
 */
#include "account/cloud_bridge.h"

#include "core/json.h"
#include "core/staged_file.h"
#include "core/log_manager.h"
#include "core/preferences_store.h"
#include "core/translations.h"
#include "net/http_client.h"
#include "ui/save_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <exception>

namespace zorv {

namespace {

// The stored value is one JSON object whose keys are file ids and whose values are local paths.
// With another key or another shape, the downloads recorded earlier are no longer found.
const QString kBridgeCacheKey = QStringLiteral("cloud_download_cache_v1");

// "ok" is inserted last, so it overwrites any "ok" in extra. A reply whose "ok" may be false, such
// as the one for refreshToken, has to build its map itself.
QVariantMap bridgeOk(QVariantMap extra = {})
{
    extra.insert(QStringLiteral("ok"), true);
    return extra;
}

// An empty message leaves the "message" key out altogether, so the page must not count on finding
// one beside "error".
QVariantMap bridgeFailure(const QString &error, const QString &message = {})
{
    QVariantMap reply{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
    if (!message.isEmpty())
        reply.insert(QStringLiteral("message"), message);
    return reply;
}

// Reads one string argument. A missing key, a value of another type and an empty string all give
// the fallback: a defaultName of 5 or "" becomes "download.bin" in saveDownloadedFile. Without a
// fallback the result is empty, which the handlers treat as not given.
QString bridgeText(const QVariantMap &args, const char *key, const QString &fallback = {})
{
    const QVariant value = args.value(QString::fromLatin1(key));
    if (value.typeId() != QMetaType::QString)
        return fallback;
    const QString text = value.toString();
    return text.isEmpty() ? fallback : text;
}

void bridgeLogInfo(const QString &text)
{
    LogManager::instance().info(text);
}

void bridgeLogWarning(const QString &text)
{
    LogManager::instance().warning(text);
}

void bridgeLogError(const QString &text)
{
    LogManager::instance().error(text);
}

// A cloud project id as the page may name it: one plain component.
// Tells a waiting download that its answer's head (status and size) is known or that the answer
// ended: what it waits for before it weighs the drive's room and asks about replacing a file.
class DownloadHeadGate : public QObject
{
    Q_OBJECT

signals:
    // Can fire more than once for one download, at the head and again at the end. The waiting code
    // resumes on the first, and later ones find nobody waiting.
    void known();
};

bool isBridgeCloudId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

// Gives two spellings of one file the same text by resolving links and "..". canonicalFilePath is
// empty for a file that does not exist, so the cleaned absolute path stands in. That way a saved
// file that was deleted since still matches its entry, and openModelViewer can answer
// file_not_found instead of refusing it.
QString bridgeCanonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : resolved;
}

} // namespace

// handle refuses a name that is not in this list before run sees it, so a new handler needs both
// an entry here and a branch in run. A name with an entry but no branch falls through to
// unknown_handler at the end of run.
const QStringList &CloudBridge::handlerNames()
{
    static const QStringList names{
        QStringLiteral("getAuthToken"),      QStringLiteral("refreshToken"),      QStringLiteral("getDeviceInfo"),
        QStringLiteral("getThemeTokens"),    QStringLiteral("getLocale"),         QStringLiteral("closeWebView"),
        QStringLiteral("openModelViewer"),   QStringLiteral("jumpToHostRoute"),   QStringLiteral("openCloudProject"),
        QStringLiteral("openExternalUrl"),   QStringLiteral("showNativeDialog"),  QStringLiteral("showToast"),
        QStringLiteral("getModelingOptions"), QStringLiteral("selectInputFiles"), QStringLiteral("saveDownloadedFile"),
        QStringLiteral("openLocalFile")};
    return names;
}

const QStringList &CloudBridge::allowedRoutes()
{
    // The project library and another cloud project. Local project folders, settings and the log
    // manager stay out of the page's reach.
    static const QStringList routes{QStringLiteral("/new_project"), QStringLiteral("/cloud_project")};
    return routes;
}

CloudBridge::CloudBridge(std::shared_ptr<CloudSession> session, std::shared_ptr<CloudStudio> studio, CloudPage *page,
                         CloudBridgeOptions options, QString projectId, QObject *parent)
    : QObject(parent)
    , _session(std::move(session))
    , _studio(std::move(studio))
    , _page(page)
    , _options(std::move(options))
    , _projectId(std::move(projectId))
    , _preferences(_options.preferences)
{
    // These four are used later without null checks, so the caller must supply them all; Q_ASSERT
    // checks nothing in a build with QT_NO_DEBUG. _preferences is taken from the _options member
    // because the options parameter has already been moved from, which requires _options to be
    // declared before it in the class.
    Q_ASSERT(_session && _studio && _page && _preferences);
}

// Two addresses match when scheme, host and port are equal, with letter case ignored in the first
// two. A port that is not written counts as 443 for https and 80 otherwise, so an https page
// without a port matches an origin that spells out 443 but not one with 8443. An origin without a
// host matches nothing, so an unset origin refuses every page.
bool CloudBridge::sameOrigin(const QUrl &pageUrl, const QString &origin)
{
    const QUrl expected(origin);
    if (!pageUrl.isValid() || !expected.isValid() || expected.host().isEmpty())
        return false;
    return pageUrl.scheme().compare(expected.scheme(), Qt::CaseInsensitive) == 0
        && pageUrl.host().compare(expected.host(), Qt::CaseInsensitive) == 0
        && pageUrl.port(pageUrl.scheme() == u"https" ? 443 : 80)
        == expected.port(expected.scheme() == u"https" ? 443 : 80);
}

// Only the first argument counts. It may be an object or a string holding a JSON object; anything
// else, such as a number, a list or broken JSON, gives an empty map, and the handler then answers
// as if its fields were missing.
QVariantMap CloudBridge::firstAsMap(const QVariantList &arguments)
{
    if (arguments.isEmpty())
        return {};
    const QVariant &first = arguments.first();
    if (first.typeId() == QMetaType::QVariantMap)
        return first.toMap();
    if (first.typeId() == QMetaType::QString) {
        const std::optional<Json> parsed = parseJson(first.toString().toUtf8());
        if (parsed && parsed->is_object())
            return toVariant(*parsed).toMap();
    }
    return {};
}

// Makes page text fit for a single log line. Control characters and the two Unicode separators
// become spaces, so a line break in the text cannot start a new log entry. Text longer than
// kMaxConsoleLine is cut there and gets an ellipsis, which makes the result one character longer
// than the limit.
QString CloudBridge::consoleLine(const QString &message)
{
    QString line;
    line.reserve(std::min(message.size(), kMaxConsoleLine));
    for (const QChar c : message) {
        if (line.size() >= kMaxConsoleLine)
            break;
        line.append(c.category() == QChar::Other_Control || c == QChar::LineSeparator
                            || c == QChar::ParagraphSeparator
                        ? QLatin1Char(' ')
                        : c);
    }
    if (message.size() > kMaxConsoleLine)
        line.append(QStringLiteral("…"));
    return line;
}

// Returns the arguments to hand to the route, or nullopt to refuse it. An empty map is a valid
// answer: /new_project takes no arguments, and whatever the page sent with it is dropped. For
// /cloud_project a new map is built from three checked fields, so extra keys from the page never
// reach the route.
std::optional<QVariantMap> CloudBridge::checkedRouteArguments(const QString &route, const QVariant &arguments)
{
    if (route == u"/new_project")
        return QVariantMap{};
    if (route == u"/cloud_project") {
        if (arguments.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap given = arguments.toMap();
        const QString id = given.value(QStringLiteral("projectId")).toString();
        if (given.value(QStringLiteral("projectId")).typeId() != QMetaType::QString || !isBridgeCloudId(id))
            return std::nullopt;
        const QVariant name = given.value(QStringLiteral("projectName"));
        if (name.isValid() && name.typeId() != QMetaType::QString)
            return std::nullopt;
        const QString path = QStringLiteral("cloud://") + id;
        const QVariant givenPath = given.value(QStringLiteral("projectPath"));
        if (givenPath.isValid() && givenPath.toString() != path)
            return std::nullopt;
        return QVariantMap{{QStringLiteral("projectId"), id},
                           {QStringLiteral("projectName"), name.toString().left(200)},
                           {QStringLiteral("projectPath"), path}};
    }
    return std::nullopt;
}

// Built from constants on each call, so the page gets the same dark palette whatever the host's
// settings are. Colours are a flat map from name to hex text, the brand gradient is an ordered
// list, and the radii are integers.
QVariantMap CloudBridge::themeTokens()
{
    const QVariantMap colors{
        {QStringLiteral("background"), QStringLiteral("#161616")}, {QStringLiteral("surface"), QStringLiteral("#1D1D1D")},
        {QStringLiteral("surface2"), QStringLiteral("#272727")},   {QStringLiteral("border"), QStringLiteral("#363636")},
        {QStringLiteral("textPrimary"), QStringLiteral("#FDFDFD")}, {QStringLiteral("textSecondary"), QStringLiteral("#BBBBBB")},
        {QStringLiteral("textTertiary"), QStringLiteral("#848484")}, {QStringLiteral("textDisabled"), QStringLiteral("#4B4B4B")},
        {QStringLiteral("primary"), QStringLiteral("#0F8F65")},     {QStringLiteral("primaryHover"), QStringLiteral("#10B47E")},
        {QStringLiteral("primaryActive"), QStringLiteral("#0C6849")}, {QStringLiteral("danger"), QStringLiteral("#FF3B30")},
        {QStringLiteral("warning"), QStringLiteral("#FFCC00")},     {QStringLiteral("success"), QStringLiteral("#3478F6")}};
    return {{QStringLiteral("brightness"), QStringLiteral("dark")},
            {QStringLiteral("color"), colors},
            {QStringLiteral("gradient"),
             QVariantMap{{QStringLiteral("brand"),
                          QVariantList{QStringLiteral("#13AD7A"), QStringLiteral("#326EC5"), QStringLiteral("#AD12CC")}}}},
            {QStringLiteral("radius"),
             QVariantMap{{QStringLiteral("sm"), 4}, {QStringLiteral("md"), 8}, {QStringLiteral("lg"), 12}, {QStringLiteral("xl"), 16}}}};
}

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
// handle. Several calls may therefore be waiting together and finish in another order, and callId
// is what ties each reply to its request.
void CloudBridge::call(int callId, const QString &handler, const QVariantList &arguments)
{
    serve(callId, handler, arguments);
}

// The parameters are taken by value because the coroutine can outlive the caller's objects;
// references would dangle after the first suspension. If the bridge is gone when the handler
// finishes, the reply is dropped, as there is nothing left to emit it.
QCoro::Task<void> CloudBridge::serve(int callId, QString handler, QVariantList arguments)
{
    QPointer<CloudBridge> self(this);
    QCoro::Task<QVariantMap> handling = handle(std::move(handler), std::move(arguments));
    const QVariantMap reply = co_await std::move(handling);
    if (self)
        emit self->replied(callId, reply);
}

QCoro::Task<QVariantMap> CloudBridge::handle(QString handler, QVariantList arguments)
{
    // The page shown now must be the cloud web application itself, checked at every call.
    const QUrl page = _page->currentPageUrl();
    // The origin is tested before the handler name, so a page from elsewhere gets the same answer
    // for a known and an unknown name. The handler text comes from the page, so it is shortened
    // and passed through consoleLine before it is logged.
    const QString origin = _studio->origin();
    if (!sameOrigin(page, origin)) {
        bridgeLogWarning(QStringLiteral("[cloud_bridge] refused %1 from a page outside the cloud origin")
                 .arg(consoleLine(handler.left(40))));
        co_return bridgeFailure(QStringLiteral("origin_not_allowed"), QStringLiteral("This page may not use the studio bridge."));
    }
    if (!handlerNames().contains(handler))
        co_return bridgeFailure(QStringLiteral("unknown_handler"));
    QVariantMap reply;
    QString failed;
    try {
        QCoro::Task<QVariantMap> running = run(handler, firstAsMap(arguments));
        reply = co_await std::move(running);
    } catch (const std::exception &e) {
        failed = QString::fromUtf8(e.what());
    }
    // The test is isNull and not isEmpty: an exception with an empty text still leaves a non-null
    // string, so it is reported as a failure and not as an empty reply. The exception's text
    // becomes the "error" value the page receives.
    if (!failed.isNull()) {
        bridgeLogError(QStringLiteral("CloudBridge.%1 failed: %2").arg(handler, failed));
        co_return bridgeFailure(failed);
    }
    co_return reply;
}

QCoro::Task<QVariantMap> CloudBridge::run(QString handler, QVariantMap args)
{
    QPointer<CloudBridge> self(this);
    // Held here: the session outlives this bridge if the page closes while a call waits.
    const std::shared_ptr<CloudSession> session = _session;
    const std::shared_ptr<CloudStudio> studio = _studio;
    if (handler == u"getAuthToken") {
        QCoro::Task<std::optional<QString>> reading = session->token();
        const std::optional<QString> token = co_await std::move(reading);
        co_return bridgeOk({{QStringLiteral("token"), token ? QVariant(*token) : QVariant::fromValue(nullptr)}});
    }
    if (handler == u"refreshToken") {
        // The token is read again only after a successful renewal. A failed one answers "ok" false
        // with a null token, so the page is not handed the old token as if it were new.
        QCoro::Task<bool> refreshing = session->refreshSession();
        const bool refreshed = co_await std::move(refreshing);
        std::optional<QString> token;
        if (refreshed) {
            QCoro::Task<std::optional<QString>> reading = session->token();
            token = co_await std::move(reading);
        }
        co_return QVariantMap{{QStringLiteral("ok"), refreshed},
                              {QStringLiteral("token"), token ? QVariant(*token) : QVariant::fromValue(nullptr)}};
    }
    if (handler == u"getDeviceInfo")
        co_return bridgeOk({{QStringLiteral("platform"), QStringLiteral("windows")}, {QStringLiteral("isDebug"), false}});
    if (handler == u"getThemeTokens")
        co_return bridgeOk({{QStringLiteral("tokens"), themeTokens()}});
    if (handler == u"getLocale") {
        const QString language = studio->language();
        co_return bridgeOk({{QStringLiteral("locale"), language.isEmpty() ? QStringLiteral("en-US") : language}});
    }
    // The zero timer fires on a later turn of the event loop, after this call's reply has been
    // emitted; closing the page directly would end it before its answer. With the bridge as
    // context, the timer does nothing once the bridge is destroyed. Project, route and viewer
    // changes below are deferred in the same way.
    if (handler == u"closeWebView") {
        // The page holds this bridge: while the bridge lives, so does the page.
        QTimer::singleShot(0, this, [page = _page] { page->closeWebView(); });
        co_return bridgeOk();
    }
    if (handler == u"openModelViewer") {
        QCoro::Task<QVariantMap> opening = openModelViewer(args);
        co_return co_await std::move(opening);
    }
    if (handler == u"jumpToHostRoute")
        co_return jumpToHostRoute(args);
    if (handler == u"openCloudProject") {
        const QString id = bridgeText(args, "projectId");
        if (id.isEmpty())
            co_return bridgeFailure(QStringLiteral("projectId_required"));
        if (!isBridgeCloudId(id))
            co_return bridgeFailure(QStringLiteral("invalid_project_id"));
        const QString name = bridgeText(args, "projectName");
        // The row path always follows the id: the page cannot point it at anything else.
        const QString path = QStringLiteral("cloud://") + id;
        QTimer::singleShot(0, this, [page = _page, id, name, path] { page->switchProject(id, name, path); });
        co_return bridgeOk();
    }
    if (handler == u"openExternalUrl")
        co_return openExternalUrl(args);
    if (handler == u"showNativeDialog") {
        QCoro::Task<bool> dialog = studio->showDialog(bridgeText(args, "title"), bridgeText(args, "message"));
        const bool shown = co_await std::move(dialog);
        co_return shown ? bridgeOk() : bridgeFailure(QStringLiteral("no_context"));
    }
    // A severity other than success, warning or error, or none at all, is shown as "info". The
    // toast itself can still fail, which the page sees as no_context.
    if (handler == u"showToast") {
        const QString severity = bridgeText(args, "severity");
        const QString level = severity == u"success" || severity == u"warning" || severity == u"error"
            ? severity
            : QStringLiteral("info");
        if (!self || !_page->showToast(bridgeText(args, "message"), level))
            co_return bridgeFailure(QStringLiteral("no_context"));
        co_return bridgeOk();
    }
    if (handler == u"getModelingOptions") {
        // Only the exact text "mcmc" selects the MCMC schema. A missing model, "default" or an
        // unknown name all get the standard one, so the page cannot ask for another resource by
        // name.
        const QString file = bridgeText(args, "model", QStringLiteral("default")) == u"mcmc"
            ? QStringLiteral(":/assets/option_gsplat_mcmc_windows.json")
            : QStringLiteral(":/assets/option_gsplat_windows.json");
        QFile asset(file);
        if (!asset.open(QIODevice::ReadOnly))
            co_return bridgeFailure(QStringLiteral("asset_load_failed: ") + asset.errorString());
        const std::optional<Json> schema = parseJson(asset.readAll());
        if (!schema)
            co_return bridgeFailure(QStringLiteral("asset_load_failed: not JSON"));
        co_return bridgeOk({{QStringLiteral("schema"), toVariant(*schema)}});
    }
    if (handler == u"selectInputFiles" || handler == u"openLocalFile") {
        bridgeLogWarning(QStringLiteral("CloudBridge.%1 not implemented (Phase B)").arg(handler));
        co_return bridgeFailure(QStringLiteral("not_implemented"));
    }
    if (handler == u"saveDownloadedFile") {
        QCoro::Task<QVariantMap> saving = saveDownloadedFile(args);
        co_return co_await std::move(saving);
    }
    co_return bridgeFailure(QStringLiteral("unknown_handler"));
}

// ---- download map ----

QCoro::Task<void> CloudBridge::ensureCacheLoaded()
{
    // Runs on the UI loop without suspending, so concurrent first uses cannot interleave.
    if (_cacheLoaded)
        co_return;
    // Set before the read, so a stored value that cannot be parsed is reported once and leaves the
    // map empty instead of being tried again at each use.
    _cacheLoaded = true;
    const std::optional<QString> raw = _preferences->getString(kBridgeCacheKey);
    if (raw && !raw->isEmpty()) {
        const std::optional<Json> parsed = parseJson(raw->toUtf8());
        if (!parsed || !parsed->is_object()) {
            bridgeLogWarning(QStringLiteral("[cloud_bridge] download cache load failed: not a JSON object"));
        } else {
            // Entries whose value is not a string are skipped one by one, so a single bad entry
            // does not cost the others.
            for (auto it = parsed->begin(); it != parsed->end(); ++it) {
                if (it.value().is_string())
                    _cache.insert(toQt(it.key()), toQt(it.value().get<std::string>()));
            }
        }
    }
    bridgeLogInfo(QStringLiteral("[cloud_bridge] download cache loaded: %1 %2")
             .arg(_cache.size())
             .arg(_cache.size() == 1 ? QStringLiteral("entry") : QStringLiteral("entries")));
}

// Writes the whole map over the stored one. ensureCacheLoaded has to run first, as both callers
// see to, or entries saved in earlier runs would be lost.
void CloudBridge::persistCache()
{
    Json object = Json::object();
    for (auto it = _cache.constBegin(); it != _cache.constEnd(); ++it)
        object[toStd(it.key())] = toStd(it.value());
    _preferences->setString(kBridgeCacheKey, QString::fromUtf8(dumpJson(object, -1)));
}

QCoro::Task<QHash<QString, QString>> CloudBridge::downloadMap()
{
    co_await ensureCacheLoaded();
    const QHash<QString, QString> copy = _cache;  // g++ 12 moves from a co_return operand
    co_return copy;
}

// Compares canonical forms on both sides, so a path written with ".." or through a link still
// matches. Each call resolves every saved path until one fits, so the cost grows with the number
// of downloads.
bool CloudBridge::isSavedFile(const QString &path) const
{
    const QString wanted = bridgeCanonical(path);
    for (const QString &saved : _cache) {
        if (bridgeCanonical(saved) == wanted)
            return true;
    }
    return false;
}

// ---- handlers with more to them ----

QCoro::Task<QVariantMap> CloudBridge::openModelViewer(QVariantMap args)
{
    co_await ensureCacheLoaded();
    // The page may name a file by path, by id or both, and the path wins. The id alone is looked
    // up in the download map: with "f1" stored as "/m/a.ply", sending only "f1" opens that file.
    const QString fileId = bridgeText(args, "fileId");
    QString path = bridgeText(args, "filePath");
    if (path.isEmpty() && !fileId.isEmpty())
        path = _cache.value(fileId);
    if (path.isEmpty()) {
        bridgeLogWarning(QStringLiteral("[cloud_bridge] openModelViewer: no local path (fileId=%1)").arg(consoleLine(fileId.left(80))));
        co_return bridgeFailure(QStringLiteral("no_local_path"), QStringLiteral("Download the file first."));
    }
    // Only what the studio saved for the page may be shown: a path the page names must be one
    // of the download map's, so the viewer's file server never opens another folder.
    if (!isSavedFile(path)) {
        bridgeLogWarning(QStringLiteral("[cloud_bridge] openModelViewer: refused a file the studio did not save"));
        co_return bridgeFailure(QStringLiteral("not_a_saved_file"), QStringLiteral("Only files downloaded here can be opened."));
    }
    // Type and existence are checked after the map, so a path outside it gets the same refusal
    // whether or not such a file is on the disk. The suffix is the part after the last dot in
    // lower case: "scan.v2.PLY" counts as "ply".
    const QFileInfo file(path);
    const QString suffix = file.suffix().toLower();
    if (suffix != u"ply" && suffix != u"qwil")
        co_return bridgeFailure(QStringLiteral("unsupported_file"), QStringLiteral("Only .ply and .qwil models can be opened."));
    if (!file.isFile()) {
        bridgeLogWarning(QStringLiteral("[cloud_bridge] openModelViewer: file not found ") + path);
        // Forgetting the entry and storing the map at once means that a later request with this id
        // alone ends in no_local_path, which tells the page to download the file first.
        if (!fileId.isEmpty() && _cache.remove(fileId) > 0)
            persistCache();
        co_return bridgeFailure(QStringLiteral("file_not_found"), QStringLiteral("Saved file is missing. Please download again."));
    }
    bridgeLogInfo(QStringLiteral("[cloud_bridge] openModelViewer → %1 / %2").arg(file.absolutePath(), file.fileName()));
    const QString folder = file.absolutePath();
    const QString name = file.fileName();
    // The viewer opens after the page has been told ok, so a failure here can only be logged. The
    // lambda holds its own shared pointer to the studio and copies of the two names, as this
    // coroutine has ended by then.
    QTimer::singleShot(0, this, [studio = _studio, folder, name] {
        if (!studio->openModelViewer(folder, name))
            LogManager::instance().error(QStringLiteral("[cloud_bridge] openModelViewer: no navigation context"));
    });
    co_return bridgeOk({{QStringLiteral("localPath"), path}});
}

QVariantMap CloudBridge::jumpToHostRoute(const QVariantMap &args)
{
    const QString route = bridgeText(args, "route");
    if (route.isEmpty())
        return bridgeFailure(QStringLiteral("route_required"));
    // A route must pass both this check and allowedRoutes, so a new one has to be added in both
    // places. An unknown route and bad arguments for a known one give the page the same
    // route_not_allowed.
    const std::optional<QVariantMap> arguments = checkedRouteArguments(route, args.value(QStringLiteral("arguments")));
    if (!allowedRoutes().contains(route) || !arguments) {
        bridgeLogWarning(QStringLiteral("[cloud_bridge] jumpToHostRoute refused: ") + consoleLine(route.left(80)));
        return bridgeFailure(QStringLiteral("route_not_allowed"));
    }
    // Only a real boolean true replaces the current route; the text "true" or the number 1 counts
    // as false.
    const QVariant replaceValue = args.value(QStringLiteral("replace"));
    const bool replace = replaceValue.typeId() == QMetaType::Bool && replaceValue.toBool();
    QTimer::singleShot(0, this, [studio = _studio, route, arguments = *arguments, replace] {
        studio->openRoute(route, arguments, replace);
    });
    return bridgeOk();
}

// Hands a link to the system only for https, http and mailto, so the page cannot start other kinds
// of handler or open local files this way. Strict parsing rejects malformed text instead of
// repairing it.
QVariantMap CloudBridge::openExternalUrl(const QVariantMap &args)
{
    const QString text = bridgeText(args, "url");
    if (text.isEmpty())
        return bridgeFailure(QStringLiteral("url_required"));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http" && scheme != u"mailto"))
        return bridgeFailure(QStringLiteral("invalid_url"));
    QVariantMap properties{{QStringLiteral("project_id"), _projectId}, {QStringLiteral("scheme"), scheme}};
    // The path of a mailto link is the mail address itself, so only the scheme is reported for it.
    // For web links host and path are sent, without query and fragment.
    if (scheme != u"mailto") {
        properties.insert(QStringLiteral("host"), url.host());
        properties.insert(QStringLiteral("path"), url.path());
    }
    // Sent before the link is opened, so the event counts attempts, including those that end in
    // launch_failed.
    _options.analytics.amplitude(QStringLiteral("cloud_web_open_external"), properties);
    if (!_studio->openExternal(url)) {
        bridgeLogError(QStringLiteral("[cloud_bridge] openExternalUrl: opening returned false"));
        return bridgeFailure(QStringLiteral("launch_failed"));
    }
    return bridgeOk();
}

bool CloudBridge::downloadAllowed(const QUrl &url) const
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    return _options.allowLoopbackHttp && url.scheme() == u"http" && url.host() == u"127.0.0.1";
}

QCoro::Task<QVariantMap> CloudBridge::saveDownloadedFile(QVariantMap args)
{
    QPointer<CloudBridge> self(this);
    const QString fileId = bridgeText(args, "fileId");
    const QString defaultName = bridgeText(args, "defaultName", QStringLiteral("download.bin"));
    const QString urlText = bridgeText(args, "downloadUrl");
    if (urlText.isEmpty())
        co_return bridgeFailure(QStringLiteral("missing_download_url"));
    const QUrl url(urlText, QUrl::StrictMode);
    if (!downloadAllowed(url)) {
        bridgeLogWarning(QStringLiteral("[cloud_bridge] download refused: only https addresses are fetched"));
        co_return bridgeFailure(QStringLiteral("download_url_not_allowed"), QStringLiteral("Downloads must use https."));
    }
    QString path;
    try {
        // A suggested name from the page is a name, never a path.
        const QString suggested = QFileInfo(defaultName).fileName();
        // The dialog may stay open for long, and the page can close meanwhile. That case and an
        // empty path, which means the user chose no place, both end as "cancelled" before anything
        // is fetched.
        QCoro::Task<QString> picking = _page->pickSavePath(QStringLiteral("cloud_save_downloaded_file"), suggested);
        path = co_await std::move(picking);
    } catch (const std::exception &e) {
        bridgeLogError(QStringLiteral("[cloud_bridge] saveFile dialog failed: ") + QString::fromUtf8(e.what()));
        co_return bridgeFailure(QStringLiteral("picker_failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return bridgeFailure(QStringLiteral("cancelled"));
    if (path.isEmpty())
        co_return bridgeFailure(QStringLiteral("cancelled"));
    bridgeLogInfo(QStringLiteral("[cloud_bridge] downloading %1 → %2").arg(consoleLine(defaultName.left(120)), path));
    QCoro::Task<QVariantMap> fetching = download(url, path);
    const QVariantMap reply = co_await std::move(fetching);
    if (!self || !reply.value(QStringLiteral("ok")).toBool())
        co_return reply;
    // Only a finished download is recorded, and only under an id. A file saved without a fileId is
    // on the disk but not in the map, so openModelViewer refuses it even by its path. A second
    // save under the same id replaces the earlier path.
    if (!fileId.isEmpty()) {
        co_await ensureCacheLoaded();
        _cache.insert(fileId, path);
        persistCache();
    }
    co_return reply;
}

// Reports a file fault three ways: the reason to the log, a translated notice to the user, and
// both to the page. It uses _page, so download calls it after a wait only if the bridge still
// exists and otherwise returns the bare reason.
QVariantMap CloudBridge::fileFailure(const QString &path, const SaveProblem &problem)
{
    // The page may show the reply's words or not: the studio says it in its own language.
    const QString notice = SaveTarget::failureText(QStringLiteral("cloud_save_failed"), path, problem);
    bridgeLogError(QStringLiteral("[cloud_bridge] download/write failed: ") + problem.reason);
    _page->showToast(notice, QStringLiteral("error"));
    return bridgeFailure(problem.reason, notice);
}

QCoro::Task<QVariantMap> CloudBridge::download(QUrl url, QString path)
{
    QPointer<CloudBridge> self(this);
    // Written beside the target (its folder made when missing) and put in its place only when
    // complete and, for a file that is there, once the user said it may be replaced.
    StagedFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return fileFailure(path, SaveTarget::writeProblem(file, WriteStep::Create));
    QNetworkRequest request(url);
    // Redirects are followed as long as they do not step down from https to http, which keeps the
    // https rule of downloadAllowed for the later hops.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = HttpClient::networkAccess()->get(request);
    const qint64 cap = _options.maxDownloadBytes;
    // The signal handlers below write to these locals by reference while the coroutine is
    // suspended. An empty problem and an unset writeFault mean that nothing has gone wrong so far.
    qint64 written = 0;
    QString problem;                       // the download's own failure, for the page
    std::optional<SaveProblem> writeFault;  // the file's, for the user
    bool headSeen = false;
    DownloadHeadGate answered;
    QTimer idle;
    idle.setSingleShot(true);
    // Limits silence, not total time: each arriving chunk restarts the timer, so a slow download
    // may run as long as it likes while its pauses stay shorter than the interval.
    idle.setInterval(_options.downloadIdleMilliseconds);
    QObject::connect(&idle, &QTimer::timeout, reply, [reply, &problem] {
        // The cause is stored before abort, because abort can emit finished before it returns, and
        // code that runs then must already find the real reason.
        problem = QStringLiteral("the download stalled");
        reply->abort();
    });
    // The context object of these connections is the reply, which lives until its deferred
    // deletion, after this frame is gone. Qt would not cut them in time, so they are collected to
    // be disconnected by hand.
    QList<QMetaObject::Connection> connections;
    connections << QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, &problem, &headSeen, &answered] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            return;  // a redirect being followed: the file's head comes later
        // A server that sends no length gives 0 here, which passes. Such a download is held to the
        // limit by the running count in the readyRead handler.
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > cap) {
            problem = QStringLiteral("the file is larger than the download limit");
            reply->abort();
        }
        headSeen = true;
        emit answered.known();
    });
    // The gate is opened here as well because an answer can end without any head, as when the
    // connection is refused; the wait below would otherwise never finish.
    connections << QObject::connect(reply, &QNetworkReply::finished, reply, [&idle, &answered] {
        idle.stop();  // a replace question may keep the download waiting long after its end
        emit answered.known();
    });
    connections << QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &file, &written, cap, &problem, &writeFault, &idle] {
        idle.start();
        const QByteArray chunk = reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 || !problem.isEmpty() || writeFault)
            return;  // an error page is not the file
        // Counted before writing, so the chunk that crosses the limit is not written: with a cap
        // of 100 and 90 bytes stored, a chunk of 20 makes 110 and aborts the download.
        written += chunk.size();
        if (written > cap) {
            problem = QStringLiteral("the file is larger than the download limit");
            reply->abort();
            return;
        }
        if (file.write(chunk) != chunk.size()) {
            writeFault = SaveTarget::writeProblem(file, WriteStep::Write);
            reply->abort();
        }
    });
    idle.start();
    // The state is tested before waiting, since a signal that has already fired would not wake the
    // coroutine.
    if (!headSeen && !reply->isFinished())
        co_await qCoro(&answered, &DownloadHeadGate::known);
    // The file's size is known now (when the server says it): a drive without room for it is told
    // before the user is asked to replace a file that could not be replaced anyway.
    const bool isFile = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200
        && reply->error() == QNetworkReply::NoError && problem.isEmpty() && !writeFault;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (isFile && length.isValid()) {
        // Asks only for the space still needed, as the bytes written so far already occupy the
        // drive: 500 announced and 20 written leaves 480. The lower bound of 0 covers a body that
        // turns out longer than its stated length. Advice other than FreeSpace is ignored here.
        const SaveProblem room = SaveTarget::check(path, std::max<qint64>(0, length.toLongLong() - written));
        if (!room.isEmpty() && room.advice == SaveAdvice::FreeSpace)
            writeFault = room;
    }
    bool asked = false;
    if (isFile && !writeFault && QFileInfo::exists(path)) {
        // The download goes on while the question is open, as the handlers keep writing to the
        // staged file. A yes therefore often finds the data already there, and asked keeps the
        // user from being asked again before the commit.
        QCoro::Task<bool> asking = _page->confirmReplace(path);
        const bool replace = co_await std::move(asking);
        asked = true;
        if (!replace || !self) {
            // The handlers are cut before abort so that its signals no longer reach them. Only the
            // staged copy is then discarded; the user's existing file has not been touched.
            for (const QMetaObject::Connection &connection : connections)
                QObject::disconnect(connection);
            reply->abort();
            reply->deleteLater();
            file.cancelWriting();
            bridgeLogInfo(QStringLiteral("[cloud_bridge] download not saved: %1 was kept").arg(path));
            co_return bridgeFailure(QStringLiteral("cancelled"));
        }
    }
    if (writeFault && !reply->isFinished())
        reply->abort();
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    idle.stop();
    // The handlers above hold references into this frame.
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Bytes that the readyRead handler has not taken by the end are still in the reply. For a good
    // answer they go through the same limit and write check below; for an error answer they supply
    // the text for the log.
    const QByteArray rest = reply->readAll();
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString networkText = reply->errorString();
    reply->deleteLater();
    if (problem.isEmpty() && !writeFault && status == 200 && networkError == QNetworkReply::NoError) {
        written += rest.size();
        if (written > cap)
            problem = QStringLiteral("the file is larger than the download limit");
        else if (!rest.isEmpty() && file.write(rest) != rest.size())
            writeFault = SaveTarget::writeProblem(file, WriteStep::Write);
    }
    // The order of these checks decides which cause is reported. An abort made above also leaves a
    // network error on the reply, so the file's fault and the download's own problem come first;
    // otherwise the page would only learn that the operation was cancelled.
    if (writeFault) {
        file.cancelWriting();
        co_return self ? fileFailure(path, *writeFault) : bridgeFailure(writeFault->reason);
    }
    if (!problem.isEmpty()) {
        file.cancelWriting();
        bridgeLogError(QStringLiteral("[cloud_bridge] download/write failed: ") + problem);
        co_return bridgeFailure(problem);
    }
    // Tested before the network error because Qt also sets one for answers such as 404, and the
    // page should get "http_404" rather than a general text. A status of 0 means that no HTTP
    // answer arrived, which is left to the next check.
    if (status != 200 && status != 0) {
        file.cancelWriting();
        bridgeLogError(QStringLiteral("[cloud_bridge] download failed HTTP %1: %2").arg(status).arg(consoleLine(QString::fromUtf8(rest.left(200)))));
        co_return bridgeFailure(QStringLiteral("http_%1").arg(status), QStringLiteral("Download failed with status %1").arg(status));
    }
    if (networkError != QNetworkReply::NoError) {
        file.cancelWriting();
        bridgeLogError(QStringLiteral("[cloud_bridge] download/write failed: ") + networkText);
        co_return bridgeFailure(networkText);
    }
    // A file that appeared while the download ran (none was there when it started) is not
    // replaced unasked either.
    if (!asked && QFileInfo::exists(path)) {
        QCoro::Task<bool> asking = _page->confirmReplace(path);
        const bool replace = co_await std::move(asking);
        if (!replace || !self) {
            file.cancelWriting();
            co_return bridgeFailure(QStringLiteral("cancelled"));
        }
    }
    if (!file.commit()) {
        const SaveProblem failure = SaveTarget::writeProblem(file, WriteStep::Finish);
        co_return self ? fileFailure(path, failure) : bridgeFailure(failure.reason);
    }
    bridgeLogInfo(QStringLiteral("[cloud_bridge] saved %1 bytes to %2").arg(written).arg(path));
    // The file is in place by now, so a closed page costs only the toast, and the reply still
    // reports success with the path. The map entry is added by saveDownloadedFile once it sees
    // this reply.
    if (self)
        _page->showToast(Translations::text(QStringLiteral("cloud_saved"), {{QStringLiteral("path"), QDir::toNativeSeparators(path)}}),
                         QStringLiteral("success"));
    co_return bridgeOk({{QStringLiteral("localPath"), path}});
}

} // namespace zorv

#include "cloud_bridge.moc"
