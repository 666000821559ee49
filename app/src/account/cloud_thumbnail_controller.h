#pragma once

#include "core/json.h"

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <QPointer>

#include <memory>
#include <optional>

namespace zorv {

// How the cloud side reads the studio API: the stored access token, a page of the user's cloud
// projects and one project's detail (nullopt unless HTTP 200 with a readable body).
class CloudApi
{
public:
    virtual ~CloudApi() = default;
    // nullopt when nobody is signed in.
    virtual QCoro::Task<std::optional<QString>> token() = 0;
    virtual QCoro::Task<std::optional<Json>> fetchProjectPage(int page, QString token) = 0;
    virtual QCoro::Task<std::optional<Json>> fetchProjectDetail(QString projectId, QString token) = 0;
};

// Per cloud project id, the address of the thumbnail the cloud keeps for it. Filled in bulk by the
// cloud sync, refreshed one project at a time when the cloud page closes or switches project, read
// by the library's cards, emptied at sign-out, on a change of cloud user and from the menu. Lives
// in memory only; the pictures themselves are cached on disk by the views' network cache.
// UI thread.
class CloudThumbnailController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered at start-up")

public:
    // `api` is required.
    explicit CloudThumbnailController(std::shared_ptr<CloudApi> api, QObject *parent = nullptr);

    // The URL for `projectId`; none when nothing is known or the cloud reported none.
    [[nodiscard]] std::optional<QString> urlFor(const QString &projectId) const;
    Q_INVOKABLE QString thumbnailFor(const QString &projectId) const { return urlFor(projectId).value_or(QString()); }
    [[nodiscard]] bool hasEntry(const QString &projectId) const { return _urls.contains(projectId); }
    [[nodiscard]] bool isFetching(const QString &projectId) const { return _inFlight.contains(projectId); }
    [[nodiscard]] int size() const { return static_cast<int>(_urls.size()); }

    // Stores what the cloud list reports, skipping ids being fetched and entries already equal
    // (query included). Notifies once when anything changed.
    void seedAll(const QHash<QString, std::optional<QString>> &urls);
    // Fetches one project's thumbnail address; completes at once while a fetch for it runs.
    QCoro::Task<void> refreshFor(QString projectId);
    QCoro::Task<void> fetch(QString projectId);
    // Empties the map and the in-flight set; true when anything was held.
    bool clearAll();

    // The text before the first "?": an answer that differs only in its query keeps the stored
    // URL and the picture cached for it.
    [[nodiscard]] static std::optional<QString> stableKey(const std::optional<QString> &url);

signals:
    // Emitted once per change of the map.
    void thumbnailsChanged();

private:
    std::shared_ptr<CloudApi> _api;
    QHash<QString, std::optional<QString>> _urls;
    QSet<QString> _inFlight;
};

} // namespace zorv
