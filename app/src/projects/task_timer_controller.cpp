/*
 * Times one modeling run and reports the elapsed whole seconds to its listeners. startTask sets
 * the start moment and runs a one-second timer, each tick recomputes the elapsed time, and
 * stopTask hands back the last value and resets. Change signals go out only when a value really
 * changes.
 */
#include "projects/task_timer_controller.h"


namespace zorv {

TaskTimerController::TaskTimerController(QObject *parent)
    : QObject(parent)
{
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &TaskTimerController::tick);
}


void TaskTimerController::setClock(std::function<QDateTime()> clock)
{
    _clock = std::move(clock);
}

QDateTime TaskTimerController::now() const
{
    return _clock ? _clock() : QDateTime::currentDateTime();
}

void TaskTimerController::setElapsed(qint64 seconds)
{
    if (_elapsedSeconds == seconds)
        return;
    _elapsedSeconds = seconds;
    emit elapsedSecondsChanged();
}

void TaskTimerController::startTask()
{
    setElapsed(0);
    _start = now();
    if (_taskType != TaskType::PreProcessing) {
        _taskType = TaskType::PreProcessing;
        emit taskTypeChanged();
    }
    if (!_running) {
        _running = true;
        emit runningChanged();
    }
    const QString name = QStringLiteral("Modeling");
    if (_taskName != name) {
        _taskName = name;
        emit taskNameChanged();
    }
    _timer.start();
}

void TaskTimerController::tick()
{
    if (!_running)
        return;
    // Recomputed from the start moment, not counted up, so late ticks lose nothing; a clock set
    // back before the start reads as 0.
    setElapsed(qMax<qint64>(0, _start.msecsTo(now()) / 1000));
}

qint64 TaskTimerController::stopTask()
{
    _timer.stop();
    // Copied before the reset below; it is the last tick's value, so a stop between ticks drops
    // the part since.
    const qint64 elapsed = _elapsedSeconds;
    if (_taskType != TaskType::None) {
        _taskType = TaskType::None;
        emit taskTypeChanged();
    }
    if (_running) {
        _running = false;
        emit runningChanged();
    }
    setElapsed(0);
    return elapsed;
}

QString TaskTimerController::completeTask()
{
    return formatDuration(stopTask());
}

QString TaskTimerController::getFormattedTime() const
{
    return formatDuration(_elapsedSeconds);
}

// Hours are not capped at two digits: 3725 gives 01:02:05, 360000 gives 100:00:00.
QString TaskTimerController::formatDuration(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 - hours * 60;
    const qint64 secs = seconds - (seconds / 60) * 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace zorv
