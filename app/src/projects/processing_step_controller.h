#pragma once

#include "alignment/processing_step.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace zorv {

// Where a modeling run stands: the current one of six processing steps and, while training, how
// many training steps of how many are done. One per job session, plus one registered by the
// project workspace. UI thread only; every change is signalled synchronously.
class ProcessingStepController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the workspace and by modeling sessions")
    Q_PROPERTY(zorv::ProcessingSteps::ProcessingStep step READ step WRITE setStep NOTIFY stepChanged FINAL)
    Q_PROPERTY(int modelingSteps READ modelingSteps WRITE setModelingSteps NOTIFY modelingStepsChanged FINAL)
    Q_PROPERTY(int modelingStep READ modelingStep NOTIFY modelingStepChanged FINAL)
    Q_PROPERTY(double modelingProgress READ getModelingToFinishProgress NOTIFY progressChanged FINAL)

public:
    using ProcessingStep = zorv::ProcessingStep;

    explicit ProcessingStepController(QObject *parent = nullptr);


    [[nodiscard]] ProcessingStep step() const { return _step; }
    [[nodiscard]] int modelingSteps() const { return _modelingSteps; }
    [[nodiscard]] int modelingStep() const { return _modelingStep; }

    // Any step, forwards or backwards.
    void setStep(ProcessingStep step);
    // The run's planned total of training steps; the done count restarts at 0.
    void setModelingSteps(int total);
    // Raises the done count; a value not above the current one changes nothing, so a repeated or
    // late progress line never moves progress back.
    void updateModelingStep(int step);
    Q_INVOKABLE void reset();

    Q_INVOKABLE bool isStepActive(zorv::ProcessingSteps::ProcessingStep step) const;
    Q_INVOKABLE bool isStepCompleted(zorv::ProcessingSteps::ProcessingStep step) const;
    // 0 while no total is known, 1 at Finish, otherwise done / total (not clamped).
    [[nodiscard]] double getModelingToFinishProgress() const;

    // "ProcessingStep.<name>", e.g. "ProcessingStep.mapping".
    [[nodiscard]] static QString stepText(ProcessingStep step);

signals:
    void stepChanged();
    void modelingStepsChanged();
    void modelingStepChanged();
    void progressChanged();

private:
    ProcessingStep _step = ProcessingStep::Start;
    int _modelingSteps = 0;
    int _modelingStep = 0;
};

} // namespace zorv
