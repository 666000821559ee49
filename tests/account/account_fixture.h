#pragma once

#include "account_stand_ins.h"
#include "account/auth_repository.h"
#include "core/preferences_store.h"
#include "system/secret_store.h"
#include "account/auth_service.h"
#include "test_profile.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace zorv::test {

// Renewal pauses without waiting: records each pause and returns at once.
class FakeClock : public SessionClock
{
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    QList<std::chrono::milliseconds> sleeps;
};

class DialogGate : public QObject
{
    Q_OBJECT
signals:
    void released();
};

// The shell's side of a session end: counts dialogs and login routes; a held dialog stays open
// until `release()`.
class FakeSessionUi : public SessionUi
{
public:
    bool hasLiveContext() override { return live; }
    QCoro::Task<bool> showSessionExpiredDialog() override;
    void showLoginRoute() override { ++loginRoutes; }
    void release() { emit gate.released(); }

    bool live = true;
    bool hold = false;
    bool confirm = true;
    int dialogs = 0;
    int loginRoutes = 0;
    DialogGate gate;
};

// Records the sign-out steps of other subsystems, and whether the access token was still stored
// when modeling was stopped.
class RecordingHooks : public SignOutHooks
{
public:
    QCoro::Task<> stopModelingForSignOut() override;
    QCoro::Task<> deleteCloudProjects() override;
    void clearCloudThumbnails() override { calls << QStringLiteral("thumbnails"); }

    QStringList calls;
    SecretStore *secrets = nullptr;
    bool tokenPresentWhenStopped = false;
};

// The account stand-in, a temporary profile and an AuthService wired to fakes, registered in the
// application's container for a test's life.
class AccountFixture
{
public:
    AccountFixture();
    ~AccountFixture();

    // Starts the stand-in (once) and installs the ambient client; call from initTestCase.
    bool startServer();
    // A fresh profile, stores and AuthService; call from init.
    void setUpSession();
    // The dependencies setUpSession gives the AuthService; adjust and pass to replaceAuth.
    [[nodiscard]] AuthServiceDependencies dependencies();
    void replaceAuth(const AuthServiceDependencies &deps);
    // Removes the AuthService from the container; call from cleanup.
    void tearDownSession();

    // Signs the demo user in through the stand-in directly and stores the session.
    void storeDemoSession();
    [[nodiscard]] QStringList sessionLines(const QString &event) const;

    StandIn api{QStringLiteral("account_api/account_api.py")};
    std::unique_ptr<CappedTimeoutClient> client;
    std::unique_ptr<TestProfile> profile;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<FileSecretStore> secrets;
    FakeClock clock;
    FakeSessionUi ui;
    RecordingHooks hooks;
    std::unique_ptr<AuthRepositoryImpl> repository;
    AuthService *auth = nullptr;
    QStringList lines;
    Json demoUser;
};

} // namespace zorv::test
