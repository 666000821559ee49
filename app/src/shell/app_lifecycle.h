#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QGuiApplication;

namespace zorv {

// The platform's lifecycle values, in the platform's order.
enum class AppLifecycleState { Detached, Resumed, Inactive, Hidden, Paused };

// What the studio does when its lifecycle moves; the start-up implements it over analytics and
// the account session.
class AppLifecycleReactions
{
public:
    virtual ~AppLifecycleReactions() = default;
    // A counted return to the foreground ("app_open").
    virtual void trackAppOpen() = 0;
    // Lets the account session check itself; its failure is ignored: a resume never fails.
    virtual QCoro::Task<void> appResumed() = 0;
    // A pause ends the analytics session.
    virtual void endSession() = 0;
};

// The studio's reaction to its lifecycle. A return to the foreground is counted at most once per
// `resumeInterval`: a counted return sends "app_open" and lets the account session check itself;
// a pause ends the analytics session. UI thread only.
class AppLifecycleObserver : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds resumeInterval{300};

    using Clock = std::function<QDateTime()>;

    // `reactions` is required; `now` is the wall clock unless a test sets its own.
    explicit AppLifecycleObserver(std::shared_ptr<AppLifecycleReactions> reactions,
                                  Clock now = [] { return QDateTime::currentDateTime(); }, QObject *parent = nullptr);

    // Follows the application's state from now on.
    void watch(QGuiApplication *application);

    // Answers true when this call counted a return to the foreground.
    bool didChangeAppLifecycleState(AppLifecycleState state);

    [[nodiscard]] std::optional<QDateTime> lastCountedResume() const { return _lastCountedResume; }
    [[nodiscard]] static AppLifecycleState fromApplicationState(Qt::ApplicationState state);

private:
    std::shared_ptr<AppLifecycleReactions> _reactions;
    Clock _now;
    std::optional<QDateTime> _lastCountedResume;
};

} // namespace zorv
