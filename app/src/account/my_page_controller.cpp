#include "account/my_page_controller.h"

#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/translations.h"

#include <exception>

namespace zorv {

namespace {

std::optional<QString> myPageText(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return std::nullopt;
    return toQt(object[key].get<std::string>());
}

} // namespace

MyPageController::MyPageController(MyPageDependencies dependencies, QObject *parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
    , _nickname(Translations::text(QStringLiteral("mypage_default_nickname")))
{
}

void MyPageController::applyUser(const std::optional<Json> &user)
{
    if (!user)
        return;
    if (const auto username = myPageText(*user, "username"))
        _nickname = *username;
    else if (const auto name = myPageText(*user, "name"))
        _nickname = *name;
    _email = myPageText(*user, "email").value_or(QString());
}

void MyPageController::loadUserProfile()
{
    try {
        const std::optional<Json> user = _deps.userData ? _deps.userData() : std::nullopt;
        const std::optional<Json> info = _deps.profileInfo ? _deps.profileInfo() : std::nullopt;
        applyUser(user);
        if (info) {
            if (const auto photo = myPageText(*info, "photoUrl"); photo && !photo->isEmpty())
                _photoUrl = *photo;
        }
    } catch (const std::exception &) {
        // A damaged profile record: the user record alone, without a picture.
        try {
            applyUser(_deps.userData ? _deps.userData() : std::nullopt);
        } catch (const std::exception &) {
        }
    }
    emit profileChanged();
}

void MyPageController::back()
{
    if (_deps.navigator && _deps.navigator->canPop())
        _deps.navigator->pop();
}

QCoro::Task<bool> MyPageController::signOutTask()
{
    if (_signingOut)
        co_return false;
    QPointer<MyPageController> self(this);
    QPointer<Navigator> navigator = _deps.navigator;
    bool go = true;
    if (_deps.confirmSignOut) {
        QCoro::Task<bool> question = _deps.confirmSignOut();
        go = co_await std::move(question);
    }
    if (!go || !self)
        co_return false;
    _signingOut = true;
    emit signingOutChanged();
    if (_deps.signOut) {
        QCoro::Task<void> ending = _deps.signOut();
        co_await std::move(ending);
    }
    LogManager::instance().info(QStringLiteral("[MyPage] signed out"));
    if (navigator)
        navigator->replaceAllNamed(QStringLiteral("/login"));
    co_return true;
}

} // namespace zorv
