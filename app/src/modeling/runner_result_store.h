#pragma once

#include "modeling/result_recording.h"

#include <QString>

#include <memory>

namespace zorv {

class CommandService;

// The result recording's stores as the studio has them: records go to the result registry of the
// project's output folder, quality is measured by the engine's evaluation and kept in the same
// registry.
[[nodiscard]] std::unique_ptr<ResultRecorder> makeRegistryResultRecorder(const QString &projectFolder);
[[nodiscard]] std::unique_ptr<QualityEvaluation> makeRegistryQualityEvaluation(CommandService &commands);

} // namespace zorv
