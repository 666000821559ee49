#pragma once

#include "alignment/colmap_preprocessing_service.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace zorv {

// Puts a kept alignment back into use: undistorts the frames with the distorted model that
// AlignmentHistory::placeForRestore put back into `colmapFolder`, places the kept final model
// `keptModelFolder` in "sparse/0", writes the camera poses and, when asked, the resized copies.
// Ok when the alignment is in place; a failure on failure or cancel (with the reason in `log`).
// Runs on `service`, whose cancel is the job's cancel meanwhile. Never throws.
QCoro::Task<JobOutcome> restoreAlignment(ColmapPreprocessingService &service, QString keptModelFolder, LineSink log,
                                         AlignmentStepSink step, bool resize, QString colmapFolder,
                                         Json undistorterOptions);

} // namespace zorv
