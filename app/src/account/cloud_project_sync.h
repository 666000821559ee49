#pragma once

#include "account/cloud_thumbnail_controller.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace zorv {

class PreferencesStore;

// What the cloud sync needs of the project registry, which lives above the account. The shell
// fills it from the registry's controller; every write is awaited before the next.
struct CloudProjectRegistry {
    struct Row {
        qint64 id = 0;
        QString path;
    };
    // The loaded rows whose path starts with "cloud://".
    std::function<QList<Row>()> cloudRows;
    // nullopt when the insert failed.
    std::function<QCoro::Task<std::optional<qint64>>(QString name, QString path, bool is360,
                                                     std::optional<QDateTime> created,
                                                     std::optional<QDateTime> updated)> addProject;
    std::function<QCoro::Task<bool>(qint64 id, bool is360)> syncProject360Flag;
    // True when a date was written; throws when the write failed.
    std::function<QCoro::Task<bool>(qint64 id, std::optional<QDateTime> created, std::optional<QDateTime> updated)>
        syncProjectDates;
    std::function<QCoro::Task<void>()> loadProjects;
    // Deletes every cloud row; answers the count.
    std::function<QCoro::Task<int>()> deleteCloudProjects;
};

struct CloudProjectSyncDependencies {
    PreferencesStore *preferences = nullptr;  // default: the application's store
    CloudApiAccess api;
    // The thumbnails and the registry as registered now; null / nullopt when there is none.
    std::function<CloudThumbnailController *()> thumbnails;
    std::function<std::optional<CloudProjectRegistry>()> registry;
};

// Mirrors the signed-in user's cloud projects into the project registry as "cloud://<id>" rows,
// and removes a previous user's cloud rows, thumbnails and caches when another user signs in on
// this machine. Never removes rows of the same user. UI thread.
class CloudProjectSync
{
public:
    static constexpr int kPageSize = 50;
    static constexpr int kMaxPages = 20;

    explicit CloudProjectSync(CloudProjectSyncDependencies dependencies = {});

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
