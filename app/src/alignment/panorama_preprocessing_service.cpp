/*
 * Takes the views cut from panoramas through COLMAP, from feature extraction to an oriented model
 * in sparse/0, and reports the result as a JobOutcome. The steps hand their results on through
 * files in the project's colmap folder: the early ones fill database.db, mapping writes numbered
 * models to orient/sparse, and orientation turns one of them into sparse/0, so their order is
 * fixed. What the installed COLMAP can do decides the path: with rigs the views are tied together
 * and matched sequentially, without them views are matched by a list of pairs. Command lines are
 * built with the fixed arguments first, so user options can add to them but not replace them.
 */
#include "alignment/panorama_preprocessing_service.h"

#include "alignment/colmap_align_options.h"
#include "alignment/colmap_pipeline_args.h"
#include "alignment/panorama_rig_config.h"
#include "alignment/panorama_view_alignment.h"
#include "core/file_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace zorv {

using namespace Qt::StringLiterals;

// Reads an on/off option strictly: a missing or null value gives `fallback`, but a value that is
// present and unclear throws, so that a typing error stops the run instead of silently choosing a
// side.
bool panoramaSwitch(const Json &options, const char *name, bool fallback)
{
    if (!options.is_object())
        return fallback;
    const auto it = options.find(name);
    if (it == options.end() || it->is_null())
        return fallback;
    if (it->is_boolean())
        return it->get<bool>();
    // Only the whole numbers 0 and 1 count as a switch: 1 gives true, while 2 or 1.0 falls through
    // to the throw at the end.
    if (it->is_number_integer() && (it->get<qint64>() == 0 || it->get<qint64>() == 1))
        return it->get<qint64>() == 1;
    // The comparison is exact, so "true" and "1" are accepted but "True" or an empty string
    // throws.
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        if (text == "true" || text == "1")
            return true;
        if (text == "false" || text == "0")
            return false;
    }
    throw std::invalid_argument(std::string("\"") + name + "\" is not a switch: " + it->dump());
}

// Appends each option as a flag followed by its value. Call it after the fixed arguments are on
// the line, because what is already there wins; null or any other non-object adds nothing.
void appendUserOptions(QStringList &line, const Json &options)
{
    if (!options.is_object())
        return;
    for (auto it = options.begin(); it != options.end(); ++it) {
        const QString flag = u"--"_s + QString::fromStdString(it.key());
        // With "--Mapper.ba_refine_focal_length" already on the line, a user key
        // "Mapper.ba_refine_focal_length" is dropped together with its value, so no flag is passed
        // twice.
        if (line.contains(flag))
            continue;
        line << flag << ColmapAlignOptions::valueText(it.value());
    }
}

// Gives the options meant for one COLMAP command. A missing or null section comes back as null,
// which appendUserOptions takes as no options; a section of any other type throws, and the run
// ends with that message.
Json panoramaSection(const Json &options, const char *name)
{
    if (!options.is_object())
        return Json();
    const auto it = options.find(name);
    if (it == options.end() || it->is_null())
        return Json();
    if (!it->is_object())
        throw std::invalid_argument(std::string("\"") + name + "\" is not an option map");
    return *it;
}

// Reads the loop detection setting and removes it from `matcherOptions`, because the caller writes
// that flag itself. Anything that is not an object is replaced by an empty one, so the caller can
// go on using it as an option map. Loop detection counts as on unless its value reads "0".
bool takeLoopDetection(Json &matcherOptions)
{
    if (!matcherOptions.is_object())
        matcherOptions = Json::object();
    bool on = true;
    if (const auto it = matcherOptions.find("SequentialMatching.loop_detection"); it != matcherOptions.end()) {
        on = ColmapAlignOptions::valueText(*it) != u"0"_s;
        matcherOptions.erase(it);
    }
    return on;
}

PanoramaPreprocessingService::PanoramaPreprocessingService(CommandService &commands, QObject *parent)
    : CancellableToolRun(commands, parent)
{
    // Every failed run is named by the process runner, a cancelled one too, and a failed stage
    // always says "failed".
    setFailureWording({/*exitLineWhenCancelled=*/true, /*stageCancelLine=*/false});
}

// Gives frames with a bare "pano_" name the prefix of their camera folder:
// pano_camera2/pano_0001.jpg becomes pano_camera2/cam2_pano_0001.jpg. Running it again changes
// nothing, as the new names no longer start with "pano_". Returns how many files were really
// renamed.
int PanoramaPreprocessingService::migrateLegacyFrameNames(const QString &imagesFolder, const LineSink &log)
{
    int renamed = 0;
    for (int k = 0; k < PanoramaRigConfig::cameraCount(); ++k) {
        const QDir folder(imagesFolder + u"/pano_camera"_s + QString::number(k));
        if (!folder.exists())
            continue;
        const QString prefix = u"cam"_s + QString::number(k) + u"_"_s;
        // entryList returns a finished list, so renaming inside the loop does not disturb the
        // iteration.
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (name.startsWith(prefix) || !name.startsWith(u"pano_"_s))
                continue;
            const QString target = folder.filePath(prefix + name);
            // A frame already present under the new name is kept, and the old file stays beside
            // it.
            if (QFileInfo::exists(target))
                continue;
            if (QFile::rename(folder.filePath(name), target))
                ++renamed;
        }
    }
    if (renamed > 0)
        log(u"🔤 Renamed "_s + QString::number(renamed) + u" legacy frame(s) to the cam{N}_ convention"_s);
    return renamed;
}

// Entry point of a run. The switch and section readers and the writing of rig.json report errors
// by throwing; here these become a log line and a failed outcome, so the caller has one kind of
// result to handle.
QCoro::Task<JobOutcome> PanoramaPreprocessingService::runPanoramaPreprocessing(Json options, LineSink log,
                                                                               AlignmentStepSink step,
                                                                               QString projectFolder)
{
    // Cleared first, so that the reason a former run failed is not taken for this one's.
    _sceneFailure.reset();
    try {
        const JobOutcome outcome = co_await runPipeline(options, log, step, projectFolder);
        co_return outcome;
    } catch (const std::exception &e) {
        log(u"❌ Error during Pre-processing: "_s + QString::fromUtf8(e.what()));
        co_return JobOutcome::failure(u"Error during Pre-processing"_s, QString::fromUtf8(e.what()));
    }
}

// Builds the stages, runs them in order, then orients one of the mapped models. The parameters are
// taken by value because a coroutine outlives the call that started it: references could dangle
// after the first co_await.
QCoro::Task<JobOutcome> PanoramaPreprocessingService::runPipeline(Json options, LineSink log, AlignmentStepSink step,
                                                                  QString projectFolder)
{
    resetCancelState();
    // Both switches are read before any folder is made or tool started, so a bad value ends the
    // run with nothing touched.
    const bool global = panoramaSwitch(options, "use_global_mapper", false);
    const bool useGpu = panoramaSwitch(options, "use_gpu", true);
    const QString c = projectFolder + u"/colmap"_s;
    const QString images = c + u"/images"_s;
    const QString database = c + u"/database.db"_s;
    const QString rigFile = c + u"/rig.json"_s;
    // The mapper's output and the oriented model are kept apart: orient/sparse takes the raw
    // models, and sparse/0 is written only by the orientation step.
    QDir().mkpath(c + u"/sparse"_s);
    QDir().mkpath(c + u"/orient/sparse"_s);
    // Must come before feature extraction, which stores the image names in the database; renaming
    // afterwards would leave the database pointing at files that are gone.
    migrateLegacyFrameNames(images, log);

    const ColmapCapabilities colmap = co_await askColmapCapabilities();
    const bool rigs = colmap.hasRigs();
    const bool vocabularyTree = colmap.hasVocabularyTree();
    if (!rigs)
        log(PanoramaViewAlignment::rigFreeLine());

    // Each stage builds its steps when it starts: a section that is not an option map stops the
    // run there, after the stages before it ran.
    QList<PipelineStage> stages;
    stages.append({u"🔍 Step 1/6: Starting Feature Extraction..."_s, u"Feature Extraction"_s, {},
                   [step] { step(ProcessingStep::Extraction); },
                   [options, images, database, useGpu] {
                       // The camera is given, not estimated: PINHOLE takes fx, fy, cx, cy, so
                       // focal length and principal point are all 1024 pixels. With the principal
                       // point at the image centre, a view reaches atan(1024/1024) = 45 degrees to
                       // each side, 90 in all. The mapper is told to keep these values.
                       QStringList extract{u"feature_extractor"_s, u"--image_path"_s, images, u"--database_path"_s,
                                           database, u"--ImageReader.single_camera_per_folder"_s, u"1"_s,
                                           u"--ImageReader.camera_model"_s, u"PINHOLE"_s,
                                           u"--ImageReader.camera_params"_s, u"1024,1024,1024,1024"_s,
                                           u"--FeatureExtraction.use_gpu"_s, ColmapPipelineArgs::switchText(useGpu)};
                       appendUserOptions(extract, panoramaSection(options, "feature_extractor"));
                       return QList<PipelineStep>{colmapStep(u"Feature Extraction"_s, extract)};
                   },
                   {}});
    // The rig and calibration stages are added only when COLMAP has rigs. The step numbers in the
    // titles are fixed text, so without rigs the log goes 1, 3, 5, 6.
    if (rigs) {
        stages.append({u"🔧 Step 2/6: Starting Rig Setup..."_s, u"Rig Setup"_s, u"Rig Configurator"_s, {},
                       [log, rigFile, database] {
                           QString error;
                           // The file has to be complete before the configurator starts, so a
                           // failed write throws and ends the run here.
                           if (!writeFileAtomic(rigFile, PanoramaRigConfig::json(), &error))
                               throw std::runtime_error(("cannot write rig.json: " + error).toStdString());
                           log(u"📄 rig.json file created"_s);
                           const QStringList rig{u"rig_configurator"_s, u"--database_path"_s, database,
                                                 u"--rig_config_path"_s, rigFile};
                           return QList<PipelineStep>{colmapStep(u"Rig Configurator"_s, rig)};
                       },
                       {}});
    }
    // Lets the matching step pass a reason out to the code after runStages. It is shared because
    // the stages hold copies of their lambdas, and all copies must refer to the same value.
    auto unmatched = std::make_shared<std::optional<SceneReason>>();
    stages.append({u"🔗 Step 3/6: Starting Feature Matching..."_s, u"Feature Matching"_s, {},
                   [log, rigs, vocabularyTree] {
                       // Without rigs the sequential matcher is not used at all, so the notice
                       // about loop detection would mean nothing there.
                       if (rigs && !vocabularyTree)
                           log(loopDetectionOffLine());
                   },
                   [options, useGpu, c, images, rigs, vocabularyTree, unmatched] {
                       // Without matching options this is a null Json, which sequentialMatcherStep
                       // accepts because takeLoopDetection turns it into an empty map.
                       const Json matching =
                           ColmapAlignOptions::matchingOptions(options, u"sequential_matcher"_s).value_or(Json());
                       // Without rigs the views are matched by pairs written to view_pairs.txt,
                       // with the frame window taken from the same matching options. If this step
                       // reports a reason, it is kept in `unmatched` for use when the run fails.
                       if (!rigs) {
                           return QList<PipelineStep>{PanoramaViewAlignment::pairMatchingStep(
                               c + u"/database.db"_s, c + u"/view_pairs.txt"_s,
                               [images] { return PanoramaViewAlignment::rigViewsByFrame(images); },
                               PanoramaViewAlignment::frameWindow(matching), useGpu,
                               [unmatched](const SceneReason &reason) { *unmatched = reason; })};
                       }
                       return QList<PipelineStep>{sequentialMatcherStep(matching, useGpu, c, vocabularyTree)};
                   },
                   {}});
    if (rigs) {
        stages.append({u"📐 Step 4/6: Starting View Graph Calibration..."_s, u"View Graph Calibration"_s, {}, {},
                       [database] {
                           const QStringList calibrate{u"view_graph_calibrator"_s, u"--database_path"_s, database};
                           return QList<PipelineStep>{colmapStep(u"View Graph Calibrator"_s, calibrate)};
                       },
                       {}});
    }
    stages.append({global ? u"🗺️ Step 5/6: Starting Mapping (Global Mapper)..."_s
                          : u"🗺️ Step 5/6: Starting Mapping (Mapper)..."_s,
                   u"Mapping"_s, {}, [step] { step(ProcessingStep::Mapping); },
                   [options, global, c, rigs] {
                       return QList<PipelineStep>{mapperStep(panoramaSection(options, "mapper"), global, c, rigs)};
                   },
                   {}});
    // Orientation is not one of these stages, because its input folder is known only once mapping
    // has written its models.
    const JobOutcome mapped = co_await runStages(stages, log);
    if (!mapped) {
        // Stays empty unless the pair matching gave a reason, so a failure of another kind carries
        // none.
        _sceneFailure = *unmatched;
        co_return mapped;
    }

    log(u"🧭 Step 6/6: Starting Model Orientation Alignment..."_s);
    step(ProcessingStep::Alignment);
    const Json orientation = panoramaSection(options, "model_orientation_aligner");
    QStringList models = ColmapPreprocessingService::numberedFolders(c + u"/orient/sparse"_s);
    // The last of the numbered folders comes to the front, and only that one is oriented: for 0,
    // 1, 2 in that order, model 2 becomes sparse/0.
    std::reverse(models.begin(), models.end());
    bool aligned = false;
    if (models.isEmpty()) {
        log(u"⚠️ No results found in orient/sparse folder"_s);
    } else {
        log(u"📂 Found model folders: "_s + models.join(u", "_s));
        log(u"🎯 Selected latest model folder: "_s + models.front() + u" → output to sparse/0"_s);
        const QString inputModel = c + u"/orient/sparse/"_s + models.front();
        const QString outputModel = c + u"/sparse/0"_s;
        aligned = co_await runModelOrientationAligner(orientation, inputModel, outputModel, c, log);
        if (aligned)
            log(u"✅ Model Orientation Alignment completed (sparse/0)"_s);
        else
            log(u"❌ Model Orientation Alignment failed (input: "_s + models.front() + u")"_s);
    }
    // Without an upright model there is nothing to train on: the run fails rather than handing an
    // empty sparse/0 to the training engine.
    const bool modelReady = aligned && QFileInfo::exists(c + u"/sparse/0/cameras.bin"_s)
                            && QFileInfo::exists(c + u"/sparse/0/images.bin"_s);
    // An exit code of 0 is not enough: cameras.bin and images.bin must both exist in sparse/0
    // before the run may count as a success.
    if (!modelReady) {
        if (aligned)
            log(u"❌ Model Orientation Aligner exited with code 0 but left no model in sparse/0"_s);
        // Asked before the general failure, so that an aligner stopped by the user is reported as
        // a cancel and not as a missing model.
        if (_cancelled) {
            log(u"⚠️ 360 Pre-processing cancelled"_s);
            co_return JobOutcome::failure(u"360 Pre-processing cancelled"_s);
        }
        log(u"❌ 360 Pre-processing produced no model in sparse/0"_s);
        co_return JobOutcome::failure(u"360 Pre-processing produced no model in sparse/0"_s,
                                      models.isEmpty() ? u"No results found in orient/sparse folder"_s
                                                       : u"Model Orientation Alignment failed (input: "_s
                                                             + models.front() + u")"_s);
    }

    // rig.json is only input for the rig configurator and is not needed after a finished run. The
    // failing returns above leave it in place.
    if (QFileInfo::exists(rigFile)) {
        QFile::remove(rigFile);
        log(u"🗑️ rig.json file deleted"_s);
    }
    log(u"🎉 360 Panorama Pre-processing completed!"_s);
    co_return JobOutcome::success();
}

// Builds the matching command for a COLMAP with rigs, with a second command line in reserve when
// loop detection is on, since that needs a vocabulary tree whose download can fail.
PipelineStep PanoramaPreprocessingService::sequentialMatcherStep(const Json &options, bool useGpu,
                                                                 const QString &colmapFolder, bool vocabularyTree)
{
    Json remaining = options;
    // takeLoopDetection stands first so that the setting leaves `remaining` even when there is no
    // vocabulary tree; the other way round, && would skip the call.
    const bool loopDetection = takeLoopDetection(remaining) && vocabularyTree;
    // Both command lines come from this one lambda, so the rerun differs from the first attempt in
    // the loop detection value alone.
    const auto line = [&](bool loop) {
        QStringList args{u"sequential_matcher"_s, u"--database_path"_s, colmapFolder + u"/database.db"_s,
                         u"--FeatureMatching.use_gpu"_s, ColmapPipelineArgs::switchText(useGpu), u"--FeatureMatching.rig_verification"_s,
                         u"1"_s, u"--SequentialMatching.loop_detection"_s, ColmapPipelineArgs::switchText(loop)};
        appendUserOptions(args, remaining);
        return args;
    };
    const QString label = u"Sequential Matcher"_s;
    PipelineStep step = colmapStep(label, line(loopDetection));
    if (loopDetection) {
        // Only a failure whose output shows a failed vocabulary tree download is run again; any
        // other one stands, as repeating it without loop detection would hide the real cause.
        step.rerun = StepRerun{[](const StepRun &failed) {
                                   return ColmapPreprocessingService::isVocabTreeDownloadFailure(failed.output);
                               },
                               ColmapPreprocessingService::loopDetectionWarning(),
                               label + u" without loop detection"_s, line(false), /*cancelLabel=*/label};
    }
    return step;
}

// Builds the command for the incremental or the global mapper. Sensor poses in the rig, focal
// length, principal point and extra parameters are all held fixed, since the views were cut with
// known geometry and only poses and points are left to solve.
PipelineStep PanoramaPreprocessingService::mapperStep(const Json &options, bool global, const QString &colmapFolder,
                                                      bool rigs)
{
    const QString name = global ? u"GlobalMapper"_s : u"Mapper"_s;
    QStringList line{global ? u"global_mapper"_s : u"mapper"_s,
                     u"--database_path"_s, colmapFolder + u"/database.db"_s,
                     u"--image_path"_s, colmapFolder + u"/images"_s,
                     u"--output_path"_s, colmapFolder + u"/orient/sparse"_s,
                     global ? u"--GlobalMapper.refine_sensor_from_rig"_s : u"--Mapper.ba_refine_sensor_from_rig"_s, u"0"_s,
                     u"--"_s + name + u".ba_refine_focal_length"_s, u"0"_s,
                     u"--"_s + name + u".ba_refine_extra_params"_s, u"0"_s,
                     u"--"_s + name + u".ba_refine_principal_point"_s, u"0"_s};
    if (!global) {
        // These settle how often the incremental mapper adjusts the whole model: a ratio of 1.1
        // means after growth by a tenth, for example from 100 to 110 frames. Being on the line
        // already, they take precedence over user values for the same keys.
        line << u"--Mapper.ba_global_frames_ratio"_s << u"1.1"_s << u"--Mapper.ba_global_frames_freq"_s << u"500"_s
             << u"--Mapper.ba_global_points_freq"_s << u"250000"_s;
    }
    // Without rigs there is no sensor pose to hold fixed, so the flag goes. Removing 2 entries
    // takes its value "0" along, which would otherwise be left as a stray argument.
    if (!rigs)
        line.remove(line.indexOf(u"--"_s + name + (global ? u".refine_sensor_from_rig"_s : u".ba_refine_sensor_from_rig"_s)), 2);
    // The options are converted before they are appended, so the check for flags already on the
    // line sees the names the global mapper is given.
    appendUserOptions(line, global ? ColmapAlignOptions::toGlobalMapperOptions(options) : options);
    PipelineStep step = colmapStep(global ? u"Global Mapper"_s : u"Mapper"_s, line);
    // Both mappers share one cancel label, whichever name the step itself carries.
    step.cancelLabel = u"Mapper"_s;
    return step;
}

// Runs the orientation tool on one model and returns whether it succeeded. It does not look at
// what was written; the caller checks for the model files.
QCoro::Task<bool> PanoramaPreprocessingService::runModelOrientationAligner(Json options, QString inputModel,
                                                                           QString outputFolder, QString colmapFolder,
                                                                           LineSink log)
{
    if (!QFileInfo::exists(inputModel)) {
        log(u"⚠️ Sparse model path does not exist: "_s + inputModel);
        co_return false;
    }
    // The folder is made here because the tool writes its model files into an output folder that
    // must already exist.
    if (!QFileInfo::exists(outputFolder)) {
        QDir().mkpath(outputFolder);
        log(u"📁 Created output folder: "_s + outputFolder);
    }
    QStringList line{u"model_orientation_aligner"_s, u"--input_path"_s, inputModel, u"--image_path"_s,
                     colmapFolder + u"/images"_s, u"--output_path"_s, outputFolder};
    appendUserOptions(line, options);
    const PipelineStep step = colmapStep(u"Model Orientation Aligner"_s, line);
    const StepRun run = co_await runStep(step, log);
    co_return run.ok;
}

} // namespace zorv
