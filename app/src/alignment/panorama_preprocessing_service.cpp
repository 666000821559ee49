#include "alignment/panorama_preprocessing_service.h"

#include "alignment/colmap_align_options.h"
#include "alignment/colmap_pipeline_args.h"
#include "training/training_settings.h"
#include "training/training_settings_schema.h"
#include "alignment/panorama_rig_config.h"
#include "core/file_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace zorv {

using namespace Qt::StringLiterals;
using Step = ProcessingStepController::ProcessingStep;

Json panoramaAlignOptions(const std::optional<TrainingSettings> &customized, const TrainingSettingsSchema &schema)
{
    if (!customized)
        return Json();
    return schema.sanitize(*customized, /*keepProjectPaths=*/true).settings.align();
}

bool panoramaSwitch(const Json &options, const char *name, bool fallback)
{
    if (!options.is_object())
        return fallback;
    const auto it = options.find(name);
    if (it == options.end() || it->is_null())
        return fallback;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number_integer() && (it->get<qint64>() == 0 || it->get<qint64>() == 1))
        return it->get<qint64>() == 1;
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        if (text == "true" || text == "1")
            return true;
        if (text == "false" || text == "0")
            return false;
    }
    throw std::invalid_argument(std::string("\"") + name + "\" is not a switch: " + it->dump());
}

void appendUserOptions(QStringList &line, const Json &options)
{
    if (!options.is_object())
        return;
    for (auto it = options.begin(); it != options.end(); ++it) {
        const QString flag = u"--"_s + QString::fromStdString(it.key());
        if (line.contains(flag))
            continue;
        line << flag << ColmapAlignOptions::valueText(it.value());
    }
}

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
}

int PanoramaPreprocessingService::migrateLegacyFrameNames(const QString &imagesFolder, const LineSink &log)
{
    int renamed = 0;
    for (int k = 0; k < PanoramaRigConfig::cameraCount(); ++k) {
        const QDir folder(imagesFolder + u"/pano_camera"_s + QString::number(k));
        if (!folder.exists())
            continue;
        const QString prefix = u"cam"_s + QString::number(k) + u"_"_s;
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (name.startsWith(prefix) || !name.startsWith(u"pano_"_s))
                continue;
            const QString target = folder.filePath(prefix + name);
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

QCoro::Task<bool> PanoramaPreprocessingService::runStep(QStringList arguments, QString label, LineSink log,
                                                        QString cancelLabel)
{
    if (_cancelled)
        co_return false;
    log(u"📝 "_s + label);
    const QString program = colmapProgram();
    const QString folder = colmapWorkingFolder();
    const CommandResult result = co_await runTracked(program, arguments, log, label, folder);
    if (_cancelled) {
        log(u"⚠️ "_s + (cancelLabel.isEmpty() ? label : cancelLabel) + u" cancelled"_s);
        co_return false;
    }
    co_return result.success();
}

QCoro::Task<bool> PanoramaPreprocessingService::runPanoramaPreprocessing(Json options, LineSink log,
                                                                         AlignmentStepSink step, QString projectFolder)
{
    try {
        const bool ok = co_await runPipeline(options, log, step, projectFolder);
        co_return ok;
    } catch (const std::exception &e) {
        log(u"❌ Error during Pre-processing: "_s + QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<bool> PanoramaPreprocessingService::runPipeline(Json options, LineSink log, AlignmentStepSink step,
                                                            QString projectFolder)
{
    resetCancelState();
    const bool global = panoramaSwitch(options, "use_global_mapper", false);
    const bool useGpu = panoramaSwitch(options, "use_gpu", true);
    const QString c = projectFolder + u"/colmap"_s;
    const QString images = c + u"/images"_s;
    const QString database = c + u"/database.db"_s;
    const QString rigFile = c + u"/rig.json"_s;
    QDir().mkpath(c + u"/sparse"_s);
    QDir().mkpath(c + u"/orient/sparse"_s);
    migrateLegacyFrameNames(images, log);

    log(u"🔍 Step 1/6: Starting Feature Extraction..."_s);
    step(Step::Extraction);
    QStringList extract{u"feature_extractor"_s, u"--image_path"_s, images, u"--database_path"_s, database,
                        u"--ImageReader.single_camera_per_folder"_s, u"1"_s, u"--ImageReader.camera_model"_s,
                        u"PINHOLE"_s, u"--ImageReader.camera_params"_s, u"1024,1024,1024,1024"_s,
                        u"--FeatureExtraction.use_gpu"_s, ColmapPipelineArgs::switchText(useGpu)};
    appendUserOptions(extract, panoramaSection(options, "feature_extractor"));
    const QString noCancelLabel;
    const QString extractLabel = u"Feature Extraction"_s;
    if (!co_await runStep(extract, extractLabel, log, noCancelLabel)) {
        log(u"❌ Feature Extraction failed"_s);
        co_return false;
    }
    log(u"✅ Feature Extraction completed"_s);

    log(u"🔧 Step 2/6: Starting Rig Setup..."_s);
    QString error;
    if (!writeFileAtomic(rigFile, PanoramaRigConfig::json(), &error))
        throw std::runtime_error(("cannot write rig.json: " + error).toStdString());
    log(u"📄 rig.json file created"_s);
    const QStringList rig{u"rig_configurator"_s, u"--database_path"_s, database, u"--rig_config_path"_s, rigFile};
    const QString rigLabel = u"Rig Configurator"_s;
    if (!co_await runStep(rig, rigLabel, log, noCancelLabel)) {
        log(u"❌ Rig Configurator failed"_s);
        co_return false;
    }
    log(u"✅ Rig Setup completed"_s);

    log(u"🔗 Step 3/6: Starting Feature Matching..."_s);
    const Json matching = ColmapAlignOptions::matchingOptions(options, u"sequential_matcher"_s).value_or(Json());
    if (!co_await runSequentialMatcher(matching, useGpu, c, log)) {
        log(u"❌ Feature Matching failed"_s);
        co_return false;
    }
    log(u"✅ Feature Matching completed"_s);

    log(u"📐 Step 4/6: Starting View Graph Calibration..."_s);
    const QStringList calibrate{u"view_graph_calibrator"_s, u"--database_path"_s, database};
    const QString calibrateLabel = u"View Graph Calibrator"_s;
    if (!co_await runStep(calibrate, calibrateLabel, log, noCancelLabel)) {
        log(u"❌ View Graph Calibration failed"_s);
        co_return false;
    }
    log(u"✅ View Graph Calibration completed"_s);

    log(global ? u"🗺️ Step 5/6: Starting Mapping (Global Mapper)..."_s : u"🗺️ Step 5/6: Starting Mapping (Mapper)..."_s);
    step(Step::Mapping);
    const Json mapperOptions = panoramaSection(options, "mapper");
    if (!co_await runMapper(mapperOptions, global, c, log)) {
        log(u"❌ Mapping failed"_s);
        co_return false;
    }
    log(u"✅ Mapping completed"_s);

    log(u"🧭 Step 6/6: Starting Model Orientation Alignment..."_s);
    step(Step::Alignment);
    const Json orientation = panoramaSection(options, "model_orientation_aligner");
    QStringList models = ColmapPreprocessingService::numberedFolders(c + u"/orient/sparse"_s);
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
    if (!modelReady) {
        if (aligned)
            log(u"❌ Model Orientation Aligner exited with code 0 but left no model in sparse/0"_s);
        log(_cancelled ? u"⚠️ 360 Pre-processing cancelled"_s : u"❌ 360 Pre-processing produced no model in sparse/0"_s);
        co_return false;
    }

    if (QFileInfo::exists(rigFile)) {
        QFile::remove(rigFile);
        log(u"🗑️ rig.json file deleted"_s);
    }
    log(u"🎉 360 Panorama Pre-processing completed!"_s);
    co_return true;
}

QCoro::Task<bool> PanoramaPreprocessingService::runSequentialMatcher(Json options, bool useGpu, QString colmapFolder,
                                                                     LineSink log)
{
    Json remaining = options;
    const bool loopDetection = takeLoopDetection(remaining);
    const auto line = [&](bool loop) {
        QStringList args{u"sequential_matcher"_s, u"--database_path"_s, colmapFolder + u"/database.db"_s,
                         u"--FeatureMatching.use_gpu"_s, ColmapPipelineArgs::switchText(useGpu), u"--FeatureMatching.rig_verification"_s,
                         u"1"_s, u"--SequentialMatching.loop_detection"_s, ColmapPipelineArgs::switchText(loop)};
        appendUserOptions(args, remaining);
        return args;
    };
    if (_cancelled)
        co_return false;
    log(u"📝 Sequential Matcher"_s);
    const QString program = colmapProgram();
    const QString folder = colmapWorkingFolder();
    const QStringList first = line(loopDetection);
    const QString firstLabel = u"Sequential Matcher"_s;
    CommandResult result = co_await runTracked(program, first, log, firstLabel, folder);
    if (!result.success() && !_cancelled && loopDetection
        && ColmapPreprocessingService::isVocabTreeDownloadFailure(result.stdoutText + u"\n"_s + result.stderrText)) {
        log(ColmapPreprocessingService::loopDetectionWarning());
        log(u"📝 Sequential Matcher without loop detection"_s);
        const QStringList second = line(false);
        const QString secondLabel = u"Sequential Matcher without loop detection"_s;
        result = co_await runTracked(program, second, log, secondLabel, folder);
    }
    if (_cancelled) {
        log(u"⚠️ Sequential Matcher cancelled"_s);
        co_return false;
    }
    co_return result.success();
}

QCoro::Task<bool> PanoramaPreprocessingService::runMapper(Json options, bool global, QString colmapFolder, LineSink log)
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
        line << u"--Mapper.ba_global_frames_ratio"_s << u"1.1"_s << u"--Mapper.ba_global_frames_freq"_s << u"500"_s
             << u"--Mapper.ba_global_points_freq"_s << u"250000"_s;
    }
    appendUserOptions(line, global ? ColmapAlignOptions::toGlobalMapperOptions(options) : options);
    const QString label = global ? u"Global Mapper"_s : u"Mapper"_s;
    const QString cancelLabel = u"Mapper"_s;
    const bool ok = co_await runStep(line, label, log, cancelLabel);
    co_return ok;
}

QCoro::Task<bool> PanoramaPreprocessingService::runModelOrientationAligner(Json options, QString inputModel,
                                                                           QString outputFolder, QString colmapFolder,
                                                                           LineSink log)
{
    if (!QFileInfo::exists(inputModel)) {
        log(u"⚠️ Sparse model path does not exist: "_s + inputModel);
        co_return false;
    }
    if (!QFileInfo::exists(outputFolder)) {
        QDir().mkpath(outputFolder);
        log(u"📁 Created output folder: "_s + outputFolder);
    }
    QStringList line{u"model_orientation_aligner"_s, u"--input_path"_s, inputModel, u"--image_path"_s,
                     colmapFolder + u"/images"_s, u"--output_path"_s, outputFolder};
    appendUserOptions(line, options);
    const QString label = u"Model Orientation Aligner"_s;
    const QString noCancelLabel;
    const bool ok = co_await runStep(line, label, log, noCancelLabel);
    co_return ok;
}

} // namespace zorv
