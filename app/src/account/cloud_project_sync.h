#pragma once

#include "account/cloud_thumbnail_controller.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace zorv {

class PreferencesStore;

// What the cloud sync needs of the project registry, which lives above the account. The shell
// fills it from the registry's controller; every write is awaited before the next.
class CloudProjectRegistry
{
public:
    struct Row {
        qint64 id = 0;
        QString path;
    };

    virtual ~CloudProjectRegistry() = default;
    // The loaded rows whose path starts with "cloud://".
    [[nodiscard]] virtual QList<Row> cloudRows() const = 0;
    // nullopt when the insert failed.
    virtual QCoro::Task<std::optional<qint64>> addProject(QString name, QString path, bool is360,
                                                          std::optional<QDateTime> created,
                                                          std::optional<QDateTime> updated) = 0;
    virtual QCoro::Task<bool> syncProject360Flag(qint64 id, bool is360) = 0;
    // True when a date was written; throws when the write failed.
    virtual QCoro::Task<bool> syncProjectDates(qint64 id, std::optional<QDateTime> created,
                                               std::optional<QDateTime> updated) = 0;
    virtual QCoro::Task<void> loadProjects() = 0;
    // Deletes every cloud row; answers the count.
    virtual QCoro::Task<int> deleteCloudProjects() = 0;
};

struct CloudProjectSyncDependencies {
    PreferencesStore *preferences = nullptr;  // required
    std::shared_ptr<CloudApi> api;            // required
    // The thumbnails and the registry as registered now; none: nothing to seed or mirror into.
    QPointer<CloudThumbnailController> thumbnails;
    std::shared_ptr<CloudProjectRegistry> registry;
};

// Mirrors the signed-in user's cloud projects into the project registry as "cloud://<id>" rows,
// and removes a previous user's cloud rows, thumbnails and caches when another user signs in on
// this machine. Never removes rows of the same user. UI thread.
class CloudProjectSync
{
public:
    static constexpr int kPageSize = 50;
    static constexpr int kMaxPages = 20;

    explicit CloudProjectSync(CloudProjectSyncDependencies dependencies);

    // "userId", else "user_id", else "id" of the saved "user_data" object, as text.
    [[nodiscard]] std::optional<QString> getBackendUserId() const;
    QCoro::Task<void> enforceCloudUserGuard();
    // The number of cloud rows added.
    QCoro::Task<int> syncCloudProjects();
    // The cloud rows, thumbnails, download map and "last_cloud_user_id"; each step on its own.
    QCoro::Task<void> cleanupCloudUserData();

    // A server time; one without a zone is UTC. Local time, or none when unreadable.
    [[nodiscard]] static std::optional<QDateTime> parseServerTime(const Json &value);

private:
    CloudProjectSyncDependencies _deps;
};

} // namespace zorv
