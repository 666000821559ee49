#pragma once

#include "projects/log_controller.h"
#include "projects/processing_step_controller.h"

#include <QRegularExpression>
#include <QString>

#include <functional>

namespace zorv {

// Turns the text a job log receives (alignment tool output while aligning, engine output while
// training) into the processing step and the training step counts of one ProcessingStepController.
// It only moves forward: start -> extraction -> mapping -> alignment -> modeling -> finish, one link
// at a time, except that a start step goes straight to modeling on the first engine marker (a job
// that reuses its alignment prints no alignment output). It never writes to the log.
//
// Texts are expected as whole lines (CommandService cuts outside output into lines); a marker cut
// in two by a piece boundary would be missed, and a progress bar's numbers misread.
class ModelingProgressParser
{
public:
    // The planned total of training steps, asked when a training line arrives before any total.
    using TotalSteps = std::function<int()>;

    ModelingProgressParser(ProcessingStepController &steps, TotalSteps totalSteps);

    // Examines one text and updates the steps; never throws.
    void apply(const QString &text);

    // True when the bar's total `a` lies within one per cent (rounded up) of the known total `b`,
    // so the engine's evaluation or loading bars leave the training count alone.
    [[nodiscard]] static bool sameTotal(qint64 a, qint64 b);

    // A job log's parser over `steps` (the modeling session's own controller).
    [[nodiscard]] static LogController::ProgressParser forSteps(ProcessingStepController &steps, TotalSteps totalSteps);

    // The workspace log's parser: each text is read over the registered ProcessingStepController
    // with no known planned total. Installed once at start-up.
    static void installWorkspaceParser();

private:
    ProcessingStepController &_steps;
    TotalSteps _totalSteps;
};

} // namespace zorv
