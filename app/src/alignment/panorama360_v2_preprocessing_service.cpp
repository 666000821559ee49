#include "alignment/panorama360_v2_preprocessing_service.h"

#include "alignment/colmap_align_options.h"
#include "alignment/colmap_pipeline_args.h"
#include "alignment/panorama_preprocessing_service.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace zorv {

using namespace Qt::StringLiterals;
using Step = ProcessingStepController::ProcessingStep;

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

bool Panorama360V2PreprocessingService::fail(const QString &label, const LineSink &log) const
{
    log(_cancelled ? u"⚠️ "_s + label + u" cancelled"_s : u"❌ "_s + label + u" failed"_s);
    return false;
}

QCoro::Task<bool> Panorama360V2PreprocessingService::runColmap(QStringList arguments, QString label, LineSink log)
{
    if (_cancelled)
        co_return false;
    log(u"📝 "_s + label);
    const QString program = colmapProgram();
    const QString folder = colmapWorkingFolder();
    const CommandResult result = co_await runTracked(program, arguments, log, label, folder);
    _lastOutput = result.stdoutText + u"\n"_s + result.stderrText;
    if (_cancelled) {
        log(u"⚠️ "_s + label + u" cancelled"_s);
        co_return false;
    }
    co_return result.success();
}

QCoro::Task<bool> Panorama360V2PreprocessingService::runPreprocessing(Json options, QString maskFolder, LineSink log,
                                                                      AlignmentStepSink step, QString projectFolder)
{
    try {
        const bool ok = co_await runPipeline(options, maskFolder, log, step, projectFolder);
        co_return ok;
    } catch (const std::exception &e) {
        log(u"❌ Error during 360 v2 Pre-processing: "_s + QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<bool> Panorama360V2PreprocessingService::runPipeline(Json options, QString maskFolder, LineSink log,
                                                                 AlignmentStepSink step, QString projectFolder)
{
    resetCancelState();
    const QString c = projectFolder + u"/colmap"_s;
    const QString input = c + u"/input"_s;
    const QString database = c + u"/database.db"_s;
    const QString models = c + u"/panorama/sparse"_s;
    const bool useGpu = panoramaSwitch(options, "use_gpu", true);
    QDir().mkpath(models);

    log(u"🔍 Step 1/4: Starting Feature Extraction (EQUIRECTANGULAR)..."_s);
    step(Step::Extraction);
    QStringList extract{u"feature_extractor"_s, u"--database_path"_s, database, u"--image_path"_s, input,
                        u"--ImageReader.camera_model"_s, u"EQUIRECTANGULAR"_s,
                        u"--ImageReader.single_camera_per_folder"_s, u"1"_s, u"--FeatureExtraction.use_gpu"_s,
                        ColmapPipelineArgs::switchText(useGpu)};
    if (hasMasks(maskFolder)) {
        extract << u"--ImageReader.mask_path"_s << maskFolder;
        log(u"🎭 Using masks: "_s + maskFolder);
    }
    appendUserOptions(extract, panoramaSection(options, "feature_extractor"));
    const QString extractLabel = u"Feature Extraction"_s;
    if (!co_await runColmap(extract, extractLabel, log))
        co_return fail(u"Feature Extraction"_s, log);

    log(u"✅ Feature Extraction completed"_s);
    log(u"🔗 Step 2/4: Starting Feature Matching..."_s);
    const Json matching = ColmapAlignOptions::matchingOptions(options, u"sequential_matcher"_s).value_or(Json());
    if (!co_await runSequentialMatcher(matching, useGpu, database, log))
        co_return fail(u"Feature Matching"_s, log);

    log(u"✅ Feature Matching completed"_s);
    log(u"🗺️ Step 3/4: Starting Mapping..."_s);
    step(Step::Mapping);
    QStringList map{u"mapper"_s, u"--database_path"_s, database, u"--image_path"_s, input, u"--output_path"_s, models};
    appendUserOptions(map, panoramaSection(options, "mapper"));
    const QString mapLabel = u"Mapper"_s;
    if (!co_await runColmap(map, mapLabel, log))
        co_return fail(u"Mapping"_s, log);

    log(u"✅ Mapping completed"_s);
    QStringList found = ColmapPreprocessingService::numberedFolders(models);
    if (found.isEmpty()) {
        log(u"❌ No reconstruction found in panorama/sparse"_s);
        co_return false;
    }
    const QString model = found.last();
    log(u"🎯 Selected spherical model: panorama/sparse/"_s + model);
    if (_cancelled) {
        log(u"⚠️ 360 v2 Pre-processing cancelled"_s);
        co_return false;
    }

    log(u"🧩 Step 4/4: Starting Cubemap Conversion (6 perspective views)..."_s);
    step(Step::Alignment);
    const QString sphericalModel = models + u"/"_s + model;
    if (co_await _cubemap.runCubemapConversion(log, c, input, sphericalModel)) {
        log(u"✅ Cubemap Conversion completed"_s);
        log(u"🎉 360 Panorama v2 Pre-processing completed!"_s);
        co_return true;
    }
    co_return fail(u"Cubemap Conversion"_s, log);
}

QCoro::Task<bool> Panorama360V2PreprocessingService::runSequentialMatcher(Json options, bool useGpu, QString database,
                                                                          LineSink log)
{
    Json remaining = options;
    const bool loopDetection = takeLoopDetection(remaining);
    const auto line = [&](bool loop) {
        QStringList args{u"sequential_matcher"_s, u"--database_path"_s, database, u"--FeatureMatching.use_gpu"_s,
                         ColmapPipelineArgs::switchText(useGpu), u"--SequentialMatching.loop_detection"_s, ColmapPipelineArgs::switchText(loop)};
        appendUserOptions(args, remaining);
        return args;
    };
    const QStringList first = line(loopDetection);
    const QString firstLabel = u"Sequential Matcher"_s;
    bool ok = co_await runColmap(first, firstLabel, log);
    if (!ok && !_cancelled && loopDetection && ColmapPreprocessingService::isVocabTreeDownloadFailure(_lastOutput)) {
        log(ColmapPreprocessingService::loopDetectionWarning());
        const QStringList second = line(false);
        const QString secondLabel = u"Sequential Matcher without loop detection"_s;
        ok = co_await runColmap(second, secondLabel, log);
    }
    co_return ok;
}

} // namespace zorv
