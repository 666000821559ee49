#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>

namespace zorv {

// The six processing steps of a modeling run. The alignment pipelines report the first three as
// they go; the step bar of the project screens shows them all.
namespace ProcessingSteps {
Q_NAMESPACE
QML_ELEMENT

// The order is significant: a step is completed when it comes before the current one.
enum class ProcessingStep { Start, Extraction, Mapping, Alignment, Modeling, Finish };
Q_ENUM_NS(ProcessingStep)

} // namespace ProcessingSteps

using ProcessingStep = ProcessingSteps::ProcessingStep;

// "ProcessingStep.<name>", e.g. "ProcessingStep.mapping".
[[nodiscard]] QString processingStepText(ProcessingStep step);

// Where a pipeline reports the step it has reached; called on the UI thread.
using AlignmentStepSink = std::function<void(ProcessingStep)>;

} // namespace zorv
