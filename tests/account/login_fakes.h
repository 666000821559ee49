#pragma once

// A scripted account session for the login screen's tests: each sign-in answers what the test set,
// at once or when the test releases it.

#include "account/login_controller.h"
#include "core/navigator.h"
#include "core/service_container.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace zorv::test {

class LoginGate : public QObject
{
    Q_OBJECT
signals:
    void released();
};

struct LoginScript {
    enum class Outcome { success, cancelled, failure };

    Outcome outcome = Outcome::success;
    QString failureText;          // the thrown error's text
    bool hold = false;            // answer only after `gate.released`
    QStringList emailCalls;       // "<email>|<password>" per call
    int googleCalls = 0;
    int cancelCalls = 0;
    QStringList errorDialogs;     // messages shown
    QStringList openedUrls;
    LoginGate gate;

    void reset()
    {
        outcome = Outcome::success;
        failureText.clear();
        hold = false;
        emailCalls.clear();
        googleCalls = 0;
        cancelCalls = 0;
        errorDialogs.clear();
        openedUrls.clear();
    }
};

inline LoginScript &script()
{
    static LoginScript s;
    return s;
}

inline QCoro::Task<UserData> scriptedEmail(QString email, QString password)
{
    script().emailCalls << email + u'|' + password;
    if (script().hold)
        co_await qCoro(&script().gate, &LoginGate::released);
    if (script().outcome == LoginScript::Outcome::failure)
        throw std::runtime_error(script().failureText.toStdString());
    co_return UserData{};
}

inline QCoro::Task<std::optional<UserData>> scriptedGoogle()
{
    ++script().googleCalls;
    if (script().hold)
        co_await qCoro(&script().gate, &LoginGate::released);
    if (script().outcome == LoginScript::Outcome::failure)
        throw std::runtime_error(script().failureText.toStdString());
    if (script().outcome == LoginScript::Outcome::cancelled)
        co_return std::nullopt;
    co_return UserData{};
}

inline QCoro::Task<> scriptedErrorDialog(QString message)
{
    script().errorDialogs << message;
    co_return;
}

inline LoginActions scriptedActions()
{
    LoginActions actions;
    actions.signInWithEmail = scriptedEmail;
    actions.signInWithGoogle = scriptedGoogle;
    // Like the real session: a cancel ends the waiting attempt as cancelled.
    actions.cancelGoogleSignIn = [] {
        ++script().cancelCalls;
        script().outcome = LoginScript::Outcome::cancelled;
        emit script().gate.released();
    };
    actions.showErrorDialog = scriptedErrorDialog;
    actions.openUrl = [](const QString &url) { script().openedUrls << url; };
    return actions;
}

// A navigator over its own container with the routes the login screen leads to; their pages are
// not loaded.
struct LoginNavigation {
    ServiceContainer services;
    Navigator navigator;

    LoginNavigation()
    {
        for (const char *name : {"/", "/login", "/survey", "/new_project"})
            navigator.addRoute(Navigator::Route{QString::fromLatin1(name), {}, {}, {}});
    }
};

// A login screen's controller on "/login" with scripted actions.
struct LoginSetup {
    LoginNavigation nav;
    LoginController controller{scriptedActions(), Analytics{}, &nav.navigator};

    LoginSetup() { nav.navigator.pushNamed(QStringLiteral("/login")); }
};

} // namespace zorv::test
