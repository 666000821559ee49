/*
 * Keeps the thumbnail address of each cloud project and signals when the set changes. Addresses
 * arrive in bulk through seedAll(), or one at a time through fetch(), which asks the server for a
 * project's details. The in-flight set ties the two together: it stops a second fetch of the same
 * project and keeps a bulk seed from overwriting one that is being fetched.
 */
#include "account/cloud_thumbnail_controller.h"

#include "core/session_diagnostics.h"

#include <QPointer>

#include <exception>

namespace zorv {

CloudThumbnailController::CloudThumbnailController(std::shared_ptr<CloudApi> api, QObject *parent)
    : QObject(parent)
    , _api(std::move(api))
{
    Q_ASSERT(_api);
}

// Drops the query, so "a.png?s=1" and "a.png?s=2" both give "a.png" and count as the same picture.
// No address stays no address.
std::optional<QString> CloudThumbnailController::stableKey(const std::optional<QString> &url)
{
    if (!url)
        return std::nullopt;
    const qsizetype q = url->indexOf(QLatin1Char('?'));
    return q < 0 ? *url : url->left(q);
}

// No value means either that the project is unknown or that it is known to have no thumbnail.
std::optional<QString> CloudThumbnailController::urlFor(const QString &projectId) const
{
    const auto it = _urls.constFind(projectId);
    return it == _urls.constEnd() ? std::nullopt : *it;
}

void CloudThumbnailController::seedAll(const QHash<QString, std::optional<QString>> &urls)
{
    bool changed = false;
    for (auto it = urls.constBegin(); it != urls.constEnd(); ++it) {
        if (it.key().isEmpty() || _inFlight.contains(it.key()))
            continue;
        const auto existing = _urls.constFind(it.key());
        // Compares the whole address, query included, so a seed replaces an address of which only
        // the query changed; fetch() compares without the query.
        if (existing != _urls.constEnd() && *existing == it.value())
            continue;
        _urls.insert(it.key(), it.value());
        changed = true;
    }
    if (changed)
        emit thumbnailsChanged();
}

QCoro::Task<void> CloudThumbnailController::refreshFor(QString projectId)
{
    if (_inFlight.contains(projectId))
        co_return;
    co_await fetch(std::move(projectId));
}

QCoro::Task<void> CloudThumbnailController::fetch(QString projectId)
{
    if (projectId.isEmpty() || _inFlight.contains(projectId))
        co_return;
    QPointer<CloudThumbnailController> self(this);
    _inFlight.insert(projectId);
    // Its own share keeps the API alive if the controller is destroyed during a wait; self tells
    // afterwards whether members may still be touched.
    const std::shared_ptr<CloudApi> api = _api;
    try {
        QCoro::Task<std::optional<QString>> tokenTask = api->token();
        const std::optional<QString> token = co_await std::move(tokenTask);
        std::optional<Json> body;
        if (self && token && !token->isEmpty()) {
            QCoro::Task<std::optional<Json>> detail = api->fetchProjectDetail(projectId, *token);
            body = co_await std::move(detail);
        }
        if (self && body) {
            // Stays without a value when the answer has no result object or no thumbnail, and is
            // then stored as known to have none.
            std::optional<QString> url;
            if (body->is_object() && body->contains("result") && (*body)["result"].is_object()) {
                const Json &result = (*body)["result"];
                if (result.contains("thumbnail_url")) {
                    const Json &value = result["thumbnail_url"];
                    if (value.is_string())
                        url = toQt(value.get<std::string>());
                    else if (!value.is_null())
                        throw std::runtime_error("thumbnail_url is neither text nor null");
                }
            }
            const auto existing = _urls.constFind(projectId);
            if (existing == _urls.constEnd() || stableKey(*existing) != stableKey(url)) {
                _urls.insert(projectId, url);
                emit thumbnailsChanged();
            }
        }
    } catch (const std::exception &e) {
        AccountLog::error(QStringLiteral("[cloud_thumb] fetch failed for %1: %2").arg(projectId, QString::fromUtf8(e.what())));
    }
    // Reached after success and after a caught error alike; an id left in the set would block
    // every later fetch and seed of that project.
    if (self)
        self->_inFlight.remove(projectId);
}

bool CloudThumbnailController::clearAll()
{
    // A running fetch counts as held, so the signal can be sent even when no address was stored.
    const bool held = !_urls.isEmpty() || !_inFlight.isEmpty();
    _urls.clear();
    _inFlight.clear();
    if (held)
        emit thumbnailsChanged();
    return held;
}

} // namespace zorv
