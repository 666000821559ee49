/*
 * Converts account records between JSON and structs whose fields are optional. Reading goes
 * through the strict readers, which all rely on member() to treat an absent key and a null alike,
 * and throw AccountRecordException for a value of another kind. UserData reads its nested Result,
 * which reads its nested User, so one wrong field at any depth fails the whole record. Writing
 * turns absent scalar fields into null, which reads back as absent.
 */
#include "account/user.h"

namespace zorv {

namespace strict {

namespace {

// The pointer refers into `object`, so it must not outlive it. Null stands for both an absent key
// and a JSON null.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        throw AccountRecordException("not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Being noreturn, it lets each reader go on to get() right after the check. The message names the
// key and leaves out the value.
[[noreturn]] void wrongKind(const char *key)
{
    throw AccountRecordException(std::string("wrong kind of value under ") + key);
}

} // namespace

std::optional<QString> text(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongKind(key);
    // An empty text is kept as a value and stays distinct from nullopt.
    return toQt(v->get<std::string>());
}

std::optional<qint64> integer(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    // There is no conversion between kinds: 1 is accepted, while 1.0, "1" and true throw.
    if (!v->is_number_integer())
        wrongKind(key);
    return v->get<qint64>();
}

std::optional<bool> boolean(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        wrongKind(key);
    return v->get<bool>();
}

} // namespace strict

namespace {

Json optText(const std::optional<QString> &value)
{
    return value ? Json(toStd(*value)) : Json();
}

} // namespace

User User::fromJson(const Json &json)
{
    User u;
    u.userId = strict::text(json, "user_id");
    u.email = strict::text(json, "email");
    u.profileImage = strict::text(json, "profile_image");
    u.username = strict::text(json, "username");
    u.firstName = strict::text(json, "first_name");
    u.lastName = strict::text(json, "last_name");
    u.deviceId = strict::text(json, "device_id");
    u.platform = strict::text(json, "platform");
    u.surveyCompleted = strict::integer(json, "survey_completed");
    u.signupAt = strict::text(json, "signup_at");
    u.loginAt = strict::text(json, "login_at");
    u.logoutAt = strict::text(json, "logout_at");
    return u;
}

Json User::toJson() const
{
    Json out = Json::object();
    out["user_id"] = optText(userId);
    out["email"] = optText(email);
    out["profile_image"] = optText(profileImage);
    out["username"] = optText(username);
    out["first_name"] = optText(firstName);
    out["last_name"] = optText(lastName);
    out["device_id"] = optText(deviceId);
    out["platform"] = optText(platform);
    out["survey_completed"] = surveyCompleted ? Json(*surveyCompleted) : Json();
    out["signup_at"] = optText(signupAt);
    out["login_at"] = optText(loginAt);
    out["logout_at"] = optText(logoutAt);
    return out;
}

UserData::Result UserData::Result::fromJson(const Json &json)
{
    Result r;
    r.accessToken = strict::text(json, "access_token");
    r.refreshToken = strict::text(json, "refresh_token");
    // The const operator[] needs an existing key, so contains() has to be asked first. A value
    // that is not an object has already thrown in the reads above.
    if (json.contains("user") && !json["user"].is_null())
        r.user = User::fromJson(json["user"]);
    r.isNewbie = strict::boolean(json, "is_newbie");
    return r;
}

Json UserData::Result::toJson() const
{
    Json out = Json::object();
    out["access_token"] = optText(accessToken);
    out["refresh_token"] = optText(refreshToken);
    // Unlike the scalar fields, an absent user leaves its key out instead of writing null.
    if (user)
        out["user"] = user->toJson();
    out["is_newbie"] = isNewbie ? Json(*isNewbie) : Json();
    return out;
}

UserData UserData::fromJson(const Json &json)
{
    UserData d;
    d.status = strict::integer(json, "status");
    d.message = strict::text(json, "message");
    if (json.contains("result") && !json["result"].is_null())
        d.result = Result::fromJson(json["result"]);
    return d;
}

Json UserData::toJson() const
{
    Json out = Json::object();
    out["status"] = status ? Json(*status) : Json();
    out["message"] = optText(message);
    if (result)
        out["result"] = result->toJson();
    return out;
}

// With isValid true, status 200, remainTime 60 and no message it gives "TokenStatusResult(isValid:
// true, status: 200, remainTime: 60, message: null, isNetworkError: false)".
QString TokenStatusResult::toString() const
{
    return QStringLiteral("TokenStatusResult(isValid: %1, status: %2, remainTime: %3, message: %4, isNetworkError: %5)")
        .arg(isValid ? u"true" : u"false")
        .arg(status ? QString::number(*status) : QStringLiteral("null"))
        .arg(remainTime ? QString::number(*remainTime) : QStringLiteral("null"))
        .arg(message.value_or(QStringLiteral("null")))
        .arg(isNetworkError ? u"true" : u"false");
}

} // namespace zorv
