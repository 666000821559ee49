/*
 * Aligns 360° panoramas with COLMAP and leaves perspective views with a matching sparse model in
 * the project's colmap folder. The run asks what the installed COLMAP supports and takes one of
 * two paths. With the EQUIRECTANGULAR camera model it maps the panoramas themselves and lets the
 * cubemap converter cut the views afterwards. Without it, ffmpeg cuts the views first, and the
 * mapped model is checked, trimmed, turned upright and levelled. Both paths describe their tool
 * runs as stages, and a cancel reaches the converter as well as the service's own tools.
 */
#include "alignment/panorama360_v2_preprocessing_service.h"

#include "alignment/colmap_align_options.h"
#include "alignment/colmap_pipeline_args.h"
#include "alignment/panorama_model_check.h"
#include "alignment/panorama_preprocessing_service.h"
#include "alignment/panorama_view_alignment.h"
#include "inputs/panorama_rig_views.h"
#include "system/ffmpeg_image_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// How far the verticals of level panoramas may disagree in a right model: a fraction of a degree
// is usual, a few degrees come from the model's own error over a long walk.
constexpr double kMaxHorizonSpreadDegrees = 3.0;

// A folder that exists but holds nothing counts as no masks, so feature extraction is not pointed
// at an empty folder. Names are not looked at: a single hidden file is enough to count as masks.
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

// The converter is a tool run of its own with its own cancel state, so cancelling the base alone
// would leave a cubemap conversion running.
QCoro::Task<void> Panorama360V2PreprocessingService::cancel()
{
    co_await CancellableToolRun::cancel();
    co_await _cubemap.cancel();
}

// Counterpart of cancel(): what is cancelled together is reset together, so no half of the pair
// starts a run with an old cancel.
void Panorama360V2PreprocessingService::resetCancelState()
{
    CancellableToolRun::resetCancelState();
    _cubemap.resetCancelState();
}

QCoro::Task<JobOutcome> Panorama360V2PreprocessingService::runPreprocessing(Json options, QString maskFolder,
                                                                            LineSink log, AlignmentStepSink step,
                                                                            QString projectFolder)
{
    // Results of the previous run go before anything can fail, so that an error in this run is not
    // shown with an earlier scene's reason or check.
    _sceneFailure.reset();
    _panoramaCheck.reset();
    try {
        const JobOutcome outcome = co_await runPipeline(options, maskFolder, log, step, projectFolder);
        co_return outcome;
    } catch (const std::exception &e) {
        // Exceptions that escape the pipeline end here as a logged failure, so a caller learns of
        // errors through the outcome.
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
    // COLMAP's mapper does not create its output folder and fails when it is not there.
    QDir().mkpath(models);

    // Asked before a stage is built, because two choices depend on the answer: which path runs,
    // and whether the matcher can use loop detection.
    const ColmapCapabilities colmap = co_await askColmapCapabilities();
    if (cutsViews(colmap)) {
        const JobOutcome outcome = co_await runCutViewPipeline(options, maskFolder, log, step, projectFolder);
        co_return outcome;
    }
    const bool vocabularyTree = colmap.hasVocabularyTree();

    QList<PipelineStage> stages;
    stages.append({u"🔍 Step 1/4: Starting Feature Extraction (EQUIRECTANGULAR)..."_s, u"Feature Extraction"_s, {},
                   [step] { step(ProcessingStep::Extraction); },
                   [options, maskFolder, log, database, input, useGpu] {
                       // With single_camera_per_folder, the panoramas of one folder share one set
                       // of camera parameters, and another sub-folder gets its own.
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
                       // Without matching options of the user this is a null value, and the
                       // matcher step is built from its fixed arguments.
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
    // A failed or cancelled stage ends the run with its own outcome, so the converter does not
    // start on a missing or partial model.
    const JobOutcome mapped = co_await runStages(stages, log);
    if (!mapped)
        co_return mapped;

    QStringList found = ColmapPreprocessingService::numberedFolders(models);
    if (found.isEmpty()) {
        log(u"❌ No reconstruction found in panorama/sparse"_s);
        co_return JobOutcome::failure(u"No reconstruction found in panorama/sparse"_s);
    }
    // The names are in ascending numeric order, so this is the highest number: of "0", "2" and
    // "10" it is "10", where a text sort would end with "2".
    const QString model = found.last();
    log(u"🎯 Selected spherical model: panorama/sparse/"_s + model);
    // This test has to come before the conversion: runCubemapConversion resets the converter's
    // cancel state as it starts, so a cancel that arrived earlier would be forgotten and the
    // converter would run anyway.
    if (_cancelled) {
        log(u"⚠️ 360 v2 Pre-processing cancelled"_s);
        co_return JobOutcome::failure(u"360 v2 Pre-processing cancelled"_s);
    }

    log(u"🧩 Step 4/4: Starting Cubemap Conversion (6 perspective views)..."_s);
    step(ProcessingStep::Alignment);
    const QString sphericalModel = models + u"/"_s + model;
    // The output folder is the colmap folder itself, so the views land in its images folder and
    // their model in a numbered folder of its sparse folder.
    if (co_await _cubemap.runCubemapConversion(log, c, input, sphericalModel)) {
        log(u"✅ Cubemap Conversion completed"_s);
        log(u"🎉 360 Panorama v2 Pre-processing completed!"_s);
        co_return JobOutcome::success();
    }
    // The converter answers true or false only. This service's own flag, which belongs to the same
    // cancel(), tells a cancel from a failure.
    const QString message = u"Cubemap Conversion"_s + (_cancelled ? u" cancelled"_s : u" failed"_s);
    log((_cancelled ? u"⚠️ "_s : u"❌ "_s) + message);
    co_return JobOutcome::failure(message);
}

QCoro::Task<JobOutcome> Panorama360V2PreprocessingService::runCutViewPipeline(Json options, QString maskFolder,
                                                                              LineSink log, AlignmentStepSink step,
                                                                              QString projectFolder)
{
    const QString c = projectFolder + u"/colmap"_s;
    const QString input = c + u"/input"_s;
    const QString images = c + u"/images"_s;
    const QString database = c + u"/database.db"_s;
    const QString models = c + u"/panorama/sparse"_s;
    const QString checked = c + u"/panorama/checked"_s;
    const QString target = c + u"/sparse/0"_s;
    const bool useGpu = panoramaSwitch(options, "use_gpu", true);
    log(PanoramaViewAlignment::cutViewLine());
    if (hasMasks(maskFolder))
        log(u"⚠️ Masks are not applied to the cut views: "_s + maskFolder);

    // Every input keeps views of its own. Names that differ only where a view's name cannot (a
    // space against "_") would overwrite each other's views and lose a panorama without a word:
    // such inputs are refused before anything is cut, and the earlier model stays.
    const QStringList panoramas = PanoramaViewAlignment::imagesIn(input);
    // Runs on the file names alone, before the deletions below, so a refusal costs nothing and
    // changes nothing on disk.
    if (const QStringList shared = PanoramaViewAlignment::sharedCutViewNames(panoramas); !shared.isEmpty()) {
        const QString line = u"Panoramas whose names differ only in spaces and \"_\" would share their cut views: "_s
                             + shared.join(u"; "_s) + u". Rename one of each before aligning."_s;
        log(u"❌ "_s + line);
        _sceneFailure = PanoramaViewAlignment::sharedNamesReason(shared);
        co_return JobOutcome::failure(_sceneFailure->text(), line);
    }

    // Everything below is this run's own output: views, database and models of an earlier run
    // would be mixed into this one.
    ColmapPreprocessingService::emptyDirectory(images);
    ColmapPreprocessingService::emptyDirectory(c + u"/sparse"_s);
    ColmapPreprocessingService::emptyDirectory(models);
    ColmapPreprocessingService::emptyDirectory(checked);
    QFile::remove(database);
    QDir().mkpath(models);

    QList<PipelineStage> stages;
    stages.append({u"✂️ Step 1/5: Cutting every panorama into 8 overlapping views..."_s, u"View Cutting"_s, {},
                   [step] { step(ProcessingStep::Extraction); },
                   [input, images, panoramas] {
                       // An empty list would otherwise make a stage without a step, and nothing in
                       // it could report that the panoramas are missing.
                       if (panoramas.isEmpty())
                           throw std::runtime_error(("no panoramas in " + input).toStdString());
                       QList<PipelineStep> steps;
                       // One ffmpeg run for each panorama, with its own check and a label that
                       // carries the name, so a failure points to the panorama that caused it.
                       for (const QString &panorama : panoramas)
                           steps << viewCuttingStep(input, images, panorama);
                       return steps;
                   },
                   {}});
    stages.append({u"🔍 Step 2/5: Starting Feature Extraction (cut views)..."_s, u"Feature Extraction"_s, {}, {},
                   [options, images, panoramas, database, c, useGpu] {
                       return PanoramaViewAlignment::cutViewExtractionSteps(
                           images, panoramas, database, c + u"/image_lists"_s, panoramaSection(options, "feature_extractor"),
                           useGpu);
                   },
                   {}});
    // Slot for the reason the matching step may report. The callbacks are stored and run after
    // this block has built them; the shared pointer keeps the slot alive in their copies and lets
    // it be read after runStages.
    auto unmatched = std::make_shared<std::optional<SceneReason>>();
    stages.append({u"🔗 Step 3/5: Starting Feature Matching..."_s, u"Feature Matching"_s, {}, {},
                   [options, images, panoramas, database, c, useGpu, unmatched] {
                       const Json matching =
                           ColmapAlignOptions::matchingOptions(options, u"sequential_matcher"_s).value_or(Json());
                       // The views are handed over as a function and not as a list, because at
                       // this point the first stage has not cut them yet and the images folder is
                       // still empty.
                       return QList<PipelineStep>{PanoramaViewAlignment::pairMatchingStep(
                           database, c + u"/image_lists/view_pairs.txt"_s,
                           [images, panoramas] { return PanoramaViewAlignment::cutViewsByPanorama(images, panoramas); },
                           PanoramaViewAlignment::frameWindow(matching), useGpu,
                           [unmatched](const SceneReason &reason) { *unmatched = reason; })};
                   },
                   {}});
    stages.append({u"🗺️ Step 4/5: Starting Mapping..."_s, u"Mapping"_s, {}, [step] { step(ProcessingStep::Mapping); },
                   [options, database, images, models] {
                       QStringList map = PanoramaViewAlignment::fixedIntrinsicsMapper(database, images, models);
                       appendUserOptions(map, panoramaSection(options, "mapper"));
                       // The check answers with what is missing, or an empty text when all is
                       // well. It catches a mapper that ends without a model, so the selection of
                       // the largest model further down has one to find.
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
    if (!mapped) {
        // The slot stays empty unless matching reported a reason. A failure in cutting, extraction
        // or mapping therefore leaves no scene reason behind.
        _sceneFailure = *unmatched;
        co_return mapped;
    }

    // COLMAP 3.8 maps every view on its own: nothing ties the views of one panorama to its one
    // centre, so the model is checked for that before anything is built on it.
    step(ProcessingStep::Alignment);
    // The mapper can split a scene into several unconnected models. The largest alone is carried
    // on, and views that are only in a smaller one are not in the model checked below.
    const QString model = ColmapPreprocessingService::largestModel(models);
    log(u"🎯 Selected view model: panorama/sparse/"_s + model);
    const SparseModel sparse = SparseModel::read(models + u"/"_s + model);
    // The outer list runs parallel to `panoramas`: entry p holds the views cut from panoramas[p].
    // The removal loop below depends on that.
    const QList<QStringList> cutViews = PanoramaViewAlignment::cutViewsByPanorama(images, panoramas);
    const PanoramaModelCheck check = PanoramaModelCheck::run(sparse, panoramas, cutViews);
    // Stored before the verdict, so the numbers of the check can be read after a refused run too.
    _panoramaCheck = check;
    log(u"📊 "_s + QString::number(check.registeredViews) + u" of "_s + QString::number(check.views)
        + u" views registered; "_s + QString::number(check.aligned.size()) + u" of "_s
        + QString::number(check.panoramas) + u" panoramas aligned (the views of each within "_s
        + QString::number(check.tolerance, 'g', 3) + u" of one centre, "_s
        + QString::number(100 * PanoramaModelCheck::kCentreTolerance) + u" % of the scene's extent "_s
        + QString::number(check.extent, 'g', 3) + u")"_s);
    for (const QString &panorama : check.disagreeing)
        log(u"⚠️ Dropped panorama "_s + panorama + u": its views do not meet at one centre"_s);
    if (!check.unregistered.isEmpty())
        log(u"⚠️ Not aligned (fewer than two views registered): "_s + check.unregistered.join(u", "_s));
    // The sparse folder was emptied at the start and has not been written since, so a run refused
    // here leaves no model that could be taken for a finished one.
    if (!check.enough()) {
        _sceneFailure = check.reason();
        log(u"❌ "_s + _sceneFailure->words());
        co_return JobOutcome::failure(_sceneFailure->text(), _sceneFailure->words());
    }
    const QSet<QString> aligned(check.aligned.begin(), check.aligned.end());
    const CutViewIndex index(panoramas);
    // The test asks for the panorama a view was cut from, not for the view itself, so a panorama
    // is kept or dropped as a whole. Views of a dropped one go even if their own pose was good.
    const SparseModel kept = sparse.without([&aligned, &index](const SparseModel::Image &image) {
        return !aligned.contains(index.panoramaOf(image.name));
    });
    // The trimmed model gets a folder of its own, which the orientation aligner reads while it
    // writes to sparse/0; the mapper's model stays as it was. Writing it before the views are
    // removed means that a failed write has not cost any images.
    if (!kept.write(checked)) {
        log(u"❌ Could not write the checked model to panorama/checked"_s);
        co_return JobOutcome::failure(u"Could not write the checked model to panorama/checked"_s);
    }
    // The views of the panoramas left out have no place in the model: training and its masks
    // find in C/images what the model holds, as after a spherical alignment.
    for (qsizetype p = 0; p < panoramas.size(); ++p) {
        if (aligned.contains(panoramas[p]))
            continue;
        // value() gives an empty list for an index past the end, so a panorama without an entry
        // removes nothing.
        for (const QString &view : cutViews.value(p))
            QFile::remove(images + u"/"_s + view);
    }

    // Upright as a photo alignment is: the training engine and the viewer take +y as down.
    QList<PipelineStage> orientation;
    // A second list of stages, because this one works on the checked model, which exists only once
    // the check between the two runStages calls has passed.
    orientation.append(
        {u"🧭 Step 5/5: Starting Model Orientation Alignment..."_s, u"Model Orientation Alignment"_s, {}, {},
         [options, images, checked, target] {
             const QStringList line = ColmapPipelineArgs::modelOrientationAligner(
                 images, checked, panoramaSection(options, "model_orientation_aligner"), target);
             // These three files make up a binary COLMAP model. The first one missing is named as
             // the reason, even when the aligner itself reported success.
             PipelineStep aligner = colmapStep(u"Model Orientation Aligner"_s, line, [target] {
                 for (const QString name : {u"cameras.bin"_s, u"images.bin"_s, u"points3D.bin"_s}) {
                     if (!QFileInfo::exists(target + u"/"_s + name))
                         return QString(target + u"/"_s + name);
                 }
                 return QString();
             });
             // The sparse folder was emptied earlier and its "0" went with it, so the target has
             // to be made again before the aligner writes there.
             aligner.prepare = [target](PipelineStep &, const LineSink &) -> QString {
                 return QDir().mkpath(target) ? QString() : u"Could not create "_s + target;
             };
             return QList<PipelineStep>{aligner};
         },
         {}});
    const JobOutcome oriented = co_await runStages(orientation, log);
    if (!oriented)
        co_return oriented;
    // The aligner only turns the model; one that lost views or turned it into nonsense (no
    // vertical found in the views) is no model to train on.
    const SparseModel upright = SparseModel::read(target);
    // The count is compared with `kept`, not with the mapper's model, because the dropped views
    // are already gone from it. With 300 panoramas kept at 8 views each, 2400 images must come
    // back; 2399, or a single centre with a NaN or infinite coordinate, refuses the model.
    const bool whole = upright.images.size() == kept.images.size()
                       && std::all_of(upright.images.begin(), upright.images.end(), [](const SparseModel::Image &i) {
                              const auto centre = i.centre();
                              return std::isfinite(centre[0]) && std::isfinite(centre[1]) && std::isfinite(centre[2]);
                          });
    if (!whole) {
        log(u"❌ Model Orientation Aligner left an unusable model in sparse/0"_s);
        co_return JobOutcome::failure(u"Model Orientation Aligner left an unusable model in sparse/0"_s);
    }
    // The aligner reads the vertical from lines in the views, which a room with few straight edges
    // leaves a few degrees off; level panoramas say exactly where up is. Panoramas that disagree
    // on it were not levelled, and the aligner's vertical stands.
    const PanoramaLevel level = PanoramaLevel::of(upright, kMaxHorizonSpreadDegrees);
    // There are three endings: horizons that agree within the limit turn the model, a spread
    // without agreement is logged and leaves the model alone, and with neither the model stays as
    // it is without a message.
    if (level.found) {
        log(u"🧭 Levelled by the panoramas' horizon (the orientation aligner left the model "_s
            + QString::number(level.tiltDegrees(), 'f', 1) + u"° off upright)"_s);
        // Replaces the aligner's files in place, which works because `upright` was read from them
        // into memory before. A failed write fails the run, since the files in sparse/0 can then
        // no longer be relied on.
        if (!upright.rotated(level.levelling()).write(target)) {
            log(u"❌ Could not write the levelled model to sparse/0"_s);
            co_return JobOutcome::failure(u"Could not write the levelled model to sparse/0"_s);
        }
    } else if (level.spreadDegrees > 0) {
        log(u"⚠️ The panoramas' horizons disagree by up to "_s + QString::number(level.spreadDegrees, 'f', 1)
            + u"°: the model keeps the orientation aligner's vertical"_s);
    }
    log(u"✅ "_s + QString::number(check.aligned.size()) + u" of "_s + QString::number(check.panoramas)
        + u" panoramas aligned ("_s + QString::number(kept.images.size()) + u" views) in sparse/0"_s);
    log(u"🎉 360 Panorama v2 Pre-processing completed!"_s);
    co_return JobOutcome::success();
}

// The run and inputsRefusal both ask this one test, so a refusal given in advance cannot disagree
// with the path the run then takes.
bool Panorama360V2PreprocessingService::cutsViews(const ColmapCapabilities &colmap)
{
    return !colmap.hasCameraModel(u"EQUIRECTANGULAR"_s);
}

// Gives the refusal for shared view names before a run is started. The comparison of names comes
// first, so COLMAP is asked only if names clash. When COLMAP maps panoramas directly, no views are
// cut under those names and the clash does not matter.
QCoro::Task<std::optional<SceneReason>> Panorama360V2PreprocessingService::inputsRefusal(CommandService &commands,
                                                                                         QString projectFolder)
{
    const QStringList shared =
        PanoramaViewAlignment::sharedCutViewNames(PanoramaViewAlignment::imagesIn(projectFolder + u"/colmap/input"_s));
    if (shared.isEmpty())
        co_return std::nullopt;
    // Asking for the capabilities is a member of the tool run, hence this short-lived service. It
    // lives in the coroutine across the wait; `commands` is a reference and must stay valid until
    // the task has ended.
    Panorama360V2PreprocessingService probe(commands);
    const ColmapCapabilities colmap = co_await probe.askColmapCapabilities();
    if (!cutsViews(colmap))
        co_return std::nullopt;
    co_return PanoramaViewAlignment::sharedNamesReason(shared);
}

// The usual case, in which the file to cut and the name its views are made from belong to the same
// panorama. viewCuttingStepFrom takes them apart, so that another image can be cut into views
// named after `panorama`.
PipelineStep Panorama360V2PreprocessingService::viewCuttingStep(const QString &input, const QString &images,
                                                                const QString &panorama)
{
    return viewCuttingStepFrom(input + u"/"_s + panorama, images, panorama);
}

// Builds one ffmpeg run that writes all the views of a panorama. The target paths are known at
// once, but the arguments depend on the image's size and are filled in by `prepare`. Both
// callbacks run after this function has returned, so they hold copies of the paths.
PipelineStep Panorama360V2PreprocessingService::viewCuttingStepFrom(const QString &source, const QString &images,
                                                                    const QString &panorama)
{
    QStringList targets;
    // The list is filled by position but read by view.index further down, so kViews must be in
    // index order, starting at 0. Otherwise a view would be written under another one's name.
    for (const PanoramaRigViews::View &view : PanoramaRigViews::kViews)
        targets << images + u"/"_s + PanoramaViewAlignment::cutViewName(panorama, view.index);
    PipelineStep step;
    step.label = u"View Cutting ("_s + panorama + u")"_s;
    step.program = u"ffmpeg"_s;
    // Answers with the first view that is not on disk, so an ffmpeg run that leaves out even one
    // view does not pass as complete.
    step.check = [targets]() -> QString {
        for (const QString &view : targets) {
            if (!QFileInfo::exists(view))
                return view;
        }
        return {};
    };
    step.prepare = [source, targets](PipelineStep &self, const LineSink &) -> QString {
        // The size is invalid for a missing or unreadable file, which stops the step before ffmpeg
        // starts. It sets the edge of the views: with a field of view of 90, a width of 7680 gives
        // 7680 × 90 / 360 = 1920 pixels, while a width of 200 gives 50 and is raised to the
        // minimum of 64.
        const QSize size = QImageReader(source).size();
        if (!size.isValid())
            return u"Could not read the size of "_s + source;
        // The views keep the panorama's own angular resolution: a quarter of its width spans 90°.
        const int viewSize = std::max(64, qRound(size.width() * double(PanoramaRigViews::kFieldOfView) / 360.0));
        if (!QDir().mkpath(QFileInfo(targets.front()).absolutePath()))
            return u"Could not create the folder of "_s + targets.front();
        // One filter graph decodes the panorama once and feeds a copy to each view. For two views
        // it would read "[0:v]split=2[s0][s1];[s0]...[v0];[s1]...[v1]": the s labels join the
        // split to the projections, the v labels join the projections to the output files.
        QString split = u"[0:v]split="_s + QString::number(targets.size());
        QStringList chains;
        for (const PanoramaRigViews::View &view : PanoramaRigViews::kViews) {
            split += u"[s%1]"_s.arg(view.index);
            chains << u"[s%1]"_s.arg(view.index) + PanoramaRigViews::v360Filter(view, viewSize)
                          + u"[v%1]"_s.arg(view.index);
        }
        chains.prepend(split);
        // The tool runs without anyone at its console: "-nostdin" keeps it from waiting for input,
        // and "-y" overwrites an existing view instead of asking.
        self.arguments = QStringList{u"-nostdin"_s, u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s}
                         + ffmpegImageInput(source) + QStringList{u"-filter_complex"_s, chains.join(u';')};
        for (const PanoramaRigViews::View &view : PanoramaRigViews::kViews) {
            // ffmpeg applies output options to the next output file only, so the mapping, the
            // limit to one frame and the quality are repeated for each view.
            self.arguments << u"-map"_s << u"[v%1]"_s.arg(view.index) << u"-frames:v"_s << u"1"_s << u"-q:v"_s
                           << u"2"_s << ffmpegImageOutput(targets[view.index]);
        }
        return {};
    };
    return step;
}

// Builds the matcher run and, when loop detection is on, a second command line to fall back on.
// Loop detection is on only if the options ask for it and this COLMAP has the vocabulary tree.
PipelineStep Panorama360V2PreprocessingService::sequentialMatcherStep(const Json &options, bool useGpu,
                                                                      const QString &database, bool vocabularyTree)
{
    Json remaining = options;
    // The call has to stand to the left of "&&": it works on `remaining`, which is appended to the
    // arguments below, and on the right it would be skipped whenever `vocabularyTree` is false.
    const bool loopDetection = takeLoopDetection(remaining) && vocabularyTree;
    // Both command lines come from here, so the second try differs from the first in the loop
    // detection switch and nothing else.
    const auto line = [&](bool loop) {
        QStringList args{u"sequential_matcher"_s, u"--database_path"_s, database, u"--FeatureMatching.use_gpu"_s,
                         ColmapPipelineArgs::switchText(useGpu), u"--SequentialMatching.loop_detection"_s, ColmapPipelineArgs::switchText(loop)};
        appendUserOptions(args, remaining);
        return args;
    };
    PipelineStep step = colmapStep(u"Sequential Matcher"_s, line(loopDetection));
    if (loopDetection) {
        // Only a failed download of the vocabulary tree leads to the second try, as matching can
        // do without it. After another kind of failure the same matcher would be likely to fail
        // again, so that one stands.
        step.rerun = StepRerun{[](const StepRun &failed) {
                                   return ColmapPreprocessingService::isVocabTreeDownloadFailure(failed.output);
                               },
                               ColmapPreprocessingService::loopDetectionWarning(),
                               u"Sequential Matcher without loop detection"_s, line(false), {}};
    }
    return step;
}

} // namespace zorv
