#include "alignment/panorama360_v2_preprocessing_service.h"

#include "alignment/colmap_align_options.h"
#include "alignment/colmap_pipeline_args.h"
#include "alignment/panorama_preprocessing_service.h"
#include "alignment/panorama_view_alignment.h"

#include <QDir>
#include <QFile>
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

    const ColmapCapabilities colmap = co_await askColmapCapabilities();
    if (!colmap.hasCameraModel(u"EQUIRECTANGULAR"_s)) {
        const JobOutcome outcome = co_await runCubeFacePipeline(options, maskFolder, log, step, projectFolder);
        co_return outcome;
    }
    const bool vocabularyTree = colmap.hasVocabularyTree();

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
    stages.append({u"🔗 Step 2/4: Starting Feature Matching..."_s, u"Feature Matching"_s, {},
                   [log, vocabularyTree] {
                       if (!vocabularyTree)
                           log(loopDetectionOffLine());
                   },
                   [options, useGpu, database, vocabularyTree] {
                       const Json matching =
                           ColmapAlignOptions::matchingOptions(options, u"sequential_matcher"_s).value_or(Json());
                       return QList<PipelineStep>{sequentialMatcherStep(matching, useGpu, database, vocabularyTree)};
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

QCoro::Task<JobOutcome> Panorama360V2PreprocessingService::runCubeFacePipeline(Json options, QString maskFolder,
                                                                               LineSink log, AlignmentStepSink step,
                                                                               QString projectFolder)
{
    const QString c = projectFolder + u"/colmap"_s;
    const QString input = c + u"/input"_s;
    const QString images = c + u"/images"_s;
    const QString database = c + u"/database.db"_s;
    const QString models = c + u"/panorama/sparse"_s;
    const bool useGpu = panoramaSwitch(options, "use_gpu", true);
    log(PanoramaViewAlignment::cubeFaceLine());
    if (hasMasks(maskFolder))
        log(u"⚠️ Masks are not applied to the cube faces: "_s + maskFolder);

    // Everything below is this run's own output: views, database and models of an earlier run
    // would be mixed into this one.
    ColmapPreprocessingService::emptyDirectory(images);
    ColmapPreprocessingService::emptyDirectory(c + u"/sparse"_s);
    ColmapPreprocessingService::emptyDirectory(models);
    QFile::remove(database);
    QDir().mkpath(models);

    log(u"🧩 Step 1/4: Starting Cubemap Conversion (6 perspective views)..."_s);
    step(ProcessingStep::Extraction);
    if (!co_await _cubemap.runFaceCutting(log, c, input)) {
        const QString message = u"Cubemap Conversion"_s + (_cancelled ? u" cancelled"_s : u" failed"_s);
        log((_cancelled ? u"⚠️ "_s : u"❌ "_s) + message);
        co_return JobOutcome::failure(message);
    }
    log(u"✅ Cubemap Conversion completed"_s);

    QList<PipelineStage> stages;
    stages.append({u"🔍 Step 2/4: Starting Feature Extraction (cube faces)..."_s, u"Feature Extraction"_s, {}, {},
                   [options, images, database, c, useGpu] {
                       return PanoramaViewAlignment::cubeFaceExtractionSteps(
                           images, database, c + u"/image_lists"_s, panoramaSection(options, "feature_extractor"),
                           useGpu);
                   },
                   {}});
    stages.append({u"🔗 Step 3/4: Starting Feature Matching..."_s, u"Feature Matching"_s, {}, {},
                   [options, images, database, c, useGpu] {
                       const Json matching =
                           ColmapAlignOptions::matchingOptions(options, u"sequential_matcher"_s).value_or(Json());
                       return QList<PipelineStep>{PanoramaViewAlignment::pairMatchingStep(
                           database, c + u"/image_lists/face_pairs.txt"_s,
                           [images] { return PanoramaViewAlignment::cubeFacesByPanorama(images); },
                           PanoramaViewAlignment::frameWindow(matching), useGpu)};
                   },
                   {}});
    stages.append({u"🗺️ Step 4/4: Starting Mapping..."_s, u"Mapping"_s, {}, [step] { step(ProcessingStep::Mapping); },
                   [options, database, images, models] {
                       QStringList map = PanoramaViewAlignment::fixedIntrinsicsMapper(database, images, models);
                       appendUserOptions(map, panoramaSection(options, "mapper"));
                       return QList<PipelineStep>{colmapStep(u"Mapper"_s, map,
                                                             [models] {
                                                                 return ColmapPreprocessingService::largestModel(models)
                                                                                .isEmpty()
                                                                            ? u"model in panorama/sparse"_s
                                                                            : QString();
                                                             })};
                   },
                   {}});
    const JobOutcome mapped = co_await runStages(stages, log);
    if (!mapped)
        co_return mapped;

    // The views and their model go where the converter's would: C/images and C/sparse/0.
    step(ProcessingStep::Alignment);
    const QString model = ColmapPreprocessingService::largestModel(models);
    log(u"🎯 Selected cube-face model: panorama/sparse/"_s + model + u" → sparse/0"_s);
    const QString target = c + u"/sparse/0"_s;
    QDir().mkpath(target);
    for (const QString name : {u"cameras.bin"_s, u"images.bin"_s, u"points3D.bin"_s}) {
        QFile::remove(target + u"/"_s + name);
        if (!QFile::copy(models + u"/"_s + model + u"/"_s + name, target + u"/"_s + name)) {
            log(u"❌ Could not place "_s + name + u" in sparse/0"_s);
            co_return JobOutcome::failure(u"Could not place the aligned model in sparse/0"_s, name);
        }
    }
    log(u"🎉 360 Panorama v2 Pre-processing completed!"_s);
    co_return JobOutcome::success();
}

PipelineStep Panorama360V2PreprocessingService::sequentialMatcherStep(const Json &options, bool useGpu,
                                                                      const QString &database, bool vocabularyTree)
{
    Json remaining = options;
    const bool loopDetection = takeLoopDetection(remaining) && vocabularyTree;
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
