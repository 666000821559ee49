#pragma once

#include "alignment/cancellable_tool_run.h"
#include "alignment/colmap_preprocessing_service.h"
#include "alignment/cubemap_conversion_service.h"
#include "alignment/panorama_model_check.h"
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

    // Why the last run failed when the scene itself was the cause (names that would share cut
    // views, no pair of views matched, too few panoramas aligned) rather than a tool: what the
    // job tells its user. None otherwise.
    [[nodiscard]] const std::optional<SceneReason> &sceneFailure() const { return _sceneFailure; }
    // The last run's check of its view model: how many panoramas aligned of how many. None when
    // the run ended before the check (or took the spherical-camera path, which checks nothing).
    [[nodiscard]] const std::optional<PanoramaModelCheck> &panoramaCheck() const { return _panoramaCheck; }
    // Why the panoramas in `projectFolder`'s COLMAP input cannot be aligned by the installed
    // COLMAP before anything runs (names whose cut views would collide); none when they can. Asks
    // COLMAP what it can do only when names would collide.
    [[nodiscard]] static QCoro::Task<std::optional<SceneReason>> inputsRefusal(CommandService &commands,
                                                                               QString projectFolder);
    // ffmpeg renders the eight views of one panorama (relative to `input`) into `images`.
    [[nodiscard]] static PipelineStep viewCuttingStep(const QString &input, const QString &images,
                                                      const QString &panorama);
    // The same cut of the equirectangular image `source` (a panorama's mask, say), its views named
    // as those of the panorama `panorama` (relative, "/"-separated) and rendered into `images`.
    [[nodiscard]] static PipelineStep viewCuttingStepFrom(const QString &source, const QString &images,
                                                          const QString &panorama);

private:
    QCoro::Task<JobOutcome> runPipeline(Json options, QString maskFolder, LineSink log, AlignmentStepSink step,
                                        QString projectFolder);
    // Where the installed COLMAP has no spherical camera: every panorama is cut into the eight
    // overlapping views of the rig layout, the views are aligned as pinhole cameras, panoramas
    // whose views do not meet at one centre are dropped, and the upright model goes to C/sparse/0
    // beside the views in C/images. Too few panoramas left fail the run; inputs whose views would
    // share names fail it before anything is cut.
    QCoro::Task<JobOutcome> runCutViewPipeline(Json options, QString maskFolder, LineSink log, AlignmentStepSink step,
                                               QString projectFolder);
    // `vocabularyTree` false: no loop detection and no rerun, whatever the options ask.
    [[nodiscard]] static PipelineStep sequentialMatcherStep(const Json &options, bool useGpu, const QString &database,
                                                            bool vocabularyTree);

    // Panoramas go through cut views where the installed COLMAP has no spherical camera.
    [[nodiscard]] static bool cutsViews(const ColmapCapabilities &colmap);

    CubemapConversionService _cubemap;
    std::optional<SceneReason> _sceneFailure;
    std::optional<PanoramaModelCheck> _panoramaCheck;
};

} // namespace zorv
