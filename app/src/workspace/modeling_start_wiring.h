#pragma once

#include "projects/modeling_start_hooks.h"

namespace zorv {

class ModelingQueueService;
class ProjectController;
struct QueueAddSummary;

// Fills the session's start hooks from the modeling queue, the masks and the alignment hand-off:
// every hook whose owner exists in this studio. Hooks already set are kept (a test's fakes, the
// account check the shell installs). `queue` may be null: nothing can be queued then.
void installModelingStartHooks(ProjectController &session, ModelingQueueService *queue);

// The queue-add dialog's summary: how the new job differs from the last job ahead, what its
// automatic alignment would do and which kept alignments can be restored now.
QCoro::Task<QueueAddSummary> buildQueueAddSummary(ModelingQueueService *queue, QueueAddQuestion question,
                                                  TrainingSettings currentSettings);

} // namespace zorv
