/*
 * Fills the profile page from the stored account records and signs the user out. loadUserProfile
 * sends one change signal whether or not the records could be read. signOutTask asks, signs out
 * and then replaces the pages, using local copies because the page may close during a wait.
 */
#include "account/my_page_controller.h"

#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/translations.h"

#include <exception>

namespace zorv {

namespace {

// Gives nothing for a missing key or a value that is not a string, so the caller can fall back.
std::optional<QString> myPageText(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return std::nullopt;
    return toQt(object[key].get<std::string>());
}

} // namespace

MyPageController::MyPageController(std::shared_ptr<ProfileAccount> account, QPointer<Navigator> navigator,
                                   QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _navigator(std::move(navigator))
    , _nickname(Translations::text(QStringLiteral("mypage_default_nickname")))
    , _signOutJob(new JobState(this))
{
}

// Without a user record the fields stay as they are. A "username" string wins over "name"; with
// neither, the current nickname stays, at first the translated default. A missing e-mail becomes
// empty.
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
        // Both records are read before either is applied, so a throw changes no field before the
        // fallback runs.
        const std::optional<Json> user = _account->userData();
        const std::optional<Json> info = _account->profileInfo();
        applyUser(user);
        if (info) {
            if (const auto photo = myPageText(*info, "photoUrl"); photo && !photo->isEmpty())
                _photoUrl = *photo;
        }
    } catch (const std::exception &) {
        // A damaged profile record: the user record alone, without a picture.
        try {
            applyUser(_account->userData());
        } catch (const std::exception &) {
        }
    }
    emit profileChanged();
}

void MyPageController::back()
{
    if (_navigator && _navigator->canPop())
        _navigator->pop();
}

QCoro::Task<bool> MyPageController::signOutTask()
{
    if (_signOutJob->running())
        co_return false;
    QPointer<MyPageController> self(this);
    QPointer<Navigator> navigator = _navigator;
    // Held here: the page may close while the question is open.
    const std::shared_ptr<ProfileAccount> account = _account;
    QCoro::Task<bool> question = account->confirmSignOut();
    const bool go = co_await std::move(question);
    // A page closed while the question was open counts as a refusal, even if the answer was yes.
    if (!go || !self)
        co_return false;
    _signOutJob->begin();
    QCoro::Task<void> ending = account->signOut();
    co_await std::move(ending);
    LogManager::instance().info(QStringLiteral("[MyPage] signed out"));
    if (navigator)
        navigator->replaceAllNamed(QStringLiteral("/login"));
    // Finished after the navigation, so the job stays busy until the pages are replaced.
    if (self)
        self->_signOutJob->finish(JobOutcome::success());
    co_return true;
}

} // namespace zorv
