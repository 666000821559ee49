#pragma once

#include "alignment/cancellable_tool_run.h"
#include "alignment/processing_step.h"
#include "core/job_outcome.h"
#include "core/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorv {

// What one standard alignment run is asked to do (the parsed alignment run options plus the job's
// sinks). The workspace W is normally the project's "colmap" folder.
struct ColmapPreprocessingRequest {
    Json optionMap;                          // COLMAP command -> {option -> value}; null for none
    QString aligner;                         // "gps": GPS alignment; anything else: orientation
    QString defaultCameraModel = QStringLiteral("OPENCV");
    std::optional<QStringList> frames;       // relative paths under W/input; none for all frames
    QString matcherKind = QStringLiteral("sequential");  // "sequential", "exhaustive", "spatial"
    LineSink log;
    AlignmentStepSink step;
    bool resize = false;
    bool skipMatching = false;
    bool globalMapper = false;
    bool useGpu = true;
    QMap<QString, QString> cameraModelsBySource;  // top-level input folder -> camera model
    QString workspace;
};

// Aligns the cameras of a standard project with COLMAP: features, matches, a sparse model,
// undistorted images and model, an upright (or GPS-placed) model in W/sparse/0, the camera poses
// file and, when asked, resized copies of the undistorted images. One per run; its cancel is the
// job's cancel action.
class ColmapPreprocessingService : public CancellableToolRun
{
    Q_OBJECT

public:
    explicit ColmapPreprocessingService(CommandService &commands, QObject *parent = nullptr);

    // Ok when the alignment is complete; a failure when a step failed or was cancelled. Never
    // throws.
    QCoro::Task<JobOutcome> runColmapPreprocessing(ColmapPreprocessingRequest request);

    // Undistorts with the largest model of W/distorted/sparse (the training-mask build undistorts
    // masks this way). Resets the cancel state first.
    QCoro::Task<JobOutcome> undistortImages(Json options, QString imageFolder, LineSink log, QString outputFolder,
                                      QString workspace);

    // The numbered model (digits only) whose "images.bin" is largest; the lowest number on a tie;
    // empty when none has one.
    [[nodiscard]] static QString largestModel(const QString &folder);
    // The sub-folders of `folder` named by digits only, in ascending numeric order.
    [[nodiscard]] static QStringList numberedFolders(const QString &folder);
    // COLMAP's words for a failed download of its loop-detection vocabulary.
    [[nodiscard]] static bool isVocabTreeDownloadFailure(const QString &output);
    // The job-log warning before matching again without loop detection.
    [[nodiscard]] static QString loopDetectionWarning();

    // Building blocks shared with the restore of a kept alignment.
    QCoro::Task<StepRun> runWithOutput(QStringList arguments, QString label, LineSink log, OutputCheck check = {});
    // The undistorter run: the largest model of W/distorted/sparse undistorted into `outputPath`
    // (W when empty) from `imagePath` (W/input when empty), retried once after a crash. Without a
    // model the step fails before it starts.
    [[nodiscard]] static PipelineStep undistorterStep(const Json &options, const QString &workspace,
                                                      const QString &imagePath = {}, const QString &outputPath = {});
    QCoro::Task<void> resizeImages(QString workspace, LineSink log);
    // Deletes every entry of the folder (recursively) except those named in `keep`; a failing entry
    // is skipped. Nothing happens when the folder does not exist.
    static void emptyDirectory(const QString &folder, const QStringList &keep = {});
    // "⚠️ <label> cancelled" or "❌ <label> failed" to the log, and the outcome that says it.
    JobOutcome failOrCancel(const QString &label, const LineSink &log) const;

private:
    QCoro::Task<JobOutcome> runPipeline(ColmapPreprocessingRequest request);
    [[nodiscard]] static QList<PipelineStep> extractionSteps(const ColmapPreprocessingRequest &request,
                                                             const Json &options);
    // `vocabularyTree` false: no loop detection and no rerun, whatever the options ask.
    [[nodiscard]] static PipelineStep matcherStep(const ColmapPreprocessingRequest &request, const Json &options,
                                                  bool vocabularyTree);
    [[nodiscard]] static QList<PipelineStep> mappingSteps(const ColmapPreprocessingRequest &request,
                                                          const Json &options);
    [[nodiscard]] static PipelineStep alignerStep(const ColmapPreprocessingRequest &request, bool gps,
                                                  const Json &options);
    QCoro::Task<JobOutcome> checkGps(const ColmapPreprocessingRequest &request);
};

} // namespace zorv
