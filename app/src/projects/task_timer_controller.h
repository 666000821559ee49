#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTimer>

#include <functional>

namespace zorv {

// Measures how long a running task has taken: while running, the whole seconds since the start,
// updated once a second from the clock (late ticks do not make it fall behind). One per modeling
// session, plus one registered by the project workspace. UI thread only.
class TaskTimerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the workspace and by modeling sessions")
    Q_PROPERTY(TaskType taskType READ taskType NOTIFY taskTypeChanged FINAL)
    Q_PROPERTY(QString taskName READ taskName NOTIFY taskNameChanged FINAL)
    Q_PROPERTY(qint64 elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged FINAL)
    Q_PROPERTY(QString formattedTime READ getFormattedTime NOTIFY elapsedSecondsChanged FINAL)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged FINAL)

public:
    enum class TaskType { None, PreProcessing };
    Q_ENUM(TaskType)

    explicit TaskTimerController(QObject *parent = nullptr);


    [[nodiscard]] TaskType taskType() const { return _taskType; }
    [[nodiscard]] QString taskName() const { return _taskName; }
    [[nodiscard]] qint64 elapsedSeconds() const { return _elapsedSeconds; }
    [[nodiscard]] bool running() const { return _running; }

    // Starts timing from 0 with the task name "Modeling".
    Q_INVOKABLE void startTask();
    // Stops timing and answers the seconds of the last tick (0 when none happened); the elapsed
    // value drops to 0 at once.
    Q_INVOKABLE qint64 stopTask();
    // stopTask() as "HH:MM:SS".
    Q_INVOKABLE QString completeTask();
    [[nodiscard]] QString getFormattedTime() const;

    // "HH:MM:SS"; hours do not wrap at 24 (360000 s is "100:00:00").
    [[nodiscard]] static QString formatDuration(qint64 seconds);

    // The wall clock; tests set their own. Null restores the system clock.
    void setClock(std::function<QDateTime()> clock);
    // One tick of the periodic timer: the elapsed seconds from the start to now.
    void tick();

signals:
    void taskTypeChanged();
    void taskNameChanged();
    void elapsedSecondsChanged();
    void runningChanged();

private:
    [[nodiscard]] QDateTime now() const;
    void setElapsed(qint64 seconds);

    TaskType _taskType = TaskType::None;
    QString _taskName;
    qint64 _elapsedSeconds = 0;
    bool _running = false;
    QTimer _timer;
    QDateTime _start;
    std::function<QDateTime()> _clock;
};

} // namespace zorv
