#include "alignment/colmap_preprocessing_service.h"

#include "alignment/camera_poses_converter.h"
#include "alignment/colmap_align_options.h"
#include "alignment/colmap_pipeline_args.h"
#include "alignment/gps_check.h"
#include "inputs/exiftool_service.h"
#include "inputs/image_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace zorv {

using namespace Qt::StringLiterals;
using Step = ProcessingStepController::ProcessingStep;

namespace {


// The section as user options, or null when it is absent or not an object.
Json sectionOrNull(const Json &optionMap, const QString &name)
{
    return ColmapAlignOptions::section(optionMap, name).value_or(Json());
}

QString missingFiles(const QString &folder, const QStringList &names)
{
    for (const QString &name : names) {
        if (!QFileInfo::exists(folder + u"/"_s + name))
            return QDir::cleanPath(folder + u"/"_s + name);
    }
    return {};
}

OutputCheck modelCheck(const QString &models)
{
    return [models] {
        return ColmapPreprocessingService::largestModel(models).isEmpty() ? u"model in distorted/sparse"_s : QString();
    };
}



} // namespace

ColmapPreprocessingService::ColmapPreprocessingService(CommandService &commands, QObject *parent)
    : CancellableToolRun(commands, parent)
{
}

QStringList ColmapPreprocessingService::numberedFolders(const QString &folder)
{
    static const QRegularExpression digitsOnly(u"^[0-9]+$"_s);
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    names.removeIf([](const QString &name) { return !digitsOnly.match(name).hasMatch(); });
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const auto trim = [](const QString &s) {
            qsizetype i = 0;
            while (i + 1 < s.size() && s[i] == u'0')
                ++i;
            return s.mid(i);
        };
        const QString x = trim(a), y = trim(b);
        return x.size() != y.size() ? x.size() < y.size() : (x != y ? x < y : a < b);
    });
    return names;
}

QString ColmapPreprocessingService::largestModel(const QString &folder)
{
    QString best;
    qint64 bestSize = -1;
    for (const QString &name : numberedFolders(folder)) {
        const QFileInfo images(folder + u"/"_s + name + u"/images.bin"_s);
        if (images.exists() && images.size() > bestSize) {
            best = name;
            bestSize = images.size();
        }
    }
    return best;
}

QString ColmapPreprocessingService::loopDetectionWarning()
{
    return u"⚠️ Couldn't download the loop-detection data (needs internet once, about 72 MB). Matching continues "
           "with loop detection off, so revisits of the same place may not be connected. Connect to the internet "
           "and run alignment again to use it."_s;
}

bool ColmapPreprocessingService::isVocabTreeDownloadFailure(const QString &output)
{
    return output.contains(u"Failed to download file"_s) || output.contains(u"Download failed after"_s);
}

void ColmapPreprocessingService::emptyDirectory(const QString &folder, const QStringList &keep)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (keep.contains(entry.fileName()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

bool ColmapPreprocessingService::failOrCancel(const QString &label, const LineSink &log) const
{
    log(_cancelled ? u"⚠️ "_s + label + u" cancelled"_s : u"❌ "_s + label + u" failed"_s);
    return false;
}

QCoro::Task<ColmapRunResult> ColmapPreprocessingService::runWithOutput(QStringList arguments, QString label,
                                                                       LineSink log, OutputCheck check)
{
    if (_cancelled)
        co_return ColmapRunResult{};
    log(u"📝 "_s + label);
    const QString program = colmapProgram();
    const QString noFailureLabel;
    const QString folder = colmapWorkingFolder();
    const CommandResult result = co_await runTracked(program, arguments, log, noFailureLabel, folder);
    ColmapRunResult run{result.exitCode, false, result.stdoutText + u"\n"_s + result.stderrText};
    if (_cancelled)
        co_return run;
    run.ok = result.success();
    if (!run.ok) {
        log(u"❌ "_s + label + u" exited with code "_s + CommandService::describeExitCode(result.exitCode));
    } else if (check) {
        const QString missing = check();
        if (!missing.isEmpty()) {
            log(u"❌ "_s + label + u" exited with code 0 but left no "_s + missing);
            run.ok = false;
        }
    }
    co_return run;
}

QCoro::Task<bool> ColmapPreprocessingService::runColmapPreprocessing(ColmapPreprocessingRequest request)
{
    const LineSink log = request.log;
    try {
        const bool ok = co_await runPipeline(request);
        co_return ok;
    } catch (const std::exception &e) {
        log(u"❌ Error during Pre-processing: "_s + QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<bool> ColmapPreprocessingService::checkGps(const ColmapPreprocessingRequest &request)
{
    std::vector<GpsUse> uses;
    if (!request.skipMatching && request.matcherKind == u"spatial"_s)
        uses.push_back(GpsUse::spatialMatcher);
    if (request.aligner == u"gps"_s)
        uses.push_back(GpsUse::modelAligner);
    if (uses.empty())
        co_return true;
    const LineSink &log = request.log;
    log(u"🛰️ Checking image GPS..."_s);
    GpsCheckResult gps;
    try {
        const QString input = request.workspace + u"/input"_s;
        const ExiftoolRun exiftool = &ExiftoolService::runExiftool;
        gps = co_await ColmapGpsCheck::run(input, request.frames, exiftool);
    } catch (const std::exception &e) {
        log(u"❌ Could not read image GPS: "_s + QString::fromUtf8(e.what()));
        co_return false;
    }
    log(u"ℹ️ GPS: "_s + QString::number(gps.validCount()) + u"/"_s + QString::number(gps.total)
        + u" images, spread "_s + QString::number(gps.spreadMeters, 'f', 1) + u" m"_s);
    for (const GpsUse use : uses) {
        if (const auto problem = gps.problem(use)) {
            log(u"❌ "_s + *problem);
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> ColmapPreprocessingService::runPipeline(ColmapPreprocessingRequest request)
{
    resetCancelState();
    const LineSink log = request.log;
    const QString w = request.workspace;
    const QString models = w + u"/distorted/sparse"_s;

    if (!co_await checkGps(request))
        co_return false;
    QDir().mkpath(models);

    if (request.skipMatching) {
        log(u"⏭️ Skipping feature extraction/matching/mapping"_s);
    } else {
        log(u"🔍 Step 1/6: Starting Feature Extraction..."_s);
        request.step(Step::Extraction);
        const Json extractorOptions = sectionOrNull(request.optionMap, u"feature_extractor"_s);
        if (!co_await runFeatureExtraction(request, extractorOptions))
            co_return failOrCancel(u"Feature Extraction"_s, log);
        log(u"✅ Feature Extraction completed"_s);
        log(u"🔗 Step 2/6: Starting Feature Matching ("_s + request.matcherKind + u")..."_s);
        const Json matching =
            ColmapAlignOptions::matchingOptions(request.optionMap, request.matcherKind + u"_matcher"_s).value_or(Json());
        if (!co_await runMatcher(request, matching))
            co_return failOrCancel(u"Feature Matching"_s, log);
        log(u"✅ Feature Matching completed"_s);

        log(request.globalMapper ? u"🗺️ Step 3/6: Starting Mapping (Global Mapper)..."_s
                                 : u"🗺️ Step 3/6: Starting Mapping..."_s);
        request.step(Step::Mapping);
        emptyDirectory(models);
        const Json mapperOptions = sectionOrNull(request.optionMap, u"mapper"_s);
        bool mapped = false;
        if (request.globalMapper) {
            mapped = co_await runGlobalMapper(request, mapperOptions);
        } else {
            const QStringList arguments =
                ColmapPipelineArgs::mapper(w + u"/distorted/database.db"_s, w + u"/input"_s, mapperOptions, models);
            const QString label = u"Mapper"_s;
            const OutputCheck check = modelCheck(models);
            const auto run = co_await runWithOutput(arguments, label, log, check);
            mapped = run.ok;
        }
        if (!mapped)
            co_return failOrCancel(u"Mapping"_s, log);
        log(u"✅ Mapping completed"_s);
    }

    log(u"📐 Step 4/6: Starting Image Undistortion..."_s);
    request.step(Step::Alignment);
    const Json undistorterOptions = sectionOrNull(request.optionMap, u"image_undistorter"_s);
    const QString noFolder;
    if (!co_await runImageUndistorter(undistorterOptions, log, w, noFolder, noFolder))
        co_return failOrCancel(u"Image Undistortion"_s, log);
    log(u"✅ Image Undistortion completed"_s);

    const bool gps = request.aligner == u"gps"_s;
    const QString alignerLabel = gps ? u"GPS Alignment"_s : u"Model Orientation Alignment"_s;
    log(u"🧭 Step 5/6: Starting "_s + alignerLabel + u"..."_s);
    const Json alignerOptions =
        sectionOrNull(request.optionMap, gps ? u"model_aligner"_s : u"model_orientation_aligner"_s);
    if (!co_await runAligner(request, gps, alignerOptions))
        co_return failOrCancel(alignerLabel, log);
    log(u"✅ "_s + alignerLabel + u" completed"_s);

    log(u"📄 Step 6/6: Converting images.bin to camera_poses.json..."_s);
    if (!CameraPosesConverter().convert(w, log))
        log(u"⚠️ camera_poses.json conversion failed (continuing)"_s);

    if (request.resize) {
        log(u"🖼️ Resizing images..."_s);
        co_await resizeImages(w, log);
        // A stop during the copies ends the run as cancelled: half-made copies are not a result.
        if (_cancelled)
            co_return failOrCancel(u"Resizing images"_s, log);
    }
    log(u"🎉 COLMAP Pre-processing completed!"_s);
    co_return true;
}

QCoro::Task<bool> ColmapPreprocessingService::runFeatureExtraction(const ColmapPreprocessingRequest &request,
                                                                   Json options)
{
    const QString w = request.workspace;
    const QString input = w + u"/input"_s;
    const QString database = w + u"/distorted/database.db"_s;
    const auto groups =
        ImageListing::extractionGroups(request.defaultCameraModel, request.frames, input, request.cameraModelsBySource);
    const OutputCheck databaseWritten = [database] {
        return QFileInfo::exists(database) ? QString() : u"database "_s + database;
    };

    if (groups.size() <= 1 && !request.frames) {
        const QString model = groups.empty() ? request.defaultCameraModel : groups.front().model;
        const QStringList arguments =
            ColmapPipelineArgs::featureExtractor(model, database, {}, input, options, request.useGpu);
        const QString label = u"Feature Extraction ("_s + model + u")"_s;
        const auto run = co_await runWithOutput(arguments, label, request.log, databaseWritten);
        co_return run.ok;
    }

    const QString listFolder = w + u"/distorted/image_lists"_s;
    QDir().mkpath(listFolder);
    for (const ExtractionGroup &group : groups) {
        const QString name = group.size ? group.model + u"_"_s + *group.size : group.model;
        QByteArray listText;
        QStringList folders;
        for (const QString &image : group.images) {
            listText += image.toUtf8() + '\n';
            const QString folder = image.section(u'/', 0, 0);
            if (!folders.contains(folder))
                folders << folder;
        }
        const QString listPath = listFolder + u"/"_s + name + u".txt"_s;
        QFile listFile(listPath);
        if (!listFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || listFile.write(listText) != listText.size()) {
            request.log(u"❌ Could not write the image list "_s + listPath);
            co_return false;
        }
        listFile.close();
        if (group.size) {
            request.log(u"ℹ️ "_s + folders.join(u", "_s) + u": "_s + QString::number(group.images.size())
                        + u" images are "_s + *group.size + u" — extracting them with their own camera"_s);
        }
        const QStringList arguments =
            ColmapPipelineArgs::featureExtractor(group.model, database, listPath, input, options, request.useGpu);
        const QString label = u"Feature Extraction ("_s + name + u": "_s + folders.join(u", "_s) + u")"_s;
        const auto run = co_await runWithOutput(arguments, label, request.log, databaseWritten);
        if (!run.ok)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> ColmapPreprocessingService::runMatcher(const ColmapPreprocessingRequest &request, Json options)
{
    const QString database = request.workspace + u"/distorted/database.db"_s;
    const QString kind = request.matcherKind;
    const QString label = u"Feature Matching ("_s + kind + u")"_s;
    const QStringList withLoop = ColmapPipelineArgs::matcher(database, /*loopDetection=*/true, kind, options, request.useGpu);
    const OutputCheck noCheck;
    const auto first = co_await runWithOutput(withLoop, label, request.log, noCheck);
    if (first.ok || _cancelled)
        co_return first.ok;
    if (ColmapPipelineArgs::usesLoopDetection(kind, options) && isVocabTreeDownloadFailure(first.output)) {
        request.log(ColmapPreprocessingService::loopDetectionWarning());
        const QStringList withoutLoop =
            ColmapPipelineArgs::matcher(database, /*loopDetection=*/false, kind, options, request.useGpu);
        const QString secondLabel = label + u" without loop detection"_s;
        const auto second = co_await runWithOutput(withoutLoop, secondLabel, request.log, noCheck);
        co_return second.ok;
    }
    co_return false;
}

QCoro::Task<bool> ColmapPreprocessingService::runGlobalMapper(const ColmapPreprocessingRequest &request, Json options)
{
    const QString w = request.workspace;
    const QString database = w + u"/distorted/database.db"_s;
    const QString models = w + u"/distorted/sparse"_s;
    const QStringList calibrate = ColmapPipelineArgs::viewGraphCalibrator(database);
    const QString calibrateLabel = u"View Graph Calibrator"_s;
    const OutputCheck noCheck;
    const auto calibrated = co_await runWithOutput(calibrate, calibrateLabel, request.log, noCheck);
    if (!calibrated.ok)
        co_return false;
    QStringList dropped;
    const Json converted = ColmapAlignOptions::toGlobalMapperOptions(options, &dropped);
    if (!dropped.isEmpty())
        request.log(u"ℹ️ Not used by the global mapper: "_s + dropped.join(u", "_s));
    const QStringList arguments = ColmapPipelineArgs::globalMapper(database, w + u"/input"_s, converted, models);
    const QString label = u"Global Mapper"_s;
    const OutputCheck check = modelCheck(models);
    const auto run = co_await runWithOutput(arguments, label, request.log, check);
    co_return run.ok;
}

QCoro::Task<bool> ColmapPreprocessingService::runImageUndistorter(Json options, LineSink log, QString workspace,
                                                                  QString imagePath, QString outputPath)
{
    const QString models = workspace + u"/distorted/sparse"_s;
    const QString model = largestModel(models);
    if (model.isEmpty()) {
        log(u"❌ No reconstruction found in distorted/sparse"_s);
        co_return false;
    }
    log(u"🎯 Using the largest model: distorted/sparse/"_s + model);
    const QString images = imagePath.isEmpty() ? workspace + u"/input"_s : imagePath;
    const QString output = outputPath.isEmpty() ? workspace : outputPath;
    const QStringList arguments = ColmapPipelineArgs::imageUndistorter(images, models + u"/"_s + model, options, output);
    const OutputCheck check = [output] {
        const QString missing = missingFiles(output + u"/sparse"_s, {u"cameras.bin"_s, u"images.bin"_s});
        if (!missing.isEmpty())
            return missing;
        return QFileInfo(output + u"/images"_s).isDir() ? QString() : QDir::cleanPath(output + u"/images"_s);
    };
    const QString label = u"Image Undistortion"_s;
    const auto run = co_await runWithOutput(arguments, label, log, check);
    if (!run.ok && !_cancelled && isCrashCode(run.exitCode)) {
        log(u"⚠️ COLMAP crashed during undistortion. Retrying once..."_s);
        const QString retryLabel = u"Image Undistortion (retry)"_s;
        const auto retry = co_await runWithOutput(arguments, retryLabel, log, check);
        co_return retry.ok;
    }
    co_return run.ok;
}

QCoro::Task<bool> ColmapPreprocessingService::undistortImages(Json options, QString imageFolder, LineSink log,
                                                              QString outputFolder, QString workspace)
{
    resetCancelState();
    const bool ok = co_await runImageUndistorter(options, log, workspace, imageFolder, outputFolder);
    co_return ok;
}

QCoro::Task<bool> ColmapPreprocessingService::runAligner(const ColmapPreprocessingRequest &request, bool gps,
                                                         Json options)
{
    const QString w = request.workspace;
    const QString sparse = w + u"/sparse"_s;
    const QString target = sparse + u"/0"_s;
    QDir().mkpath(target);
    const OutputCheck check = [target] { return missingFiles(target, {u"cameras.bin"_s, u"images.bin"_s}); };
    const QStringList arguments = gps
        ? ColmapPipelineArgs::modelAligner(w + u"/distorted/database.db"_s, sparse, options, target)
        : ColmapPipelineArgs::modelOrientationAligner(w + u"/images"_s, sparse, options, target);
    const QString label = gps ? u"Model Aligner (GPS)"_s : u"Model Orientation Aligner"_s;
    const ColmapRunResult run = co_await runWithOutput(arguments, label, request.log, check);
    if (!run.ok)
        co_return false;
    emptyDirectory(sparse, {u"0"_s});
    co_return true;
}

QCoro::Task<void> ColmapPreprocessingService::resizeImages(QString workspace, LineSink log)
{
    const QString images = workspace + u"/images"_s;
    if (!QFileInfo(images).isDir()) {
        log(u"⚠️ images folder not found, skipping resize"_s);
        co_return;
    }
    const QStringList files = QDir(images).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    const QString magick = u"magick"_s;
    const LineSink quiet = [](const QString &) {};
    const QString none;
    for (const int factor : {2, 4, 8}) {
        if (_cancelled)
            co_return;
        const QString target = workspace + u"/images_"_s + QString::number(factor);
        QDir().mkpath(target);
        const QString percent = QString::number(100.0 / factor, 'f', 1) + u"%"_s;
        for (const QString &file : files) {
            if (_cancelled)
                co_return;
            const QString copy = target + u"/"_s + file;
            QFile::remove(copy);
            bool ok = QFile::copy(images + u"/"_s + file, copy);
            if (ok) {
                const QStringList arguments{u"mogrify"_s, u"-resize"_s, percent, copy};
                const auto result = co_await runTracked(magick, arguments, quiet, none, none);
                ok = result.success();
            }
            if (!ok && !_cancelled)
                log(u"⚠️ Resize to "_s + QString::number(factor) + u"x failed for "_s + file);
        }
        if (_cancelled)
            co_return;
        log(u"✅ Resized images to "_s + QString::number(factor) + u"x (images_"_s + QString::number(factor) + u")"_s);
    }
}

} // namespace zorv
