/*
 * Turns the application's state changes into analytics and session reactions. watch() sends each
 * change through fromApplicationState() to didChangeAppLifecycleState(), which acts on a pause and
 * on a return and ignores the rest. The time of the last counted return is the only state kept
 * between calls, and the session check it starts runs on without being waited for.
 */
#include "shell/app_lifecycle.h"

#include "core/log_manager.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <exception>

namespace zorv {

namespace {

// Holds the reactions until the check has ended, also when the observer goes first.
QCoro::Task<void> resumeQuietly(std::shared_ptr<AppLifecycleReactions> reactions)
{
    // Nobody awaits this task for its outcome, so a failure has to be caught and logged here.
    try {
        co_await reactions->appResumed();
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[Lifecycle] session check on resume failed: %1")
                                           .arg(QString::fromUtf8(e.what())));
    }
}

} // namespace

AppLifecycleObserver::AppLifecycleObserver(std::shared_ptr<AppLifecycleReactions> reactions, Clock now, QObject *parent)
    : QObject(parent)
    , _reactions(std::move(reactions))
    , _now(std::move(now))
{
    Q_ASSERT(_reactions && _now);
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
    // Reached only by a value outside the four cases; Inactive triggers no reaction.
    return AppLifecycleState::Inactive;
}

bool AppLifecycleObserver::didChangeAppLifecycleState(AppLifecycleState state)
{
    // The recorded time stays as it is, so a pause does not make the next return count.
    if (state == AppLifecycleState::Paused) {
        _reactions->endSession();
        return false;
    }
    if (state != AppLifecycleState::Resumed)
        return false;
    const QDateTime now = _now();
    // A return inside the interval neither counts nor moves the recorded time.
    if (_lastCountedResume && _lastCountedResume->secsTo(now) < resumeInterval.count())
        return false;
    // After a return counted at 12:00:00, one at 12:04:59 (299 s) is dropped and one at 12:05:00
    // (300 s) counts. The first return has nothing to compare with and counts.
    _lastCountedResume = now;
    _reactions->trackAppOpen();
    QCoro::connect(resumeQuietly(_reactions), this, [] {});
    return true;
}

} // namespace zorv
