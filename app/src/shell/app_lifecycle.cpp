#include "shell/app_lifecycle.h"

#include "core/log_manager.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <exception>

namespace zorv {

namespace {

QCoro::Task<void> resumeQuietly(std::function<QCoro::Task<void>()> onAppResumed)
{
    try {
        co_await onAppResumed();
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[Lifecycle] session check on resume failed: %1")
                                           .arg(QString::fromUtf8(e.what())));
    }
}

} // namespace

AppLifecycleObserver::AppLifecycleObserver(Hooks hooks, QObject *parent)
    : QObject(parent)
    , _hooks(std::move(hooks))
{
}

void AppLifecycleObserver::watch(QGuiApplication *application)
{
    if (!application)
        return;
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { didChangeAppLifecycleState(fromApplicationState(state)); });
}

AppLifecycleState AppLifecycleObserver::fromApplicationState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::Resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::Inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::Hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::Paused;
    }
    return AppLifecycleState::Inactive;
}

bool AppLifecycleObserver::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state == AppLifecycleState::Paused) {
        if (_hooks.endSession)
            _hooks.endSession();
        return false;
    }
    if (state != AppLifecycleState::Resumed)
        return false;
    const QDateTime now = _hooks.now();
    // A return inside the interval neither counts nor moves the recorded time.
    if (_lastCountedResume && _lastCountedResume->secsTo(now) < resumeInterval.count())
        return false;
    _lastCountedResume = now;
    if (_hooks.trackAppOpen)
        _hooks.trackAppOpen();
    if (_hooks.onAppResumed)
        QCoro::connect(resumeQuietly(_hooks.onAppResumed), this, [] {});
    return true;
}

} // namespace zorv
