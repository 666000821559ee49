#pragma once

#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace zorv {

class Navigator;

// What the profile page reads and asks. The readers throw when a stored value is not valid JSON.
struct MyPageDependencies {
    std::function<std::optional<Json>()> userData;
    std::function<std::optional<Json>()> profileInfo;
    // The modeling queue's question; answers true when the user may sign out. Empty: true.
    std::function<QCoro::Task<bool>()> confirmSignOut;
    std::function<QCoro::Task<void>()> signOut;
    QPointer<Navigator> navigator;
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
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY signingOutChanged FINAL)

public:
    explicit MyPageController(MyPageDependencies dependencies = {}, QObject *parent = nullptr);

    [[nodiscard]] QString nickname() const { return _nickname; }
    [[nodiscard]] QString email() const { return _email; }
    [[nodiscard]] QString photoUrl() const { return _photoUrl; }
    [[nodiscard]] bool signingOut() const { return _signingOut; }

    // Reads the stored profile; the page calls it once, when first shown.
    Q_INVOKABLE void loadUserProfile();
    Q_INVOKABLE void back();
    Q_INVOKABLE void signOut() { signOutTask(); }
    // True when the user was signed out and the login screen replaced every page.
    QCoro::Task<bool> signOutTask();

signals:
    void profileChanged();
    void signingOutChanged();

private:
    void applyUser(const std::optional<Json> &user);

    MyPageDependencies _deps;
    QString _nickname;
    QString _email;
    QString _photoUrl;
    bool _signingOut = false;
};

} // namespace zorv
