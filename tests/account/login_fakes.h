#pragma once

// A scripted account session for the login screen's tests: each sign-in answers what the test set,
// at once or when the test releases it.

#include "account/login_controller.h"
#include "core/navigator.h"
#include "core/service_container.h"
#include "core/app_exit.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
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

// The account session answering what the script says; the survey answers `survey` when set,
// else "could not be checked".
class ScriptedLoginSession : public LoginSession
{
public:
    std::function<QCoro::Task<std::optional<bool>>()> survey;

    QCoro::Task<UserData> signInWithEmail(QString email, QString password) override
    {
        return scriptedEmail(std::move(email), std::move(password));
    }
    QCoro::Task<std::optional<UserData>> signInWithGoogle() override { return scriptedGoogle(); }
    // Like the real session: a cancel ends the waiting attempt as cancelled.
    void cancelGoogleSignIn() override
    {
        ++script().cancelCalls;
        script().outcome = LoginScript::Outcome::cancelled;
        emit script().gate.released();
    }
    QCoro::Task<std::optional<bool>> surveyStatus() override
    {
        return survey ? survey() : noSurveyAnswer();
    }

private:
    static QCoro::Task<std::optional<bool>> noSurveyAnswer() { co_return std::nullopt; }
};

// A window that records its dialogs and opened links, and passes the close confirmation to
// `guard` when one is set.
class RecordingLoginWindow : public LoginWindow
{
public:
    WindowCloseGuard *guard = nullptr;

    QCoro::Task<> showErrorDialog(QString message) override { return scriptedErrorDialog(std::move(message)); }
    void openUrl(QString url) override { script().openedUrls << url; }
    void setPreventClose(bool prevent) override
    {
        if (guard)
            guard->setPreventClose(prevent);
    }
};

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

// A login screen's controller on "/login" with a scripted session and a recording window.
struct LoginSetup {
    LoginNavigation nav;
    LoginController controller{std::make_shared<ScriptedLoginSession>(), std::make_shared<RecordingLoginWindow>(),
                               Analytics{}, &nav.navigator};

    LoginSetup() { nav.navigator.pushNamed(QStringLiteral("/login")); }
};

} // namespace zorv::test
