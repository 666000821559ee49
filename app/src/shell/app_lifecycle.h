#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QGuiApplication;

namespace zorv {

// The platform's lifecycle values, in the platform's order.
enum class AppLifecycleState { Detached, Resumed, Inactive, Hidden, Paused };

// The studio's reaction to its lifecycle. A return to the foreground is counted at most once per
// `resumeInterval`: a counted return sends "app_open" and lets the account session check itself;
// a pause ends the analytics session. UI thread only.
class AppLifecycleObserver : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds resumeInterval{300};

    struct Hooks {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        std::function<void()> trackAppOpen;
        // Its failure is ignored: a resume never fails.
        std::function<QCoro::Task<void>()> onAppResumed;
        std::function<void()> endSession;
    };

    explicit AppLifecycleObserver(Hooks hooks, QObject *parent = nullptr);

    // Follows the application's state from now on.
    void watch(QGuiApplication *application);

    // Answers true when this call counted a return to the foreground.
    bool didChangeAppLifecycleState(AppLifecycleState state);

    [[nodiscard]] std::optional<QDateTime> lastCountedResume() const { return _lastCountedResume; }
    [[nodiscard]] static AppLifecycleState fromApplicationState(Qt::ApplicationState state);

private:
    Hooks _hooks;
    std::optional<QDateTime> _lastCountedResume;
};

} // namespace zorv
