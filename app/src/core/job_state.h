#pragma once

#include "core/job_outcome.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace zorv {

// The one shape a screen sees of a long job: `running`, `progress` and `errorText`. A controller
// that runs one job derives from this (QML then reads `controller.running`); one that runs several
// holds one per job. The job itself awaits its task and hands the outcome to finish(). UI thread
// only; every change is signalled synchronously and only when the value changed.
class JobState : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool running READ running NOTIFY runningChanged FINAL)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)

public:
    explicit JobState(QObject *parent = nullptr);

    [[nodiscard]] bool running() const { return _running; }
    // 0 to 1; -1 while the job cannot tell how far it is.
    [[nodiscard]] double progress() const { return _progress; }
    // The user message of the last failed outcome; empty while running and after a success.
    [[nodiscard]] QString errorText() const { return _errorText; }

    // A new run: running, progress 0, no error. False (and nothing changes) while one runs.
    bool begin();
    // Ignored while not running. Values above 1 read as 1; a negative value or NaN means unknown (-1).
    void setProgress(double progress);
    // Ends the run: not running, progress 1 on success, the outcome's user message as the error
    // otherwise. Emits finished() once per begin(); ignored while not running.
    void finish(const JobOutcome &outcome);

signals:
    void runningChanged();
    void progressChanged();
    void errorTextChanged();
    void finished(const zorv::JobOutcome &outcome);

private:
    void setErrorText(const QString &text);

    bool _running = false;
    double _progress = 0.0;
    QString _errorText;
};

} // namespace zorv
