#include "account/cloud_project_sync.h"

#include "core/preferences_store.h"
#include "core/session_diagnostics.h"

#include <QRegularExpression>
#include <QSet>

#include <exception>

namespace zorv {

namespace {

const QString kSyncUserData = QStringLiteral("user_data");
const QString kSyncLastCloudUserId = QStringLiteral("last_cloud_user_id");
const QString kSyncDownloadCache = QStringLiteral("cloud_download_cache_v1");
// The cloud project screen strips this same prefix to get the id back, so the two must stay alike.
const QString kSyncCloudPrefix = QStringLiteral("cloud://");

// A JSON value used as text: strings as they are, numbers and the rest as JSON.
std::optional<QString> syncText(const Json &object, const char *key)
{
    // A missing key and an explicit null both give no value, while an empty string is a value. The
    // number 42 becomes "42", so ids work whether the server sends them as text or as numbers.
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return std::nullopt;
    const Json &value = object[key];
    if (value.is_string())
        return toQt(value.get<std::string>());
    return toQt(value.dump());
}

} // namespace

CloudProjectSync::CloudProjectSync(CloudProjectSyncDependencies dependencies)
    : _deps(std::move(dependencies))
{
    // Checked in debug builds only; callers must always pass both.
    Q_ASSERT(_deps.preferences && _deps.api);
}

std::optional<QString> CloudProjectSync::getBackendUserId() const
{
    const std::optional<QString> raw = _deps.preferences->getString(kSyncUserData);
    if (!raw || raw->isEmpty())
        return std::nullopt;
    const std::optional<Json> data = parseJson(raw->toUtf8());
    if (!data || !data->is_object())
        return std::nullopt;
    // The first key with a value wins, even when that value is an empty string, so callers still
    // have to test for emptiness.
    for (const char *key : {"userId", "user_id", "id"}) {
        if (const auto id = syncText(*data, key))
            return id;
    }
    return std::nullopt;
}

// Uses its members again after the wait, so the sync object and the preferences must outlive the
// returned task.
QCoro::Task<void> CloudProjectSync::cleanupCloudUserData()
{
    if (const std::shared_ptr<CloudProjectRegistry> registry = _deps.registry) {
        try {
            QCoro::Task<int> deleting = registry->deleteCloudProjects();
            co_await std::move(deleting);
        } catch (const std::exception &e) {
            // The error ends here so that the thumbnails and the saved keys are still cleared when
            // the rows could not be deleted.
            AccountLog::warning(QStringLiteral("[cloud_sync] deleting cloud rows failed: ") + QString::fromUtf8(e.what()));
        }
    }
    if (CloudThumbnailController *thumbnails = _deps.thumbnails.data())
        thumbnails->clearAll();
    _deps.preferences->remove(kSyncDownloadCache);
    _deps.preferences->remove(kSyncLastCloudUserId);
}

QCoro::Task<void> CloudProjectSync::enforceCloudUserGuard()
{
    const std::optional<QString> id = getBackendUserId();
    const std::optional<QString> last = _deps.preferences->getString(kSyncLastCloudUserId);
    if (id && !id->isEmpty()) {
        // With no id stored, last is empty and differs from any id, so the first run for a user
        // cleans up as well.
        if (last != id) {
            AccountLog::info(QStringLiteral("[cloud_sync] cloud user changed: cleaning the previous user's cloud data"));
            co_await cleanupCloudUserData();
            // Written only after the cleanup, which removes this same key; set earlier, the id
            // would be lost and the next run would clean up again.
            _deps.preferences->setString(kSyncLastCloudUserId, *id);
        }
        co_return;
    }
    // Without a user id only the remembered id goes. The cloud rows stay until a later run finds
    // an id, which then differs from the missing one and starts the cleanup.
    if (_deps.preferences->contains(kSyncLastCloudUserId))
        _deps.preferences->remove(kSyncLastCloudUserId);
}

std::optional<QDateTime> CloudProjectSync::parseServerTime(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    QString text = toQt(value.get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Turns "2024-05-01 10:20:30" into "2024-05-01T10:20:30"; with no zone at its end it then gets
    // a "Z" and is read as UTC.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        text[blank] = QLatin1Char('T');
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d{2}:?\\d{2})$"));
    if (!zone.match(text).hasMatch())
        text += QLatin1Char('Z');
    // Qt reads "+0900" only with the colon.
    static const QRegularExpression compactOffset(QStringLiteral("([+-]\\d{2})(\\d{2})$"));
    // "+0900" becomes "+09:00". Text ending in "Z" or in an offset with a colon does not match and
    // stays as it is.
    text.replace(compactOffset, QStringLiteral("\\1:\\2"));
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

QCoro::Task<int> CloudProjectSync::syncCloudProjects()
{
    const std::shared_ptr<CloudApi> api = _deps.api;
    QCoro::Task<std::optional<QString>> tokenTask = api->token();
    const std::optional<QString> token = co_await std::move(tokenTask);
    if (!token || token->isEmpty())
        co_return 0;

    QList<Json> collected;
    // Reads at most 20 pages, which at 50 projects each makes 1,000. A failed or malformed page
    // ends the loop but keeps what earlier pages brought; a partial list does no harm to other
    // rows, since nothing is deleted for being absent from it.
    for (int page = 1; page <= kMaxPages; ++page) {
        std::optional<Json> body;
        try {
            QCoro::Task<std::optional<Json>> request = api->fetchProjectPage(page, *token);
            body = co_await std::move(request);
        } catch (const std::exception &) {
            break;
        }
        if (!body || !body->is_object() || !body->contains("result") || !(*body)["result"].is_object())
            break;
        const Json &result = (*body)["result"];
        const Json *list = nullptr;
        if (result.contains("items") && result["items"].is_array())
            list = &result["items"];
        else if (result.contains("projects") && result["projects"].is_array())
            list = &result["projects"];
        if (!list || list->empty())
            break;
        for (const Json &element : *list) {
            if (element.is_object())
                collected.append(element);
        }
        // A page that is not full is the last one. The raw list size is compared, so skipped
        // elements that are not objects do not end the paging early.
        if (list->size() < static_cast<size_t>(kPageSize))
            break;
    }
    if (collected.isEmpty())
        co_return 0;

    // Done before the registry is looked at, so thumbnails are seeded even when there is no
    // registry.
    if (CloudThumbnailController *thumbnails = _deps.thumbnails.data()) {
        QHash<QString, std::optional<QString>> urls;
        for (const Json &project : collected) {
            const auto id = syncText(project, "project_id");
            if (!id || id->isEmpty())
                continue;
            std::optional<QString> url;
            if (project.contains("thumbnail_url") && project["thumbnail_url"].is_string())
                url = toQt(project["thumbnail_url"].get<std::string>());
            // A project without a thumbnail address is passed on with no value, which records that
            // it has none.
            urls.insert(*id, url);
        }
        thumbnails->seedAll(urls);
    }

    const std::shared_ptr<CloudProjectRegistry> registry = _deps.registry;
    if (!registry)
        co_return 0;
    // Existing rows by path, for telling new projects from known ones without asking the registry
    // each time.
    QHash<QString, qint64> rows;
    for (const CloudProjectRegistry::Row &row : registry->cloudRows())
        rows.insert(row.path, row.id);
    int added = 0;
    bool changed = false;
    for (const Json &project : collected) {
        const auto id = syncText(project, "project_id");
        const auto name = syncText(project, "name");
        if (!id || id->isEmpty() || !name)
            continue;
        const QString path = kSyncCloudPrefix + *id;
        // Both the text "360" and the number 360 match, because syncText() writes numbers as text.
        const bool is360 = syncText(project, "type").value_or(QString()) == u"360";
        const std::optional<QDateTime> created = parseServerTime(project.value("created_at", Json()));
        std::optional<QDateTime> updated = parseServerTime(project.value("updated_at", Json()));
        if (!updated)
            updated = created;
        if (!rows.contains(path)) {
            std::optional<qint64> rowId;
            try {
                QCoro::Task<std::optional<qint64>> insert = registry->addProject(*name, path, is360, created, updated);
                rowId = co_await std::move(insert);
            } catch (const std::exception &) {
            }
            if (rowId) {
                // Remembering the new row sends a second entry with the same id down the update
                // path instead of adding the project twice.
                rows.insert(path, *rowId);
                ++added;
            }
            // A row that could not be added is not counted; it is still absent at the next sync,
            // which tries again.
            continue;
        }
        const qint64 rowId = rows.value(path);
        // The flag and the dates have separate try blocks, so a failed flag write does not keep
        // the dates from being written.
        try {
            QCoro::Task<bool> flag = registry->syncProject360Flag(rowId, is360);
            co_await std::move(flag);
        } catch (const std::exception &) {
        }
        try {
            QCoro::Task<bool> dates = registry->syncProjectDates(rowId, created, updated);
            const bool datesChanged = co_await std::move(dates);
            if (datesChanged)
                changed = true;
        } catch (const std::exception &) {
        }
    }
    // One reload after the loop covers all the date changes.
    if (changed) {
        QCoro::Task<void> reload = registry->loadProjects();
        co_await std::move(reload);
    }
    co_return added;
}

} // namespace zorv
