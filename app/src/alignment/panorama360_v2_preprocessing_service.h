#pragma once

#include "alignment/cancellable_tool_run.h"
#include "alignment/colmap_preprocessing_service.h"
#include "alignment/cubemap_conversion_service.h"
#include "core/json.h"

namespace zorv {

// Aligns whole equirectangular frames (C/input) as spherical cameras — feature extraction,
// sequential matching, mapping into C/panorama/sparse — and has the cubemap converter cut every
// aligned panorama into six perspective views with their model in C, which training reads like a
// standard alignment.
class Panorama360V2PreprocessingService : public CancellableToolRun
{
    Q_OBJECT

public:
    explicit Panorama360V2PreprocessingService(CommandService &commands, QObject *parent = nullptr);

    // Ok when the views are ready; a failure on a failed or cancelled step. Never throws.
    QCoro::Task<JobOutcome> runPreprocessing(Json options, QString maskFolder, LineSink log, AlignmentStepSink step,
                                             QString projectFolder);

    QCoro::Task<void> cancel() override;
    void resetCancelState() override;

    [[nodiscard]] CubemapConversionService &cubemap() { return _cubemap; }

private:
    QCoro::Task<JobOutcome> runPipeline(Json options, QString maskFolder, LineSink log, AlignmentStepSink step,
                                        QString projectFolder);
    // Where the installed COLMAP has no spherical camera: the converter cuts the cube faces first,
    // and the faces are aligned as pinhole views into C/images and C/sparse/0.
    QCoro::Task<JobOutcome> runCubeFacePipeline(Json options, QString maskFolder, LineSink log, AlignmentStepSink step,
                                                QString projectFolder);
    // `vocabularyTree` false: no loop detection and no rerun, whatever the options ask.
    [[nodiscard]] static PipelineStep sequentialMatcherStep(const Json &options, bool useGpu, const QString &database,
                                                            bool vocabularyTree);

    CubemapConversionService _cubemap;
};

} // namespace zorv
