#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace zorv {

enum class SessionRefreshOutcome {
    refreshed,    // a new access token is stored, by this renewal or a concurrent one
    rejected,     // the server refused the renewal, or nothing can be renewed: sign in again
    unreachable,  // no answer, a time-out or a server error: the session is left unchanged
};

// Where the API client gets the bearer token and renews it when the server calls it expired. The
// account session implements it; the shell hands it to the repositories. A QObject so that a
// request still under way notices when the session's owner is gone.
class TokenSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The stored access token; nullopt when there is none.
    virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
    // Renews the session once; callers that ask while a renewal runs share its outcome.
    virtual QCoro::Task<SessionRefreshOutcome> refreshAccessToken() = 0;
    // The server refused the renewal: the session ends (`reason` goes to the session log).
    virtual QCoro::Task<> invalidateSession(QString reason) = 0;
};

} // namespace zorv
