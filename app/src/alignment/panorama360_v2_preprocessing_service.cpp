#include "alignment/panorama360_v2_preprocessing_service.h"

#include "alignment/colmap_align_options.h"
#include "alignment/colmap_pipeline_args.h"
#include "alignment/panorama_preprocessing_service.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

bool hasMasks(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(folder).isDir()
           && !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
}

} // namespace

Panorama360V2PreprocessingService::Panorama360V2PreprocessingService(CommandService &commands, QObject *parent)
    : CancellableToolRun(commands, parent)
    , _cubemap(commands)
{
    // Every failed run is named by the process runner, a cancelled one too.
    setFailureWording({/*exitLineWhenCancelled=*/true, /*stageCancelLine=*/true});
}

QCoro::Task<void> Panorama360V2PreprocessingService::cancel()
{
    co_await CancellableToolRun::cancel();
    co_await _cubemap.cancel();
}

void Panorama360V2PreprocessingService::resetCancelState()
{
    CancellableToolRun::resetCancelState();
    _cubemap.resetCancelState();
}

QCoro::Task<JobOutcome> Panorama360V2PreprocessingService::runPreprocessing(Json options, QString maskFolder,
                                                                            LineSink log, AlignmentStepSink step,
                                                                            QString projectFolder)
{
    try {
        const JobOutcome outcome = co_await runPipeline(options, maskFolder, log, step, projectFolder);
        co_return outcome;
    } catch (const std::exception &e) {
        log(u"❌ Error during 360 v2 Pre-processing: "_s + QString::fromUtf8(e.what()));
        co_return JobOutcome::failure(u"Error during 360 v2 Pre-processing"_s, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<JobOutcome> Panorama360V2PreprocessingService::runPipeline(Json options, QString maskFolder, LineSink log,
                                                                       AlignmentStepSink step, QString projectFolder)
{
    resetCancelState();
    const QString c = projectFolder + u"/colmap"_s;
    const QString input = c + u"/input"_s;
    const QString database = c + u"/database.db"_s;
    const QString models = c + u"/panorama/sparse"_s;
    const bool useGpu = panoramaSwitch(options, "use_gpu", true);
    QDir().mkpath(models);

    QList<PipelineStage> stages;
    stages.append({u"🔍 Step 1/4: Starting Feature Extraction (EQUIRECTANGULAR)..."_s, u"Feature Extraction"_s, {},
                   [step] { step(ProcessingStep::Extraction); },
                   [options, maskFolder, log, database, input, useGpu] {
                       QStringList extract{u"feature_extractor"_s, u"--database_path"_s, database, u"--image_path"_s,
                                           input, u"--ImageReader.camera_model"_s, u"EQUIRECTANGULAR"_s,
                                           u"--ImageReader.single_camera_per_folder"_s, u"1"_s,
                                           u"--FeatureExtraction.use_gpu"_s, ColmapPipelineArgs::switchText(useGpu)};
                       if (hasMasks(maskFolder)) {
                           extract << u"--ImageReader.mask_path"_s << maskFolder;
                           log(u"🎭 Using masks: "_s + maskFolder);
                       }
                       appendUserOptions(extract, panoramaSection(options, "feature_extractor"));
                       return QList<PipelineStep>{colmapStep(u"Feature Extraction"_s, extract)};
                   },
                   {}});
    stages.append({u"🔗 Step 2/4: Starting Feature Matching..."_s, u"Feature Matching"_s, {}, {},
                   [options, useGpu, database] {
                       const Json matching =
                           ColmapAlignOptions::matchingOptions(options, u"sequential_matcher"_s).value_or(Json());
                       return QList<PipelineStep>{sequentialMatcherStep(matching, useGpu, database)};
                   },
                   {}});
    stages.append({u"🗺️ Step 3/4: Starting Mapping..."_s, u"Mapping"_s, {}, [step] { step(ProcessingStep::Mapping); },
                   [options, database, input, models] {
                       QStringList map{u"mapper"_s, u"--database_path"_s, database, u"--image_path"_s, input,
                                       u"--output_path"_s, models};
                       appendUserOptions(map, panoramaSection(options, "mapper"));
                       return QList<PipelineStep>{colmapStep(u"Mapper"_s, map)};
                   },
                   {}});
    const JobOutcome mapped = co_await runStages(stages, log);
    if (!mapped)
        co_return mapped;

    QStringList found = ColmapPreprocessingService::numberedFolders(models);
    if (found.isEmpty()) {
        log(u"❌ No reconstruction found in panorama/sparse"_s);
        co_return JobOutcome::failure(u"No reconstruction found in panorama/sparse"_s);
    }
    const QString model = found.last();
    log(u"🎯 Selected spherical model: panorama/sparse/"_s + model);
    if (_cancelled) {
        log(u"⚠️ 360 v2 Pre-processing cancelled"_s);
        co_return JobOutcome::failure(u"360 v2 Pre-processing cancelled"_s);
    }

    log(u"🧩 Step 4/4: Starting Cubemap Conversion (6 perspective views)..."_s);
    step(ProcessingStep::Alignment);
    const QString sphericalModel = models + u"/"_s + model;
    if (co_await _cubemap.runCubemapConversion(log, c, input, sphericalModel)) {
        log(u"✅ Cubemap Conversion completed"_s);
        log(u"🎉 360 Panorama v2 Pre-processing completed!"_s);
        co_return JobOutcome::success();
    }
    const QString message = u"Cubemap Conversion"_s + (_cancelled ? u" cancelled"_s : u" failed"_s);
    log((_cancelled ? u"⚠️ "_s : u"❌ "_s) + message);
    co_return JobOutcome::failure(message);
}

PipelineStep Panorama360V2PreprocessingService::sequentialMatcherStep(const Json &options, bool useGpu,
                                                                      const QString &database)
{
    Json remaining = options;
    const bool loopDetection = takeLoopDetection(remaining);
    const auto line = [&](bool loop) {
        QStringList args{u"sequential_matcher"_s, u"--database_path"_s, database, u"--FeatureMatching.use_gpu"_s,
                         ColmapPipelineArgs::switchText(useGpu), u"--SequentialMatching.loop_detection"_s, ColmapPipelineArgs::switchText(loop)};
        appendUserOptions(args, remaining);
        return args;
    };
    PipelineStep step = colmapStep(u"Sequential Matcher"_s, line(loopDetection));
    if (loopDetection) {
        step.rerun = StepRerun{[](const StepRun &failed) {
                                   return ColmapPreprocessingService::isVocabTreeDownloadFailure(failed.output);
                               },
                               ColmapPreprocessingService::loopDetectionWarning(),
                               u"Sequential Matcher without loop detection"_s, line(false), {}};
    }
    return step;
}

} // namespace zorv
