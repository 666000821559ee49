/*
 * Keeps the position of a run as a step plus a done/total pair and signals changes to them. The
 * setters ignore values that change nothing, and progress is computed from all three fields on
 * demand, so progressChanged accompanies a change to any of them. A new total clears the done
 * count, so it has to be set before counting begins.
 */
#include "projects/processing_step_controller.h"


namespace zorv {

ProcessingStepController::ProcessingStepController(QObject *parent)
    : QObject(parent)
{
}


void ProcessingStepController::setStep(ProcessingStep step)
{
    if (_step == step)
        return;
    _step = step;
    emit stepChanged();
    emit progressChanged();
}

void ProcessingStepController::setModelingSteps(int total)
{
    // Both comparisons come before the writes, and both writes before the signals, so slots see a
    // matching pair. Going from 300 of 1000 to a new total of 1000 signals the done count and
    // progress, but not the total.
    const bool totalChanged = _modelingSteps != total;
    const bool doneChanged = _modelingStep != 0;
    _modelingSteps = total;
    _modelingStep = 0;
    if (totalChanged)
        emit modelingStepsChanged();
    if (doneChanged)
        emit modelingStepChanged();
    if (totalChanged || doneChanged)
        emit progressChanged();
}

void ProcessingStepController::updateModelingStep(int step)
{
    if (step <= _modelingStep)
        return;
    _modelingStep = step;
    emit modelingStepChanged();
    emit progressChanged();
}

void ProcessingStepController::reset()
{
    setStep(ProcessingStep::Start);
    setModelingSteps(0);
}

bool ProcessingStepController::isStepActive(ProcessingStep step) const
{
    return step == _step;
}

bool ProcessingStepController::isStepCompleted(ProcessingStep step) const
{
    // Relies on the enum's numeric order; the current step is not completed, not even Finish.
    return static_cast<int>(step) < static_cast<int>(_step);
}

double ProcessingStepController::getModelingToFinishProgress() const
{
    // Tested before Finish, so a finished run without a total reports 0, and the division below
    // never meets zero.
    if (_modelingSteps < 1)
        return 0.0;
    if (_step == ProcessingStep::Finish)
        return 1.0;
    return static_cast<double>(_modelingStep) / _modelingSteps;
}

QString ProcessingStepController::stepText(ProcessingStep step)
{
    return processingStepText(step);
}

} // namespace zorv
