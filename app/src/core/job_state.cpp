/*
 * Keeps the state of one job from begin() to finish() and signals its changes; setProgress() and
 * finish() outside a run are dropped.
 */
#include "core/job_state.h"

#include <algorithm>

namespace zorv {

JobState::JobState(QObject *parent)
    : QObject(parent)
{
}

bool JobState::begin()
{
    if (_running)
        return false;
    // Set before any signal, so a slot that calls begin() again gets false.
    _running = true;
    emit runningChanged();
    setErrorText({});
    if (_progress != 0.0) {
        _progress = 0.0;
        emit progressChanged();
    }
    return true;
}

void JobState::setProgress(double progress)
{
    if (!_running)
        return;
    const double value = !(progress >= 0.0) ? -1.0 : std::min(progress, 1.0);  // NaN reads as unknown
    if (value == _progress)
        return;
    _progress = value;
    emit progressChanged();
}

void JobState::finish(const JobOutcome &outcome)
{
    if (!_running)
        return;
    // Cleared first, so a slot reached by the signals below cannot end the same run twice.
    _running = false;
    if (outcome.ok && _progress != 1.0) {
        _progress = 1.0;
        emit progressChanged();
    }
    setErrorText(outcome.ok ? QString() : outcome.userMessage);
    emit runningChanged();
    emit finished(outcome);
}

void JobState::setErrorText(const QString &text)
{
    if (_errorText == text)
        return;
    _errorText = text;
    emit errorTextChanged();
}

} // namespace zorv
