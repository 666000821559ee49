#pragma once

#include "core/json.h"
#include "net/base_repository.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace zorv {

// A survey or status list that is not a list of objects; it reaches the survey screens.
class SurveyFormatException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Readers of one member of a survey element; each throws SurveyFormatException when the element is
// not an object, lacks the member or holds it with another type.
[[nodiscard]] const Json &surveyMember(const Json &json, const char *key);
[[nodiscard]] QString surveyString(const Json &json, const char *key);
[[nodiscard]] qint64 surveyInteger(const Json &json, const char *key);

// The onboarding survey's requests. Question lists are the "result" objects sorted by ascending
// "display_order"; the survey screens read them as their own records.
class SurveyRepository
{
public:
    virtual ~SurveyRepository() = default;
    // Throws SurveyFormatException when "result" is not a list of objects.
    virtual QCoro::Task<ApiResponse<std::vector<Json>>> getSurveyQuestions(QString token) = 0;
    virtual QCoro::Task<ApiResponse<ApiEmpty>> submitSurvey(Json answers, QString token) = 0;
};

class UserSurveyRepository
{
public:
    virtual ~UserSurveyRepository() = default;
    virtual QCoro::Task<ApiResponse<std::vector<Json>>> getSurveyStatus(QString token) = 0;
    virtual QCoro::Task<ApiResponse<std::vector<Json>>> getSurveyQuestions(QString code, QString token) = 0;
    virtual QCoro::Task<ApiResponse<Json>> submitSurvey(Json answers, QString code, QString token) = 0;
};

class SurveyRepositoryImpl : public BaseRepository, public SurveyRepository
{
    Q_OBJECT

public:
    explicit SurveyRepositoryImpl(QObject *parent = nullptr);
    static SurveyRepositoryImpl *instance();

    QCoro::Task<ApiResponse<std::vector<Json>>> getSurveyQuestions(QString token) override;
    QCoro::Task<ApiResponse<ApiEmpty>> submitSurvey(Json answers, QString token) override;
};

class UserSurveyRepositoryImpl : public BaseRepository, public UserSurveyRepository
{
    Q_OBJECT

public:
    explicit UserSurveyRepositoryImpl(QObject *parent = nullptr);
    static UserSurveyRepositoryImpl *instance();

    QCoro::Task<ApiResponse<std::vector<Json>>> getSurveyStatus(QString token) override;
    QCoro::Task<ApiResponse<std::vector<Json>>> getSurveyQuestions(QString code, QString token) override;
    QCoro::Task<ApiResponse<Json>> submitSurvey(Json answers, QString code, QString token) override;
};

// The list under a success payload, sorted by ascending "display_order" (stable; an element
// without an integer order sorts first). Throws SurveyFormatException when it is not a list of
// objects.
[[nodiscard]] std::vector<Json> sortedByDisplayOrder(const Json &payload);

// A survey list answer's items read as `T` (through `T::fromJson`, which may throw); none when
// the call failed or carried no list.
template <typename T>
[[nodiscard]] std::optional<std::vector<T>> surveyItems(const ApiResponse<std::vector<Json>> &response)
{
    if (!response.isSuccess() || !response.result)
        return std::nullopt;
    std::vector<T> items;
    items.reserve(response.result->size());
    for (const Json &item : *response.result)
        items.push_back(T::fromJson(item));
    return items;
}

} // namespace zorv
