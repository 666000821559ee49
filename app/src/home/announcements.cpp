/*
 * Fetches the latest announcement, decides whether the user still has to see it, and opens it in a
 * dialog. The automatic check compares the announcement's version with one number kept in the
 * preferences, and closing the dialog with its button raises that number to the version shown. The
 * menu path shows the last fetched announcement whatever has been read, and fetches just when none
 * is remembered. Request and format failures end as "no announcement" and are not passed on to the
 * caller.
 */
#include "home/announcements.h"

#include "core/preferences_store.h"

#include <stdexcept>

namespace zorv {

namespace {

// The stored value is a decimal text. Under another key the read version would start from 0 again
// and closed announcements would reappear.
const QString kNotificationVersion = QStringLiteral("notification_version");

qint64 announcementInteger(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return 0;
    // Accepts integers alone: 3 passes, while 3.0 and "3" throw, which fetchNotification() turns
    // into no announcement.
    if (!it->is_number_integer())
        throw std::runtime_error(std::string("announcement \"") + key + "\" is not an integer");
    return it->get<qint64>();
}

QString announcementText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::runtime_error(std::string("announcement \"") + key + "\" is not a text");
    return toQt(it->get<std::string>());
}

} // namespace

NotificationModel NotificationModel::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error("announcement is not an object");
    NotificationModel n;
    n.id = announcementInteger(json, "id");
    n.title = announcementText(json, "title");
    n.content = announcementText(json, "content");
    n.version = announcementInteger(json, "version");
    return n;
}

Json NotificationModel::toJson() const
{
    Json out = Json::object();
    out["id"] = id;
    out["title"] = toStd(title);
    out["content"] = toStd(content);
    out["version"] = version;
    return out;
}

QString NotificationModel::toString() const
{
    return QStringLiteral("NotificationModel(id: %1, title: %2, version: %3)")
        .arg(QString::number(id), title, QString::number(version));
}

NotificationService::NotificationService(Dependencies deps)
    : _deps(std::move(deps))
{
}

// The remembered announcement is replaced on success alone, so after a failed request
// lastFetched() still gives the earlier one. The try block spans the await, so an exception from
// the request ends here too, as does one from fromJson().
QCoro::Task<std::optional<NotificationModel>> NotificationService::fetchNotification()
{
    try {
        if (!_deps.fetch)
            co_return std::nullopt;
        auto pending = _deps.fetch();
        const ApiResponse<Json> r = co_await std::move(pending);
        if (!r.isSuccess() || !r.result)
            co_return std::nullopt;
        NotificationModel n = NotificationModel::fromJson(*r.result);
        _last = n;
        co_return n;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// No store, no saved value and a text that is not a number all read as 0, meaning nothing has been
// read yet.
qint64 NotificationService::getLocalVersion() const
{
    if (!_deps.preferences)
        return 0;
    bool ok = false;
    const qint64 v = _deps.preferences->getString(kNotificationVersion).value_or(QString()).toLongLong(&ok);
    return ok ? v : 0;
}

void NotificationService::saveLocalVersion(qint64 version)
{
    if (_deps.preferences)
        _deps.preferences->setString(kNotificationVersion, QString::number(version));
}

QCoro::Task<std::optional<NotificationModel>> NotificationService::checkForNewNotification()
{
    auto pending = fetchNotification();
    const std::optional<NotificationModel> latest = co_await std::move(pending);
    if (!latest)
        co_return std::nullopt;
    // Strictly above: with 5 stored, version 5 stays quiet and version 6 is shown. An announcement
    // without a version reads as 0 and so is not shown automatically on a fresh profile.
    if (latest->version > getLocalVersion())
        co_return latest;
    co_return std::nullopt;
}

void NotificationService::markAsRead(const NotificationModel &notification)
{
    saveLocalVersion(notification.version);
}

namespace {

// The keys are the property names handed to the dialog, so they have to match the ones it
// declares.
QVariantMap announcementProperties(const NotificationModel &n)
{
    return {{QStringLiteral("titleText"), n.title}, {QStringLiteral("contentText"), n.content}};
}

} // namespace

NotificationDialogs::NotificationDialogs(NotificationService *service, std::shared_ptr<AnnouncementView> view)
    : _service(service)
    , _view(std::move(view))
{
    Q_ASSERT(_service && _view);
}

// The result tells whether a dialog opened, not whether it was read. A dialog closed with an
// action other than "close" gives true but leaves the version unmarked, so the next check shows it
// again.
QCoro::Task<bool> NotificationDialogs::checkAndShow()
{
    auto pending = _service->checkForNewNotification();
    const std::optional<NotificationModel> fresh = co_await std::move(pending);
    // Asked after the await, because the calling view may have gone while the request was running.
    if (!fresh || !_view->contextMounted())
        co_return false;
    auto shown = _view->showDialog(QStringLiteral("announcement"), announcementProperties(*fresh));
    const std::optional<QString> action = co_await std::move(shown);
    if (!action)
        co_return false;
    if (*action == u"close")
        _service->markAsRead(*fresh);
    co_return true;
}

// Opens a dialog even without an announcement: a failed fetch leads to the kind "none", so the
// menu item still gets a visible answer. An empty result means that the view had gone or no dialog
// could be opened.
QCoro::Task<QString> NotificationDialogs::showLastNotification()
{
    std::optional<NotificationModel> last = _service->lastFetched();
    if (!last) {
        auto pending = _service->fetchNotification();
        last = co_await std::move(pending);
    }
    if (!_view->contextMounted())
        co_return QString();
    const QString kind = last ? QStringLiteral("announcement") : QStringLiteral("none");
    const QVariantMap properties = last ? announcementProperties(*last) : QVariantMap{};
    auto shown = _view->showDialog(kind, properties);
    const std::optional<QString> action = co_await std::move(shown);
    co_return action ? kind : QString();
}

} // namespace zorv
