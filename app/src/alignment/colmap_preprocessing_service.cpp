/*
 * Runs the COLMAP preparation of a workspace: GPS check, feature extraction, matching, mapping,
 * undistortion, alignment, pose conversion and optional resizing. The pipeline is a table of
 * stages whose steps are built late, since each stage works on files the previous ones left under
 * the workspace: the database and models in distorted, then the undistorted model in sparse, then
 * the aligned one in sparse/0. Steps carry a check of their output and, where a known failure can
 * be worked around, a second command to run. The cancel flag is shared by the stages, the resize
 * loop and the failure messages, so each run resets it first.
 */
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

namespace {


// The section as user options, or null when it is absent or not an object.
Json sectionOrNull(const Json &optionMap, const QString &name)
{
    // Null is a valid result here: the argument builder treats anything but an object as no user
    // options.
    return ColmapAlignOptions::section(optionMap, name).value_or(Json());
}

// Returns the first missing path, or an empty string when all names exist. The output checks in
// this code share that convention: empty means the output is there, any other text says what is
// missing.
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
    // The folder is captured by value and scanned when the check is called, so it sees the models
    // that exist after the command has run.
    return [models] {
        return ColmapPreprocessingService::largestModel(models).isEmpty() ? u"model in distorted/sparse"_s : QString();
    };
}



} // namespace

ColmapPreprocessingService::ColmapPreprocessingService(CommandService &commands, QObject *parent)
    : CancellableToolRun(commands, parent)
{
}

// Lists the subfolders named purely with ASCII digits, in numeric order, so "10" comes after "2".
QStringList ColmapPreprocessingService::numberedFolders(const QString &folder)
{
    static const QRegularExpression digitsOnly(u"^[0-9]+$"_s);
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    names.removeIf([](const QString &name) { return !digitsOnly.match(name).hasMatch(); });
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const auto trim = [](const QString &s) {
            qsizetype i = 0;
            // Strips leading zeros but leaves the last character, so "000" becomes "0" and not an
            // empty string.
            while (i + 1 < s.size() && s[i] == u'0')
                ++i;
            return s.mid(i);
        };
        const QString x = trim(a), y = trim(b);
        // With the zeros gone, a shorter number is a smaller one and equal lengths compare as
        // text. No integer conversion means no overflow on long names. Equal numbers such as "01"
        // and "1" fall back to the raw names, which keeps the order strict, as std::sort requires.
        return x.size() != y.size() ? x.size() < y.size() : (x != y ? x < y : a < b);
    });
    return names;
}

// Returns the name of the numbered subfolder with the biggest images.bin, not its path, or an
// empty string when none has that file. File size stands in for model size, so no model has to be
// parsed.
QString ColmapPreprocessingService::largestModel(const QString &folder)
{
    QString best;
    // Starts below zero so that even an images.bin of zero bytes is accepted as a candidate.
    qint64 bestSize = -1;
    for (const QString &name : numberedFolders(folder)) {
        const QFileInfo images(folder + u"/"_s + name + u"/images.bin"_s);
        // The strict comparison lets the lowest number win a tie: with sizes 40, 90 and 90 in
        // folders 0, 1 and 2, the result is "1".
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
    // Recognises the failure by its wording in the command output. If neither phrase appears, the
    // matcher step fails without its second run.
    return output.contains(u"Failed to download file"_s) || output.contains(u"Download failed after"_s);
}

// Empties the folder but leaves the folder itself; a missing folder is fine. The names in keep are
// matched against direct children only, and a kept folder retains everything inside it.
void ColmapPreprocessingService::emptyDirectory(const QString &folder, const QStringList &keep)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    // Hidden and system entries are requested explicitly because a plain listing would leave them
    // behind.
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (keep.contains(entry.fileName()))
            continue;
        // A link to a folder is removed as a link; recursing into it would delete the files it
        // points to.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

// Logs the message as well as returning it, so callers must not log it again. The wording depends
// on the cancel flag at the moment of the call.
JobOutcome ColmapPreprocessingService::failOrCancel(const QString &label, const LineSink &log) const
{
    const QString message = label + (_cancelled ? u" cancelled"_s : u" failed"_s);
    log((_cancelled ? u"⚠️ "_s : u"❌ "_s) + message);
    return JobOutcome::failure(message);
}

// The parameters are taken by value because a coroutine may suspend, and references to a caller's
// temporaries could be gone when it resumes.
QCoro::Task<StepRun> ColmapPreprocessingService::runWithOutput(QStringList arguments, QString label, LineSink log,
                                                               OutputCheck check)
{
    const PipelineStep step = colmapStep(label, arguments, check);
    co_return co_await runStep(step, log);
}

QCoro::Task<JobOutcome> ColmapPreprocessingService::runColmapPreprocessing(ColmapPreprocessingRequest request)
{
    const LineSink log = request.log;
    // Turns standard exceptions from any stage into a failed outcome, so the caller gets a result
    // and the log gets the reason.
    try {
        const JobOutcome outcome = co_await runPipeline(request);
        co_return outcome;
    } catch (const std::exception &e) {
        log(u"❌ Error during Pre-processing: "_s + QString::fromUtf8(e.what()));
        co_return JobOutcome::failure(u"Error during Pre-processing"_s, QString::fromUtf8(e.what()));
    }
}

// Takes the request by reference, which holds because runPipeline awaits this task while its own
// copy of the request stays alive.
QCoro::Task<JobOutcome> ColmapPreprocessingService::checkGps(const ColmapPreprocessingRequest &request)
{
    // Collects the reasons GPS is needed first, so one read of the images serves both. The spatial
    // matcher doesn't count when matching is skipped, and with no reason left the images are not
    // read at all.
    std::vector<GpsUse> uses;
    if (!request.skipMatching && request.matcherKind == u"spatial"_s)
        uses.push_back(GpsUse::spatialMatcher);
    if (request.aligner == u"gps"_s)
        uses.push_back(GpsUse::modelAligner);
    if (uses.empty())
        co_return JobOutcome::success();
    const LineSink &log = request.log;
    log(u"🛰️ Checking image GPS..."_s);
    GpsCheckResult gps;
    try {
        const QString input = request.workspace + u"/input"_s;
        CommandService &commands = _commands;
        const ExiftoolRun exiftool = [&commands](QStringList options, QStringList paths) {
            return ExiftoolService::runExiftool(commands, std::move(options), std::move(paths));
        };
        gps = co_await ColmapGpsCheck::run(input, request.frames, exiftool);
    } catch (const std::exception &e) {
        const QString detail = QString::fromUtf8(e.what());
        log(u"❌ Could not read image GPS: "_s + detail);
        co_return JobOutcome::failure(u"Could not read image GPS"_s, detail);
    }
    log(u"ℹ️ GPS: "_s + QString::number(gps.validCount()) + u"/"_s + QString::number(gps.total)
        + u" images, spread "_s + QString::number(gps.spreadMeters, 'f', 1) + u" m"_s);
    // Each use has its own requirements; the first one not met ends the run, with the matcher
    // tested before the aligner.
    for (const GpsUse use : uses) {
        if (const auto problem = gps.problem(use)) {
            log(u"❌ "_s + *problem);
            co_return JobOutcome::failure(*problem);
        }
    }
    co_return JobOutcome::success();
}

// The stages as a table: each builds its steps when it starts, so a step sees what the earlier
// ones wrote (the models of mapping, the undistorted images).
QCoro::Task<JobOutcome> ColmapPreprocessingService::runPipeline(ColmapPreprocessingRequest request)
{
    resetCancelState();
    const LineSink log = request.log;
    const AlignmentStepSink step = request.step;
    const QString w = request.workspace;
    const QString models = w + u"/distorted/sparse"_s;

    // Comes before any folder is created or feature extracted, so unusable GPS data is reported
    // before the long stages.
    const JobOutcome gpsReady = co_await checkGps(request);
    if (!gpsReady)
        co_return gpsReady;
    // This also creates the parent folder distorted, where the extraction puts its database.
    QDir().mkpath(models);

    // Loop detection needs a vocabulary tree; where none is installed and the installed COLMAP
    // cannot fetch one, matching goes without it from the start.
    bool vocabularyTree = true;
    // COLMAP is asked about its capabilities only if this run would use loop detection. In other
    // cases the flag stays true, which has no effect on the exhaustive and spatial matchers.
    if (!request.skipMatching) {
        const Json matching =
            ColmapAlignOptions::matchingOptions(request.optionMap, request.matcherKind + u"_matcher"_s).value_or(Json());
        if (ColmapPipelineArgs::usesLoopDetection(request.matcherKind, matching))
            vocabularyTree = (co_await askColmapCapabilities()).hasVocabularyTree();
    }

    // The stage functions capture by value what they need, so they don't depend on the locals of
    // this coroutine.
    QList<PipelineStage> stages;
    if (request.skipMatching) {
        log(u"⏭️ Skipping feature extraction/matching/mapping"_s);
    } else {
        stages.append({u"🔍 Step 1/6: Starting Feature Extraction..."_s, u"Feature Extraction"_s, {},
                       [step] { step(ProcessingStep::Extraction); },
                       [request] {
                           return extractionSteps(request, sectionOrNull(request.optionMap, u"feature_extractor"_s));
                       },
                       {}});
        // Without a vocabulary tree the log line explains the missing loop detection, and the
        // matcher step is built with it off, hence with no second run.
        stages.append({u"🔗 Step 2/6: Starting Feature Matching ("_s + request.matcherKind + u")..."_s,
                       u"Feature Matching"_s, {},
                       [log, vocabularyTree] {
                           if (!vocabularyTree)
                               log(loopDetectionOffLine());
                       },
                       [request, vocabularyTree] {
                           const Json matching = ColmapAlignOptions::matchingOptions(
                                                     request.optionMap, request.matcherKind + u"_matcher"_s)
                                                     .value_or(Json());
                           return QList<PipelineStep>{matcherStep(request, matching, vocabularyTree)};
                       },
                       {}});
        stages.append({request.globalMapper ? u"🗺️ Step 3/6: Starting Mapping (Global Mapper)..."_s
                                            : u"🗺️ Step 3/6: Starting Mapping..."_s,
                       u"Mapping"_s, {},
                       [step, models] {
                           // Models of an earlier run must go before mapping: largestModel picks
                           // by size and could otherwise choose an old one over the new result.
                           step(ProcessingStep::Mapping);
                           emptyDirectory(models);
                       },
                       [request] { return mappingSteps(request, sectionOrNull(request.optionMap, u"mapper"_s)); },
                       {}});
    }
    // Undistortion and alignment run even when matching is skipped, and then rely on a model
    // already present in distorted/sparse. The Alignment step reported here also covers the next
    // stage, which reports none of its own.
    stages.append({u"📐 Step 4/6: Starting Image Undistortion..."_s, u"Image Undistortion"_s, {},
                   [step] { step(ProcessingStep::Alignment); },
                   [request] {
                       const Json options = sectionOrNull(request.optionMap, u"image_undistorter"_s);
                       return QList<PipelineStep>{undistorterStep(options, request.workspace)};
                   },
                   {}});
    // Any aligner value other than "gps" selects the orientation aligner.
    const bool gps = request.aligner == u"gps"_s;
    const QString alignerLabel = gps ? u"GPS Alignment"_s : u"Model Orientation Alignment"_s;
    stages.append({u"🧭 Step 5/6: Starting "_s + alignerLabel + u"..."_s, alignerLabel, {}, {},
                   [request, gps] {
                       const Json options = sectionOrNull(
                           request.optionMap, gps ? u"model_aligner"_s : u"model_orientation_aligner"_s);
                       // The cleanup that goes with this stage must follow the aligner, which
                       // reads its input model directly from sparse. Afterwards just the aligned
                       // model in sparse/0 is kept.
                       return QList<PipelineStep>{alignerStep(request, gps, options)};
                   },
                   [w] { emptyDirectory(w + u"/sparse"_s, {u"0"_s}); }});
    const JobOutcome aligned = co_await runStages(stages, log);
    if (!aligned)
        co_return aligned;

    log(u"📄 Step 6/6: Converting images.bin to camera_poses.json..."_s);
    // A failed conversion is a warning and not an error, since the aligned model has already been
    // produced by then.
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
    co_return JobOutcome::success();
}

// Plans either one run over the whole input folder or one run per camera group. All runs write to
// the same database, so they share one output check.
QList<PipelineStep> ColmapPreprocessingService::extractionSteps(const ColmapPreprocessingRequest &request,
                                                                const Json &options)
{
    const QString w = request.workspace;
    const QString input = w + u"/input"_s;
    const QString database = w + u"/distorted/database.db"_s;
    const auto groups =
        ImageListing::extractionGroups(request.defaultCameraModel, request.frames, input, request.cameraModelsBySource);
    const OutputCheck databaseWritten = [database] {
        return QFileInfo::exists(database) ? QString() : u"database "_s + database;
    };

    // The single run reads the entire folder without a list, which fits only if one camera model
    // covers it and request.frames is unset. With frames set, even a single group goes through a
    // list file. No groups at all means the default camera model.
    if (groups.size() <= 1 && !request.frames) {
        const QString model = groups.empty() ? request.defaultCameraModel : groups.front().model;
        const QStringList arguments =
            ColmapPipelineArgs::featureExtractor(model, database, {}, input, options, request.useGpu);
        return {colmapStep(u"Feature Extraction ("_s + model + u")"_s, arguments, databaseWritten)};
    }

    // One run per camera group, each reading its own image list.
    const QString listFolder = w + u"/distorted/image_lists"_s;
    QDir().mkpath(listFolder);
    QList<PipelineStep> steps;
    for (const ExtractionGroup &group : groups) {
        // Serves as both list file name and label: model PINHOLE with size text 4000x3000 gives
        // "PINHOLE_4000x3000", and without a size just "PINHOLE".
        const QString name = group.size ? group.model + u"_"_s + *group.size : group.model;
        QByteArray listText;
        QStringList folders;
        for (const QString &image : group.images) {
            // One UTF-8 name per line, relative to the input folder that is passed as the image
            // path.
            listText += image.toUtf8() + '\n';
            // Takes the first part of the path, so "cam1/0001.jpg" gives "cam1". The folders
            // appear only in the label and the note, not in the arguments.
            const QString folder = image.section(u'/', 0, 0);
            if (!folders.contains(folder))
                folders << folder;
        }
        const QString listPath = listFolder + u"/"_s + name + u".txt"_s;
        const QString note = group.size ? u"ℹ️ "_s + folders.join(u", "_s) + u": "_s
                                              + QString::number(group.images.size()) + u" images are "_s
                                              + *group.size + u" — extracting them with their own camera"_s
                                        : QString();
        const QStringList arguments =
            ColmapPipelineArgs::featureExtractor(group.model, database, listPath, input, options, request.useGpu);
        PipelineStep step =
            colmapStep(u"Feature Extraction ("_s + name + u": "_s + folders.join(u", "_s) + u")"_s, arguments,
                       databaseWritten);
        // The list is written when the step starts, from text captured by value. A returned text
        // is the reason the step cannot run; an empty one lets it go ahead.
        step.prepare = [listPath, listText, note](PipelineStep &, const LineSink &log) -> QString {
            QFile listFile(listPath);
            // Comparing the byte count also catches a partial write, which would otherwise leave
            // images out of the extraction unnoticed.
            if (!listFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || listFile.write(listText) != listText.size())
                return u"Could not write the image list "_s + listPath;
            // Closing flushes the buffered text, so COLMAP finds the complete list when it opens
            // the file.
            listFile.close();
            if (!note.isEmpty())
                log(note);
            return {};
        };
        steps.append(step);
    }
    return steps;
}

PipelineStep ColmapPreprocessingService::matcherStep(const ColmapPreprocessingRequest &request, const Json &options,
                                                     bool vocabularyTree)
{
    const QString database = request.workspace + u"/distorted/database.db"_s;
    const QString kind = request.matcherKind;
    const QString label = u"Feature Matching ("_s + kind + u")"_s;
    PipelineStep step = colmapStep(
        label, ColmapPipelineArgs::matcher(database, /*loopDetection=*/vocabularyTree, kind, options, request.useGpu));
    // A second run is attached only if the first one really asks for loop detection; otherwise a
    // tree download cannot be what failed.
    if (vocabularyTree && ColmapPipelineArgs::usesLoopDetection(kind, options)) {
        // The second run fires just for a failed download. Passing false pins the option to "0"
        // even over a user value of "1", so it doesn't need the tree again.
        step.rerun = StepRerun{
            [](const StepRun &failed) { return isVocabTreeDownloadFailure(failed.output); },
            loopDetectionWarning(), label + u" without loop detection"_s,
            ColmapPipelineArgs::matcher(database, /*loopDetection=*/false, kind, options, request.useGpu), {}};
    }
    return step;
}

// Gives one step for the ordinary mapper and two for the global one. Either way the models land in
// distorted/sparse, where undistortion looks for them.
QList<PipelineStep> ColmapPreprocessingService::mappingSteps(const ColmapPreprocessingRequest &request,
                                                             const Json &options)
{
    const QString w = request.workspace;
    const QString database = w + u"/distorted/database.db"_s;
    const QString input = w + u"/input"_s;
    const QString models = w + u"/distorted/sparse"_s;
    if (!request.globalMapper)
        return {colmapStep(u"Mapper"_s, ColmapPipelineArgs::mapper(database, input, options, models), modelCheck(models))};

    // The arguments stay empty until the step starts, because converting the mapper options may
    // drop some, and the log that should name them is handed over only then.
    PipelineStep global = colmapStep(u"Global Mapper"_s, {}, modelCheck(models));
    global.prepare = [options, database, input, models](PipelineStep &self, const LineSink &log) -> QString {
        QStringList dropped;
        const Json converted = ColmapAlignOptions::toGlobalMapperOptions(options, &dropped);
        if (!dropped.isEmpty())
            log(u"ℹ️ Not used by the global mapper: "_s + dropped.join(u", "_s));
        self.arguments = ColmapPipelineArgs::globalMapper(database, input, converted, models);
        return {};
    };
    // The calibrator goes first: its one argument is the database, so its results reach the global
    // mapper through that file.
    return {colmapStep(u"View Graph Calibrator"_s, ColmapPipelineArgs::viewGraphCalibrator(database)), global};
}

// Empty paths fall back to the workspace: images from input, output into the workspace itself. The
// source model comes from the workspace's distorted/sparse in both cases.
PipelineStep ColmapPreprocessingService::undistorterStep(const Json &options, const QString &workspace,
                                                         const QString &imagePath, const QString &outputPath)
{
    const QString models = workspace + u"/distorted/sparse"_s;
    const QString images = imagePath.isEmpty() ? workspace + u"/input"_s : imagePath;
    const QString output = outputPath.isEmpty() ? workspace : outputPath;
    const OutputCheck check = [output] {
        // Success needs both model files and the images folder; the first one missing is what gets
        // reported.
        const QString missing = missingFiles(output + u"/sparse"_s, {u"cameras.bin"_s, u"images.bin"_s});
        if (!missing.isEmpty())
            return missing;
        return QFileInfo(output + u"/images"_s).isDir() ? QString() : QDir::cleanPath(output + u"/images"_s);
    };
    PipelineStep step = colmapStep(u"Image Undistortion"_s, {}, check);
    // Retries only after a crash exit code, as an ordinary error would be likely to repeat with
    // the same arguments. The argument list is still empty here and is filled in by prepare.
    step.rerun = StepRerun{[](const StepRun &failed) { return isCrashCode(failed.exitCode); },
                           u"⚠️ COLMAP crashed during undistortion. Retrying once..."_s,
                           u"Image Undistortion (retry)"_s, {}, {}};
    // The model is chosen when the step starts: mapping has only then left its models.
    step.prepare = [models, images, output, options](PipelineStep &self, const LineSink &log) -> QString {
        const QString model = largestModel(models);
        if (model.isEmpty())
            return u"No reconstruction found in distorted/sparse"_s;
        log(u"🎯 Using the largest model: distorted/sparse/"_s + model);
        // Writes through self, not through the local step, which has been returned by value and is
        // gone by the time this runs.
        self.arguments = ColmapPipelineArgs::imageUndistorter(images, models + u"/"_s + model, options, output);
        // The retry has its own argument list, so it needs the same copy; without it the second
        // attempt would start with no command.
        self.rerun->arguments = self.arguments;
        return {};
    };
    return step;
}

// Runs undistortion alone, outside the stage table, but with the same step and therefore the same
// model choice, output check and crash retry.
QCoro::Task<JobOutcome> ColmapPreprocessingService::undistortImages(Json options, QString imageFolder, LineSink log,
                                                                    QString outputFolder, QString workspace)
{
    resetCancelState();
    const PipelineStep step = undistorterStep(options, workspace, imageFolder, outputFolder);
    const StepRun run = co_await runStep(step, log);
    if (run.ok)
        co_return JobOutcome::success();
    // The title tells a stop from a failure, while the step's own reason is passed on as the
    // detail.
    co_return JobOutcome::failure(_cancelled ? u"Image Undistortion cancelled"_s : u"Image Undistortion failed"_s,
                                  run.failure);
}

// Both aligners read the undistorted model in sparse and write to sparse/0. The GPS one also needs
// the database, the orientation one the undistorted images.
PipelineStep ColmapPreprocessingService::alignerStep(const ColmapPreprocessingRequest &request, bool gps,
                                                     const Json &options)
{
    const QString w = request.workspace;
    const QString sparse = w + u"/sparse"_s;
    const QString target = sparse + u"/0"_s;
    const OutputCheck check = [target] { return missingFiles(target, {u"cameras.bin"_s, u"images.bin"_s}); };
    const QStringList arguments = gps
        ? ColmapPipelineArgs::modelAligner(w + u"/distorted/database.db"_s, sparse, options, target)
        : ColmapPipelineArgs::modelOrientationAligner(w + u"/images"_s, sparse, options, target);
    PipelineStep step = colmapStep(gps ? u"Model Aligner (GPS)"_s : u"Model Orientation Aligner"_s, arguments, check);
    step.prepare = [target](PipelineStep &, const LineSink &) -> QString {
        // The output folder is made just before the command starts, so it exists when the aligner
        // writes its model.
        QDir().mkpath(target);
        return {};
    };
    return step;
}

// Makes copies at half, quarter and eighth size in images_2, images_4 and images_8. A file that
// fails is logged and the loop goes on; a stop returns early, and the caller has to test the
// cancel flag to notice it.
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
        // Floating-point division and one decimal keep the last factor exact: 100.0 / 8 gives
        // "12.5%", where integer division would give 12.
        const QString percent = QString::number(100.0 / factor, 'f', 1) + u"%"_s;
        for (const QString &file : files) {
            if (_cancelled)
                co_return;
            const QString copy = target + u"/"_s + file;
            // QFile::copy refuses to overwrite, so a copy from an earlier run has to be removed
            // first.
            QFile::remove(copy);
            bool ok = QFile::copy(images + u"/"_s + file, copy);
            if (ok) {
                // Mogrify edits a file in place, which is why it gets the copy and the full-size
                // image stays as it was.
                const QStringList arguments{u"mogrify"_s, u"-resize"_s, percent, copy};
                const auto result = co_await runTracked(magick, arguments, quiet, none, none);
                ok = result.success();
            }
            // A command ended by a stop is not reported as a resize failure.
            if (!ok && !_cancelled)
                log(u"⚠️ Resize to "_s + QString::number(factor) + u"x failed for "_s + file);
        }
        // Catches a stop during the last file, after which the inner loop makes no further test;
        // the success line below would otherwise still be logged.
        if (_cancelled)
            co_return;
        log(u"✅ Resized images to "_s + QString::number(factor) + u"x (images_"_s + QString::number(factor) + u")"_s);
    }
}

} // namespace zorv
