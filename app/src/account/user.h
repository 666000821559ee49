#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace zorv {

// Reading an account record fails with this when a key holds a value of another kind.
class AccountRecordException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The account's user record; also stored as JSON under the preference "user_data".
struct User {
    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> profileImage;
    std::optional<QString> username;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> deviceId;
    std::optional<QString> platform;
    std::optional<qint64> surveyCompleted;  // 1 once the onboarding survey is answered
    std::optional<QString> signupAt;
    std::optional<QString> loginAt;
    std::optional<QString> logoutAt;

    // Throws AccountRecordException when the value is not an object or a key has the wrong kind.
    [[nodiscard]] static User fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;  // all twelve keys, absent values as null
};

// A sign-in answer, built from the envelope.
struct UserData {
    struct Result {
        std::optional<QString> accessToken;
        std::optional<QString> refreshToken;
        std::optional<User> user;
        std::optional<bool> isNewbie;  // true when the sign-in created the account

        [[nodiscard]] static Result fromJson(const Json &json);
        [[nodiscard]] Json toJson() const;
    };

    std::optional<qint64> status;
    std::optional<QString> message;
    std::optional<Result> result;

    [[nodiscard]] static UserData fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
};

// The answer of the session-status call.
struct TokenStatusResult {
    bool isValid = false;
    std::optional<int> status;
    std::optional<qint64> remainTime;  // seconds until the access token expires
    std::optional<QString> message;
    bool isNetworkError = false;

    [[nodiscard]] QString toString() const;
};

// Strict readers shared by the account records: absent or null gives nullopt, another kind throws.
namespace strict {
std::optional<QString> text(const Json &object, const char *key);
std::optional<qint64> integer(const Json &object, const char *key);
std::optional<bool> boolean(const Json &object, const char *key);
} // namespace strict

} // namespace zorv
