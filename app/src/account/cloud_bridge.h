#pragma once

#include "account/cloud_studio.h"
#include "analytics/analytics.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace zorv {

class PreferencesStore;
struct SaveProblem;

// How a bridge downloads and where it keeps its download map.
struct CloudBridgeOptions {
    PreferencesStore *preferences = nullptr;  // required: holds the download map
    Analytics analytics;
    // Downloads over plain http to 127.0.0.1 (the tests' stand-ins); https only otherwise.
    bool allowLoopbackHttp = false;
    qint64 maxDownloadBytes = qint64(8) << 30;
    // Without data for this long a download fails (the whole download may take longer).
    int downloadIdleMilliseconds = 300000;
};

// The studio's side of the cloud page's script bridge: named handlers that the page calls with an
// argument list and that answer a reply object {"ok", "error", "message", ...}. It serves the cloud
// web origin only (scheme, host and port of the main frame at call time), keeps the download map
// (file id → the path the studio saved it to; preference "cloud_download_cache_v1") and opens
// only files the studio saved. One per web view. UI thread.
class CloudBridge : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the cloud project screen")

public:
    // The handler names, in registration order.
    static const QStringList &handlerNames();
    // The routes the page may open, with their argument rules.
    static const QStringList &allowedRoutes();
    static constexpr qsizetype kMaxConsoleLine = 300;

    // `page` holds the bridge and outlives it; `session` and `studio` are required.
    CloudBridge(std::shared_ptr<CloudSession> session, std::shared_ptr<CloudStudio> studio, CloudPage *page,
                CloudBridgeOptions options, QString projectId, QObject *parent = nullptr);

    [[nodiscard]] QString projectId() const { return _projectId; }
    void setProjectId(const QString &id) { _projectId = id; }

    // The page's call: `handler` with `arguments`; the reply goes out through `replied`.
    Q_INVOKABLE void call(int callId, const QString &handler, const QVariantList &arguments);
    // The same, awaitable.
    QCoro::Task<QVariantMap> handle(QString handler, QVariantList arguments);

    // True when `pageUrl` has the scheme, host and port of `origin`.
    [[nodiscard]] static bool sameOrigin(const QUrl &pageUrl, const QString &origin);
    // The first argument as a map: a map, or a text holding a JSON object; else empty.
    [[nodiscard]] static QVariantMap firstAsMap(const QVariantList &arguments);
    // Page console text as one bounded log line: controls become spaces, at most kMaxConsoleLine.
    [[nodiscard]] static QString consoleLine(const QString &message);
    // The checked arguments of a route the page may open; nullopt when refused.
    [[nodiscard]] static std::optional<QVariantMap> checkedRouteArguments(const QString &route, const QVariant &arguments);
    [[nodiscard]] static QVariantMap themeTokens();

    // The download map as loaded (loads it first).
    QCoro::Task<QHash<QString, QString>> downloadMap();

signals:
    void replied(int callId, const QVariantMap &reply);

private:
    QCoro::Task<void> serve(int callId, QString handler, QVariantList arguments);
    QCoro::Task<QVariantMap> run(QString handler, QVariantMap args);
    QCoro::Task<void> ensureCacheLoaded();
    void persistCache();
    QCoro::Task<QVariantMap> openModelViewer(QVariantMap args);
    QVariantMap jumpToHostRoute(const QVariantMap &args);
    QVariantMap openExternalUrl(const QVariantMap &args);
    QCoro::Task<QVariantMap> saveDownloadedFile(QVariantMap args);
    QCoro::Task<QVariantMap> download(QUrl url, QString path);
    // Tells the user why the download could not be saved to `path` and answers the page.
    QVariantMap fileFailure(const QString &path, const SaveProblem &problem);
    [[nodiscard]] bool downloadAllowed(const QUrl &url) const;
    [[nodiscard]] bool isSavedFile(const QString &path) const;

    std::shared_ptr<CloudSession> _session;
    std::shared_ptr<CloudStudio> _studio;
    CloudPage *_page;
    CloudBridgeOptions _options;
    QString _projectId;
    PreferencesStore *_preferences;
    QHash<QString, QString> _cache;
    bool _cacheLoaded = false;
};

} // namespace zorv
