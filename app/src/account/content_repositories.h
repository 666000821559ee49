#pragma once

#include "net/base_repository.h"

#include <utility>
#include <vector>

namespace zorv {

// What's-new cards and their media. Without a stored token every call answers status -1
// "인증 토큰이 없습니다." without a request. Payloads are the card and media objects; the
// what's-new service reads them as its own records.
class WhatsNewRepository : public BaseRepository
{
    Q_OBJECT

public:
    // `tokens`: the session whose token the calls send (not owned; null: none, nothing is sent).
    explicit WhatsNewRepository(TokenSource *tokens = nullptr, QObject *parent = nullptr);

    // The objects of "result"."items" (elements that are not objects are skipped; "items" that is
    // not a list gives an empty list). "result" itself must be an object.
    QCoro::Task<ApiResponse<std::vector<Json>>> fetchCards();
    // "result"."thumbnail" and "result"."video", each absent unless an object.
    QCoro::Task<ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>> fetchMedia(qint64 id);
};

// The announcement.
class NotificationRepository : public BaseRepository
{
    Q_OBJECT

public:
    // `tokens`: the session whose token the calls send (not owned; null: none, nothing is sent).
    explicit NotificationRepository(TokenSource *tokens = nullptr, QObject *parent = nullptr);
    static NotificationRepository *instance();

    // Success with the first element of the "result" list; status 200 "공지사항이 없습니다." and no
    // payload when the list is empty or missing.
    QCoro::Task<ApiResponse<Json>> getNotification();
};

// Cloud projects of the studio API.
class StudioApiService : public BaseRepository
{
    Q_OBJECT

public:
    // `tokens`: the session whose token the calls send (not owned; null: none, nothing is sent).
    explicit StudioApiService(TokenSource *tokens = nullptr, QObject *parent = nullptr);
    static StudioApiService *instance();

    // `type` is "360" or "DEFAULT". Without a stored token: 401 "no_auth_token", no request.
    QCoro::Task<ApiResponse<Json>> createProject(QString name, QString type);

    // The plain-client calls of the cloud sync and thumbnails: no envelope reading and no session
    // recovery; nullopt unless HTTP 200 with a readable body. `token` is sent as bearer.
    QCoro::Task<std::optional<Json>> fetchProjectPage(int page, QString token);
    QCoro::Task<std::optional<Json>> fetchProjectDetail(QString projectId, QString token);
};

} // namespace zorv
