#pragma once

#include "core/json.h"
#include "net/api_response.h"

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class PreferencesStore;

// One announcement of the studio API.
struct NotificationModel {
    qint64 id = 0;
    QString title;
    QString content;
    qint64 version = 0;

    // Absent or null members read as their defaults; a present value of another type throws.
    static NotificationModel fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] QString toString() const;
};

// The latest announcement and the locally stored read version ("notification_version": the
// version of the last announcement the user closed after it was shown automatically).
class NotificationService
{
public:
    struct Dependencies {
        // The repository's request: success with the first announcement, or no payload.
        std::function<QCoro::Task<ApiResponse<Json>>()> fetch;
        PreferencesStore *preferences = nullptr;  // not owned
    };

    explicit NotificationService(Dependencies deps);

    // The latest announcement, remembered as the last fetched; none on any failure.
    QCoro::Task<std::optional<NotificationModel>> fetchNotification();
    [[nodiscard]] qint64 getLocalVersion() const;
    void saveLocalVersion(qint64 version);
    // The latest announcement when its version is above the read version.
    QCoro::Task<std::optional<NotificationModel>> checkForNewNotification();
    void markAsRead(const NotificationModel &notification);
    [[nodiscard]] const std::optional<NotificationModel> &lastFetched() const { return _last; }

private:
    Dependencies _deps;
    std::optional<NotificationModel> _last;
};

// Where the announcement dialogs open; the shell implements it over the overlay dialogs.
class AnnouncementView
{
public:
    virtual ~AnnouncementView() = default;
    // Opens "announcement" (with title and content) or "none"; answers the action that closed it
    // ("close" for the button and the close mark, "" otherwise), or nullopt when there is no view
    // to open it in.
    virtual QCoro::Task<std::optional<QString>> showDialog(QString kind, QVariantMap properties) = 0;
    // Whether the calling view is still shown.
    virtual bool contextMounted() const = 0;
};

// The two entry points: the main screen's automatic check and the File menu's item.
class NotificationDialogs
{
public:
    // `service` (not owned) and `view` are required.
    NotificationDialogs(NotificationService *service, std::shared_ptr<AnnouncementView> view);

    // True when an announcement was shown. Closing it through its button or close mark marks it
    // read.
    QCoro::Task<bool> checkAndShow();
    // "announcement", "none" or "" (nothing could be shown). Marks nothing read.
    QCoro::Task<QString> showLastNotification();

private:
    NotificationService *_service;
    std::shared_ptr<AnnouncementView> _view;
};

} // namespace zorv
