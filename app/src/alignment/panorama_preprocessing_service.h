#pragma once

#include "alignment/cancellable_tool_run.h"
#include "alignment/colmap_preprocessing_service.h"
#include "alignment/scene_reason.h"
#include "core/json.h"

#include <optional>

namespace zorv {

// Reads the switch `name` of a 360 option map ("use_gpu", "use_global_mapper"): a bool, "true"/
// "false", "1"/"0" or 1/0; `fallback` when absent. Throws std::invalid_argument for anything else.
[[nodiscard]] bool panoramaSwitch(const Json &options, const char *name, bool fallback);

// Aligns the eight rectilinear views of every 360 frame (C/images/pano_camera0..7) as one camera
// rig: fixed pinhole cameras, the rig file, sequential matching with rig verification, view-graph
// calibration, mapping into C/orient/sparse and an upright model in C/sparse/0. Where the installed
// COLMAP has no rigs, the views are aligned as separate cameras (no rig file, pair matching of
// nearby frames, no calibration, mapping without rig refinement), said once in the job log.
class PanoramaPreprocessingService : public CancellableToolRun
{
    Q_OBJECT

public:
    explicit PanoramaPreprocessingService(CommandService &commands, QObject *parent = nullptr);

    // Ok when C/sparse/0 holds the aligned model; a failure when a step failed, was cancelled or
    // no final model came out. Never throws.
    QCoro::Task<JobOutcome> runPanoramaPreprocessing(Json options, LineSink log, AlignmentStepSink step,
                                                     QString projectFolder);

    // Why the last run failed when the views themselves were the cause (no pair of them matched)
    // rather than a tool: what the job tells its user. None otherwise.
    [[nodiscard]] const std::optional<SceneReason> &sceneFailure() const { return _sceneFailure; }

    // Renames legacy views "pano_*" in pano_camera<k> to "cam<k>_pano_*"; returns how many.
    static int migrateLegacyFrameNames(const QString &imagesFolder, const LineSink &log);

private:
    QCoro::Task<JobOutcome> runPipeline(Json options, LineSink log, AlignmentStepSink step, QString projectFolder);
    // `vocabularyTree` false: no loop detection and no rerun, whatever the options ask.
    [[nodiscard]] static PipelineStep sequentialMatcherStep(const Json &options, bool useGpu, const QString &colmapFolder,
                                                            bool vocabularyTree);
    // `rigs` false: the line without the rig refinement switch, for a COLMAP without rigs.
    [[nodiscard]] static PipelineStep mapperStep(const Json &options, bool global, const QString &colmapFolder,
                                                 bool rigs);
    QCoro::Task<bool> runModelOrientationAligner(Json options, QString inputModel, QString outputFolder,
                                                 QString colmapFolder, LineSink log);

    std::optional<SceneReason> _sceneFailure;
};

// "--" + name + value for every option whose flag is not yet in the line; a fixed argument
// always wins over the user's value.
void appendUserOptions(QStringList &line, const Json &options);

// A copy of the section `name` of a 360 option map; null when absent. Throws std::invalid_argument
// when the entry is there but not an option map.
[[nodiscard]] Json panoramaSection(const Json &options, const char *name);

// Takes "SequentialMatching.loop_detection" out of matcher options (made an object when null) and
// answers whether loop detection is on: unless its text is "0", and on when absent.
[[nodiscard]] bool takeLoopDetection(Json &matcherOptions);

} // namespace zorv
