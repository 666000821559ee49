/*
 * Fetches and submits two sets of surveys through BaseRepository's requests, and offers strict
 * readers for the members of survey records. List answers go through sortedList, which hands a
 * failed call on as status and message and sorts a successful one by display order. Submissions go
 * through answersBody, which wraps a bare list of answers. A malformed list leaves the request
 * coroutines as a SurveyFormatException, so a caller has to catch around its co_await.
 */
#include "account/survey_repositories.h"

#include <algorithm>
#include <limits>

namespace zorv {

std::vector<Json> sortedByDisplayOrder(const Json &payload)
{
    if (!payload.is_array())
        throw SurveyFormatException("survey result is not a list");
    std::vector<Json> items;
    for (const Json &element : payload) {
        if (!element.is_object())
            throw SurveyFormatException("survey element is not an object");
        items.push_back(element);
    }
    const auto order = [](const Json &item) -> qint64 {
        const auto it = item.find("display_order");
        // Orders 2, none and 1 come out as none, 1, 2, because the smallest qint64 puts an element
        // without an order in front. A text such as "1" counts as no order.
        return it != item.end() && it->is_number_integer() ? it->get<qint64>() : std::numeric_limits<qint64>::min();
    };
    std::stable_sort(items.begin(), items.end(),
                     [&order](const Json &a, const Json &b) { return order(a) < order(b); });
    return items;
}

namespace {

ApiResponse<std::vector<Json>> sortedList(const ApiResponse<Json> &r)
{
    // A failure skips the list check, so a refusal with an unusual body is reported by its status
    // instead of throwing.
    if (!r.isSuccess())
        return r.statusAndMessage<std::vector<Json>>();
    // A success without a result turns into JSON null here, which is not an array and therefore
    // throws.
    return ApiResponse<std::vector<Json>>::success(sortedByDisplayOrder(r.result.value_or(Json())), r.message);
}

Json answersBody(Json answers)
{
    // Callers pass either the whole body or just the list of answers.
    if (answers.is_object())
        return answers;
    // A bare list [a, b] becomes {"answers": [a, b]}.
    Json body = Json::object();
    body["answers"] = std::move(answers);
    return body;
}

} // namespace

SurveyRepositoryImpl::SurveyRepositoryImpl(QObject *parent)
    : BaseRepository(parent)
{
}

SurveyRepositoryImpl *SurveyRepositoryImpl::instance()
{
    // Built on the first call, without a parent, and not deleted here; later calls return the same
    // object.
    static SurveyRepositoryImpl *repository = new SurveyRepositoryImpl();
    return repository;
}

QCoro::Task<ApiResponse<std::vector<Json>>> SurveyRepositoryImpl::getSurveyQuestions(QString token)
{
    const ApiResponse<Json> r = co_await get(QStringLiteral("/survey"), token);
    co_return sortedList(r);
}

QCoro::Task<ApiResponse<ApiEmpty>> SurveyRepositoryImpl::submitSurvey(Json answers, QString token)
{
    const ApiResponse<Json> r = co_await post(QStringLiteral("/survey"), token, answersBody(std::move(answers)));
    if (r.isSuccess())
        co_return ApiResponse<ApiEmpty>::success(ApiEmpty{}, r.message);
    co_return r.statusAndMessage<ApiEmpty>();
}

UserSurveyRepositoryImpl::UserSurveyRepositoryImpl(QObject *parent)
    : BaseRepository(parent)
{
}

UserSurveyRepositoryImpl *UserSurveyRepositoryImpl::instance()
{
    static UserSurveyRepositoryImpl *repository = new UserSurveyRepositoryImpl();
    return repository;
}

QCoro::Task<ApiResponse<std::vector<Json>>> UserSurveyRepositoryImpl::getSurveyStatus(QString token)
{
    const ApiResponse<Json> r = co_await get(QStringLiteral("/user-survey/status"), token);
    co_return sortedList(r);
}

QCoro::Task<ApiResponse<std::vector<Json>>> UserSurveyRepositoryImpl::getSurveyQuestions(QString code, QString token)
{
    const ApiResponse<Json> r = co_await get(ApiEndpoints::userSurveyQuestions(code), token);
    co_return sortedList(r);
}

QCoro::Task<ApiResponse<Json>> UserSurveyRepositoryImpl::submitSurvey(Json answers, QString code, QString token)
{
    const ApiResponse<Json> r = co_await post(ApiEndpoints::userSurveySubmit(code), token,
                                              answersBody(std::move(answers)));
    if (r.isSuccess())
        co_return r;
    co_return r.statusAndMessage<Json>();
}

// The returned reference points into `json` and lasts no longer than it does. A member holding
// null counts as present here and fails later, in the type check of surveyString or surveyInteger.
const Json &surveyMember(const Json &json, const char *key)
{
    if (!json.is_object())
        throw SurveyFormatException("survey element is not an object");
    const auto it = json.find(key);
    if (it == json.end())
        throw SurveyFormatException(std::string("survey element lacks \"") + key + "\"");
    return *it;
}

QString surveyString(const Json &json, const char *key)
{
    const Json &value = surveyMember(json, key);
    if (!value.is_string())
        throw SurveyFormatException(std::string("survey \"") + key + "\" is not a text");
    return toQt(value.get<std::string>());
}

qint64 surveyInteger(const Json &json, const char *key)
{
    const Json &value = surveyMember(json, key);
    if (!value.is_number_integer())
        throw SurveyFormatException(std::string("survey \"") + key + "\" is not an integer");
    return value.get<qint64>();
}

} // namespace zorv
