/*
 * Reads what's-new cards, their media and the announcement, and creates and reads cloud projects
 * over HTTP. Most calls await the stored access token, end early without one, send through the
 * base class and reshape the enveloped result into a typed response. fetchProjectPage and
 * fetchProjectDetail take the token from the caller instead, go straight to the HTTP client and
 * turn each failure into nullopt.
 */
#include "account/content_repositories.h"

#include "net/api_config.h"

namespace zorv {

using namespace std::chrono_literals;

namespace {

const char kNoToken[] = "인증 토큰이 없습니다.";

template <typename T>
ApiResponse<T> noToken()
{
    // No request went out, so there is no HTTP status to report and networkError takes its place.
    return ApiResponse<T>::failure(QString::fromUtf8(kNoToken), ApiStatus::networkError);
}

} // namespace

WhatsNewRepository::WhatsNewRepository(TokenSource *tokens, QObject *parent)
    : BaseRepository(parent, tokens)
{
}

QCoro::Task<ApiResponse<std::vector<Json>>> WhatsNewRepository::fetchCards()
{
    const std::optional<QString> token = co_await storedAccessToken();
    if (!token)
        co_return noToken<std::vector<Json>>();
    const Raw raw = co_await execute(makeCall("GET", QStringLiteral("/whats-new"), token, std::nullopt, 10s));
    const ApiResponse<Json> &r = raw.response;
    if (!r.isSuccess())
        co_return r.withoutPayload<std::vector<Json>>();
    // hasResult is tested first so that an absent result is not dereferenced. A successful answer
    // whose "result" is a list ends here as a parse failure, while an object without "items" goes
    // on and gives an empty list of cards.
    if (!raw.hasResult || !r.result->is_object()) {
        ApiResponse<std::vector<Json>> failed = ApiResponse<std::vector<Json>>::failure(
            apiErrorText("api_error_response_parse"), raw.httpStatus, std::nullopt, raw.httpStatus);
        co_return failed;
    }
    std::vector<Json> cards;
    const Json &result = *r.result;
    if (result.contains("items") && result["items"].is_array()) {
        for (const Json &item : result["items"]) {
            if (item.is_object())
                cards.push_back(item);
        }
    }
    co_return ApiResponse<std::vector<Json>>::success(std::move(cards), r.message);
}

QCoro::Task<ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>> WhatsNewRepository::fetchMedia(qint64 id)
{
    using Media = std::pair<std::optional<Json>, std::optional<Json>>;
    const std::optional<QString> token = co_await storedAccessToken();
    if (!token)
        co_return noToken<Media>();
    const Raw raw = co_await execute(makeCall("GET", ApiEndpoints::whatsNewMedia(id), token, std::nullopt, 10s));
    const ApiResponse<Json> &r = raw.response;
    if (!r.isSuccess())
        co_return r.withoutPayload<Media>();
    // A success without a result becomes a default Json, which pick rejects, so the caller gets
    // two absent media and not a failure.
    const Json result = r.result.value_or(Json());
    const auto pick = [&result](const char *key) -> std::optional<Json> {
        if (result.is_object() && result.contains(key) && result[key].is_object())
            return result[key];
        return std::nullopt;
    };
    co_return ApiResponse<Media>::success(Media{pick("thumbnail"), pick("video")}, r.message);
}

NotificationRepository::NotificationRepository(TokenSource *tokens, QObject *parent)
    : BaseRepository(parent, tokens)
{
}

NotificationRepository *NotificationRepository::instance()
{
    // Set once, on the first call; later calls return the same object, which has no parent to
    // delete it.
    static NotificationRepository *repository = new NotificationRepository();
    return repository;
}

QCoro::Task<ApiResponse<Json>> NotificationRepository::getNotification()
{
    const std::optional<QString> token = co_await storedAccessToken();
    if (!token)
        co_return noToken<Json>();
    const Raw raw = co_await execute(makeCall("GET", QStringLiteral("/notification"), token, std::nullopt, 30s));
    const ApiResponse<Json> &r = raw.response;
    if (!r.isSuccess())
        co_return r.statusAndMessage<Json>();
    // The empty test must come before front(), which needs at least one element. Of three
    // announcements only the first is returned.
    if (raw.hasResult && r.result->is_array() && !r.result->empty())
        co_return ApiResponse<Json>::success(r.result->front());
    // Having no announcement is not an error, so callers must look at the payload and not at the
    // status alone.
    ApiResponse<Json> none;
    none.status = 200;
    none.message = QStringLiteral("공지사항이 없습니다.");
    co_return none;
}

StudioApiService::StudioApiService(TokenSource *tokens, QObject *parent)
    : BaseRepository(parent, tokens)
{
}

StudioApiService *StudioApiService::instance()
{
    static StudioApiService *service = new StudioApiService();
    return service;
}

// The strings are taken by value because the coroutine frame then keeps them across co_await; a
// reference to a caller's temporary could dangle by the time the body is built.
QCoro::Task<ApiResponse<Json>> StudioApiService::createProject(QString name, QString type)
{
    const std::optional<QString> token = co_await storedAccessToken();
    // This 401 is made locally, unlike the networkError that noToken gives the other repositories.
    if (!token)
        co_return ApiResponse<Json>::failure(QStringLiteral("no_auth_token"), 401);
    Json body = Json::object();
    body["name"] = toStd(name);
    body["type"] = toStd(type);
    co_return co_await post(QStringLiteral("/studio/projects"), token, std::move(body), 30s);
}

QCoro::Task<std::optional<Json>> StudioApiService::fetchProjectPage(int page, QString token)
{
    HttpRequest request;
    // The page size is fixed, so page 2 asks for "?page=2&size=50"; `page` itself is passed on
    // unchecked.
    request.url = QUrl(ApiConfig::baseUrl() + QStringLiteral("/studio/projects?page=%1&size=50").arg(page));
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}};
    request.timeout = 15s;
    const HttpResult http = co_await httpClient()->send(std::move(request));
    // Only 200 counts: a 204 or a redirect status that reaches this point also gives nullopt.
    if (!http.answered() || http.httpStatus != 200)
        co_return std::nullopt;
    co_return parseJson(http.body);
}

QCoro::Task<std::optional<Json>> StudioApiService::fetchProjectDetail(QString projectId, QString token)
{
    HttpRequest request;
    // Encoding keeps the id within one path segment: "a/b" is sent as "a%2Fb" and cannot address
    // another resource.
    request.url = QUrl(ApiConfig::baseUrl() + QStringLiteral("/studio/projects/")
                       + QString::fromLatin1(QUrl::toPercentEncoding(projectId)));
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Accept", "application/json"}};
    request.timeout = 15s;
    const HttpResult http = co_await httpClient()->send(std::move(request));
    if (!http.answered() || http.httpStatus != 200)
        co_return std::nullopt;
    co_return parseJson(http.body);
}

} // namespace zorv
