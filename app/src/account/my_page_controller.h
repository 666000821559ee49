#pragma once

#include "core/job_state.h"
#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace zorv {

class Navigator;

// The account as the profile page reads and asks it. Implemented by the shell over the account
// session and the modeling queue.
class ProfileAccount
{
public:
    virtual ~ProfileAccount() = default;
    // The stored records; throw when a stored value is not valid JSON.
    [[nodiscard]] virtual std::optional<Json> userData() const = 0;
    [[nodiscard]] virtual std::optional<Json> profileInfo() const = 0;
    // The modeling queue's question; true when the user may sign out.
    virtual QCoro::Task<bool> confirmSignOut() = 0;
    virtual QCoro::Task<void> signOut() = 0;
};

// The signed-in user's profile page ("/my_page"): nickname, e-mail and picture as the account
// session stored them, and the sign-out. Sends no request of its own. UI thread.
class MyPageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the profile route")
    Q_PROPERTY(QString nickname READ nickname NOTIFY profileChanged FINAL)
    // Empty when the account has no e-mail: the page shows "mypage_no_email".
    Q_PROPERTY(QString email READ email NOTIFY profileChanged FINAL)
    Q_PROPERTY(QString photoUrl READ photoUrl NOTIFY profileChanged FINAL)
    // The confirmed sign-out, until the login screen has replaced the pages.
    Q_PROPERTY(zorv::JobState *signOutJob READ signOutJob CONSTANT FINAL)

public:
    // `account` is required; without a navigator the page records and leads nowhere.
    explicit MyPageController(std::shared_ptr<ProfileAccount> account, QPointer<Navigator> navigator = {},
                              QObject *parent = nullptr);

    [[nodiscard]] QString nickname() const { return _nickname; }
    [[nodiscard]] QString email() const { return _email; }
    [[nodiscard]] QString photoUrl() const { return _photoUrl; }
    [[nodiscard]] JobState *signOutJob() const { return _signOutJob; }

    // Reads the stored profile; the page calls it once, when first shown.
    Q_INVOKABLE void loadUserProfile();
    Q_INVOKABLE void back();
    Q_INVOKABLE void signOut() { signOutTask(); }
    // True when the user was signed out and the login screen replaced every page.
    QCoro::Task<bool> signOutTask();

signals:
    void profileChanged();

private:
    void applyUser(const std::optional<Json> &user);

    std::shared_ptr<ProfileAccount> _account;
    QPointer<Navigator> _navigator;
    QString _nickname;
    QString _email;
    QString _photoUrl;
    JobState *_signOutJob;  // child
};

} // namespace zorv
