/*
 * Keeps the selected video with its size and extraction settings, runs ffmpeg to turn it into
 * frames, and judges from media tags whether a video is a 360 one. extractVideo leads to one of
 * two paths: a single ffmpeg run into one folder, or one run per camera view, each into its own
 * folder. Both go through runFfmpeg, which records the running process so that requestCancel can
 * kill it. The controller may be destroyed while a coroutine waits, so those that go on to use
 * members hold a QPointer and test it first.
 */
#include "inputs/video_controller.h"

#include "core/translations.h"
#include "inputs/image_controller.h"
#include "inputs/image_listing.h"
#include "inputs/image_metadata_text.h"
#include "system/ffmpeg_image_files.h"
#include "inputs/panorama_rig_views.h"
#include "system/process_killer.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>

namespace zorv {

namespace {

// An unknown ratio becomes an invalid QVariant, which QML reads as undefined, and not a 0 that
// would look like a measured value.
QVariant ratioVariant(const std::optional<double> &ratio)
{
    return ratio ? QVariant(*ratio) : QVariant();
}

// The first of `keys` read as a whole number (a numeric text counts); 0 when none or not one.
int firstWholeNumber(const Json &tags, std::initializer_list<const char *> keys)
{
    // Only a missing or null key moves the search on; the first key with a value decides. "1920"
    // there gives 1920, and "n/a" gives 0 even if a later key holds a number.
    for (const char *key : keys) {
        const auto it = tags.find(key);
        if (it == tags.end() || it->is_null())
            continue;
        if (it->is_number())
            return jsonToInt(*it).value_or(0);
        if (it->is_string()) {
            bool ok = false;
            const int value = toQt(it->get<std::string>()).trimmed().toInt(&ok);
            return ok ? value : 0;
        }
        return 0;
    }
    return 0;
}

} // namespace

QVariantMap Video360Check::toVariantMap() const
{
    return {{QStringLiteral("is360"), is360},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("aspectRatio"), ratioVariant(aspectRatio)}};
}

QVariantMap Non360Video::toVariantMap() const
{
    return {{QStringLiteral("file"), file},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("aspectRatio"), ratioVariant(aspectRatio)}};
}

VideoController::VideoController(CommandService &commands, QObject *parent)
    : VideoController(commands, Dependencies{}, parent)
{
}

VideoController::VideoController(CommandService &commands, Dependencies dependencies, QObject *parent)
    : QObject(parent),
      _commands(commands),
      _project(std::move(dependencies.project)),
      _tags(std::move(dependencies.tags)),
      _analytics(std::move(dependencies.analytics)),
      _extractionJob(new JobState(this))
{
    // A caller that passes no tag reader gets the ExifTool one, so the methods below use _tags
    // without a null check.
    if (!_tags)
        _tags = ExiftoolMediaTags::make(commands);
}

// Setting the same file again emits nothing, which is why selectVideo goes through an empty
// selection first.
void VideoController::setSelectedVideo(std::optional<QString> file)
{
    if (_selectedVideo == file)
        return;
    _selectedVideo = std::move(file);
    emit selectedVideoChanged();
}

void VideoController::setVideoSize(int width, int height)
{
    if (_videoWidth == width && _videoHeight == height)
        return;
    _videoWidth = width;
    _videoHeight = height;
    emit videoSizeChanged();
}

void VideoController::initializeVideoFiles(const QStringList &files)
{
    if (_videoFiles == files)
        return;
    _videoFiles = files;
    emit videoFilesChanged();
}

void VideoController::clearSelectedVideo()
{
    setSelectedVideo(std::nullopt);
}

void VideoController::reset()
{
    // A selectVideo still waiting for its tags finds its number outdated and stops, so it cannot
    // bring its video back after the reset.
    ++_selectGeneration;
    initializeVideoFiles({});
    setSelectedVideo(std::nullopt);
    setVideoSize(kDefaultWidth, kDefaultHeight);
    setFramesPerSecond(1);
    setResolutionPercent(100.0);
    setProgressText(QString());
    clearCancel();
}

void VideoController::setFramesPerSecond(int fps)
{
    fps = std::max(1, fps);
    if (_framesPerSecond == fps)
        return;
    _framesPerSecond = fps;
    emit extractionSettingsChanged();
}

void VideoController::setResolutionPercent(double percent)
{
    // Clamping first keeps the new value away from 0, where the relative comparison of
    // qFuzzyCompare does not work.
    percent = std::clamp(percent, 1.0, 100.0);
    if (qFuzzyCompare(_resolutionPercent, percent))
        return;
    _resolutionPercent = percent;
    emit extractionSettingsChanged();
}

void VideoController::setProgressText(const QString &text)
{
    if (_progressText == text)
        return;
    _progressText = text;
    emit progressTextChanged();
}

void VideoController::finishExtraction(const FrameExtraction &outcome)
{
    // The order of the tests matters: a cancelled outcome carries an error text as well, so it
    // must be caught before the failure branch or the user would be shown a failed extraction.
    if (outcome.ok)
        _extractionJob->finish(JobOutcome::success());
    else if (outcome.cancelled)
        _extractionJob->finish(JobOutcome{});
    else
        _extractionJob->finish(JobOutcome::failure(t(QStringLiteral("video_extraction_failed"),
                                                     {{QStringLiteral("error"), outcome.error}}),
                                                   outcome.error));
}

// The extraction methods read this flag but do not clear it. It has to be cleared before the next
// run, or that run ends as cancelled.
void VideoController::clearCancel()
{
    if (!_cancelRequested)
        return;
    _cancelRequested = false;
    emit cancelRequestedChanged();
}

void VideoController::requestCancel()
{
    // The flag is set before the process is killed, so that an extraction waking up from the dead
    // ffmpeg sees a cancel and not an ffmpeg error. With no process running, the flag alone is
    // left for the extraction to find at its next test.
    if (!_cancelRequested) {
        _cancelRequested = true;
        emit cancelRequestedChanged();
    }
    if (_running)
        (void)ProcessKiller::killTree(_running);
}

int VideoController::sourceNumberOfFolder(const QString &folder)
{
    static const QRegularExpression trailing(QStringLiteral("input(\\d+)$"));
    // cleanPath drops a trailing slash, which would otherwise keep the pattern from matching at
    // the end. "work/input3/" gives 3; "work/input" has no digits and gives 1, as does a number
    // too large for an int.
    QString path = QDir::cleanPath(folder);
    const QRegularExpressionMatch match = trailing.match(path);
    if (!match.hasMatch())
        return 1;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    return ok ? number : 1;
}

int VideoController::highestPanoFrame(const QString &folder)
{
    // The pattern is searched for anywhere before the end of the name, so "cam0_pano_00012.jpg"
    // matches from "pano" on and gives 12. A missing or empty folder leaves the result at 0, and
    // the numbering then starts at 1.
    static const QRegularExpression numbered(QStringLiteral("(?:pano|cam)\\d*_(\\d+)\\.[^.]+$"));
    int highest = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files);
    for (const QString &name : names) {
        if (!ImageListing::isImageFile(name))
            continue;
        const QRegularExpressionMatch match = numbered.match(name);
        if (match.hasMatch())
            highest = std::max(highest, match.captured(1).toInt());
    }
    return highest;
}

QString VideoController::panoViewFilter(int fps, int yaw, int pitch)
{
    // ffmpeg applies the filters from left to right: with fps in front, only the frames that are
    // kept go through the costly projection.
    return QStringLiteral("fps=%1,").arg(fps) + PanoramaRigViews::v360Filter({0, yaw, pitch}, 2048);
}

namespace {

void say(const LineSink &log, const QString &line)
{
    if (log)
        log(line);
}

// The files of `folder` that were not in `before`, by path.
QStringList newFiles(const QString &folder, const QStringList &before)
{
    QStringList found;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!before.contains(entry.absoluteFilePath()))
            found.append(entry.absoluteFilePath());
    }
    return found;
}

// Gives paths in the same absolute form as newFiles, which compares them as text. The snapshot has
// to be taken before ffmpeg starts, and a folder that does not exist gives an empty list.
QStringList filesOf(const QString &folder)
{
    QStringList paths;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &entry : entries)
        paths.append(entry.absoluteFilePath());
    return paths;
}

void removeAll(const QStringList &files)
{
    for (const QString &file : files)
        QFile::remove(file);
}

// The last few lines ffmpeg wrote, which name the reason of a failure.
QString tailOf(const CommandResult &result)
{
    // Standard error comes first and standard output after it, and the last two non-empty lines of
    // the joined text are kept: "a", "b", "c" becomes "b / c". The cut at 300 characters keeps the
    // message short enough to show.
    QStringList lines = (result.stderrText + result.stdoutText).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    while (lines.size() > 2)
        lines.removeFirst();
    return lines.join(QStringLiteral(" / ")).trimmed().left(300);
}

} // namespace

QCoro::Task<CommandResult> VideoController::runFfmpeg(QStringList arguments, LineSink log)
{
    QPointer<VideoController> self(this);
    const LineSink output = [log](const QString &line) { say(log, line); };
    // Hands the process to requestCancel through _running. The sink can be called after the
    // controller is gone, so it tests the pointer itself.
    const ProcessSink keep = [self](QProcess *process) {
        if (self)
            self->_running = process;
    };
    const QString program = QStringLiteral("ffmpeg");
    // The runner outlives the controller, which may go while ffmpeg runs.
    CommandService &commands = _commands;
    CommandResult result = co_await commands.runCommandWithRealtimeOutput(program, arguments, output, keep);
    // Cleared as soon as the run is over, so that a later requestCancel does not reach for a
    // finished process.
    if (self)
        self->_running = nullptr;
    co_return result;
}

QCoro::Task<FrameExtraction> VideoController::extractFrames(LineSink log, QString outputFolder)
{
    // This wrapper is no coroutine: it moves its arguments into the parameters of extractFlat,
    // which keeps them for as long as the run lasts, so the task can be returned without being
    // awaited here.
    return extractFlat(std::move(log), std::move(outputFolder), /*scaled=*/true, QStringLiteral("extract_frames"),
                       QStringLiteral("📸 Extracting frames..."), QStringLiteral("✅ Frame extraction completed!"));
}

QCoro::Task<FrameExtraction> VideoController::extractVideo(VideoExtractionKind kind, const QString &name, LineSink log,
                                                           QString outputFolder)
{
    // Borrows `log` by reference, so each message has to be written before `log` is moved into the
    // extraction call.
    const auto say = [&log](const QString &line) {
        if (log)
            log(line);
    };
    const QString rate = QString::number(_framesPerSecond);
    switch (kind) {
    case VideoExtractionKind::Rig360:
        say(QStringLiteral("🎬 360 Panorama Video frame extraction in progress: ") + name);
        say(QStringLiteral("📊 초당 프레임: ") + rate);
        return extract360PanoramaFrames(_framesPerSecond, std::move(log), std::move(outputFolder));
    case VideoExtractionKind::Equirect360:
        say(QStringLiteral("🎬 360 v2 equirect frame extraction in progress: ") + name);
        say(QStringLiteral("📊 초당 프레임: ") + rate + QStringLiteral(" (원본 해상도 유지)"));
        return extract360EquirectFrames(std::move(log), std::move(outputFolder));
    case VideoExtractionKind::Frames:
        break;
    }
    say(QStringLiteral("🎬 비디오 프레임 추출 중: ") + name);
    // The percentage is rounded for the log line only; extractFlat scales with the exact value.
    say(QStringLiteral("📊 초당 프레임: ") + rate + QStringLiteral(", 해상도: ")
        + QString::number(qRound(_resolutionPercent)) + QStringLiteral("%"));
    return extractFrames(std::move(log), std::move(outputFolder));
}

QCoro::Task<FrameExtraction> VideoController::extract360EquirectFrames(LineSink log, QString outputFolder)
{
    return extractFlat(std::move(log), std::move(outputFolder), /*scaled=*/false,
                       QStringLiteral("extract_360_equirect_frames"),
                       QStringLiteral("📸 Extracting equirect frames (original resolution)..."),
                       QStringLiteral("✅ Equirect frame extraction completed!"));
}

// One ffmpeg run that writes every frame into `outputFolder`, at the chosen percentage when
// `scaled` is set and at the video's own size otherwise. Failures before begin() leave the job
// state untouched and reach the caller only through the outcome; from there on, finishExtraction
// closes the job unless the controller is gone. Frames are kept only if the whole run succeeds.
QCoro::Task<FrameExtraction> VideoController::extractFlat(LineSink log, QString outputFolder, bool scaled,
                                                          QString event, QString startText, QString doneText)
{
    FrameExtraction outcome;
    if (!_selectedVideo) {
        outcome.error = QStringLiteral("no video is selected");
        co_return outcome;
    }
    QPointer<VideoController> self(this);
    _analytics.ga(event);
    _analytics.amplitude(event);
    // A local copy of the path: selecting another video during the waits below does not change
    // what this run reads.
    const QString video = QFileInfo(*_selectedVideo).absoluteFilePath();
    if (!QFileInfo(outputFolder).isDir()) {
        if (!QDir().mkpath(outputFolder)) {
            say(log, QStringLiteral("❌ Failed to create directory: ") + outputFolder);
            outcome.error = QStringLiteral("could not create %1").arg(outputFolder);
            co_return outcome;
        }
        say(log, QStringLiteral("📁 Created output directory: ") + outputFolder);
    }
    // The scale filter is computed from the stored size, so the size is read again for this very
    // file before the filter is built.
    co_await updateVideoResolution(video);
    if (!self) {
        outcome.error = QStringLiteral("the work screen closed");
        co_return outcome;
    }
    _extractionJob->begin();
    _extractionJob->setProgress(-1);  // ffmpeg's own progress is not read
    setProgressText(t(QStringLiteral("video_extracting_frames")));

    QString filter = QStringLiteral("fps=") + QString::number(_framesPerSecond);
    if (scaled) {
        // The fraction is cut off, not rounded: 1920 x 1080 at 33 percent gives 633.6 x 356.4 and
        // so scale=633:356.
        const int width = int(_resolutionPercent / 100.0 * _videoWidth);
        const int height = int(_resolutionPercent / 100.0 * _videoHeight);
        filter += QStringLiteral(",scale=%1:%2").arg(width).arg(height);
    }
    // The number of the input folder becomes part of the frame names: for "input2" they run
    // frame_2_00001.jpg, frame_2_00002.jpg and so on.
    const QString pattern = ffmpegImageSequence(QDir(outputFolder).absolutePath() + QStringLiteral("/frame_")
                                                    + QString::number(sourceNumberOfFolder(outputFolder)),
                                                QStringLiteral("_%05d.jpg"));
    // Files already in the folder are left out of outcome.frames, so the cleanup after a failed
    // run deletes only what appeared during it.
    const QStringList before = filesOf(outputFolder);
    // -nostdin: an existing frame must never leave ffmpeg waiting on an overwrite question.
    const QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-n"),
                                QStringLiteral("-i"),       video,                          QStringLiteral("-vf"),
                                filter,                     QStringLiteral("-q:v"),         QStringLiteral("2"),
                                pattern};
    say(log, startText);
    const CommandResult result = co_await runFfmpeg(arguments, log);
    if (!self) {
        outcome.error = QStringLiteral("the work screen closed");
        co_return outcome;
    }
    outcome.frames = newFiles(outputFolder, before);
    // Tested before the exit code, because a killed ffmpeg also ends without success. A cancel
    // wins even if ffmpeg had just finished, and its frames are deleted below.
    if (_cancelRequested) {
        outcome.cancelled = true;
        outcome.error = QStringLiteral("cancelled");
        setProgressText(t(QStringLiteral("video_extraction_cancelled")));
    } else if (!result.success()) {
        // Exit code -1 with an error text and no frames is reported by that text alone; other
        // failures name the exit code and the end of ffmpeg's output.
        outcome.error = result.exitCode == -1 && !result.stderrText.isEmpty() && outcome.frames.isEmpty()
                            ? result.stderrText
                            : QStringLiteral("ffmpeg exit code %1: %2").arg(result.exitCode).arg(tailOf(result));
        say(log, QStringLiteral("❌ FFmpeg execution failed (exit code: %1)").arg(result.exitCode));
    } else if (outcome.frames.isEmpty()) {
        // A normal exit is not enough: a run that leaves no new file has nothing for the caller to
        // use and counts as a failure.
        outcome.error = QStringLiteral("ffmpeg wrote no frames");
        say(log, QStringLiteral("❌ ") + outcome.error);
    } else {
        outcome.ok = true;
        say(log, doneText);
        setProgressText(t(QStringLiteral("video_extraction_completed")));
    }
    if (!outcome.ok) {
        removeAll(outcome.frames);
        outcome.frames.clear();
    }
    finishExtraction(outcome);
    co_return outcome;
}

// Runs ffmpeg over the whole video once per view, writing view N into "pano_cameraN" under
// `outputFolder`. Unlike extractFlat, it tolerates single views that fail and goes on with the
// next. The views run one after the other, so at most one ffmpeg of this extraction is alive for
// requestCancel to kill.
QCoro::Task<FrameExtraction> VideoController::extract360PanoramaFrames(int fps, LineSink log, QString outputFolder)
{
    FrameExtraction outcome;
    if (!_selectedVideo) {
        outcome.error = QStringLiteral("no video is selected");
        co_return outcome;
    }
    QPointer<VideoController> self(this);
    _analytics.ga(QStringLiteral("extract_360_frames"));
    _analytics.amplitude(QStringLiteral("extract_360_frames"));
    _extractionJob->begin();
    setProgressText(t(QStringLiteral("video_360_extraction_starting")));
    const QString video = QFileInfo(*_selectedVideo).absoluteFilePath();
    const QDir root(outputFolder);
    // The number is taken from camera 0 once and shared by all views, so frames with the same
    // number show the same moment from different directions. If camera 0 ends at 40, each view of
    // this run starts at 41.
    const int first = highestPanoFrame(root.filePath(QStringLiteral("pano_camera0"))) + 1;
    QStringList madeFolders;
    QString firstFailure;  // of a view whose run failed; the other views still run
    for (const PanoramaRigViews::View &view : PanoramaRigViews::kViews) {
        if (!self)
            co_return outcome;
        if (_cancelRequested) {
            say(log, QStringLiteral("⚠️ 360 panorama extraction cancelled by user"));
            setProgressText(t(QStringLiteral("video_extraction_cancelled")));
            outcome.cancelled = true;
            // The error text, not the cancelled flag, leads to the cleanup after the loop, which
            // also deletes the frames of the views already done.
            outcome.error = QStringLiteral("cancelled");
            break;
        }
        const QString name = QStringLiteral("pano_camera") + QString::number(view.index);
        const QString folder = root.filePath(name);
        if (!QFileInfo(folder).isDir()) {
            if (!QDir().mkpath(folder)) {
                outcome.error = QStringLiteral("could not create %1").arg(folder);
                break;
            }
            madeFolders.append(folder);
        }
        // Counts the views finished so far: with eight views, the one with index 2 starts at 0.25.
        _extractionJob->setProgress(double(view.index) / double(std::size(PanoramaRigViews::kViews)));
        setProgressText(t(QStringLiteral("video_360_extracting_direction"),
                          {{QStringLiteral("current"), view.index + 1},
                           {QStringLiteral("direction"),
                            t(QStringLiteral("360_camera_direction_") + QString::number(view.index))}}));
        const QStringList before = filesOf(folder);
        const QStringList arguments{QStringLiteral("-nostdin"),
                                    QStringLiteral("-hide_banner"),
                                    QStringLiteral("-y"),
                                    QStringLiteral("-i"),
                                    video,
                                    QStringLiteral("-vf"),
                                    panoViewFilter(fps, view.yaw, view.pitch),
                                    QStringLiteral("-start_number"),
                                    QString::number(first),
                                    QStringLiteral("-q:v"),
                                    QStringLiteral("2"),
                                    ffmpegImageSequence(QDir(folder).absoluteFilePath(QStringLiteral("cam%1_pano_").arg(view.index)),
                                                        QStringLiteral("%05d.jpg"))};
        const CommandResult result = co_await runFfmpeg(arguments, log);
        if (!self)
            co_return outcome;
        const QStringList written = newFiles(folder, before);
        // Added before the tests below, so that the partial frames of a stopped or failed view are
        // also on the list if the cleanup runs.
        outcome.frames += written;
        if (_cancelRequested)
            continue;  // reported at the top of the loop
        if (!result.success() || written.isEmpty()) {
            say(log, QStringLiteral("❌ FFmpeg execution failed for camera %1 (exit code: %2)")
                         .arg(view.index)
                         .arg(result.exitCode));
            // Only the first failure is kept for the message; each one is written to the log
            // above.
            if (firstFailure.isEmpty()) {
                firstFailure = QStringLiteral("ffmpeg exit code %1 for view %2: %3")
                                   .arg(result.exitCode)
                                   .arg(view.index)
                                   .arg(tailOf(result));
            }
        }
    }
    // Frames of the views that ran stay usable: only a run in which no view wrote a frame fails.
    if (outcome.error.isEmpty() && outcome.frames.isEmpty() && !firstFailure.isEmpty())
        outcome.error = firstFailure;
    // An error is set by now if a cancel was seen at the top of the loop, a folder could not be
    // made, or no view wrote a frame. A view that merely failed beside others that worked does not
    // count.
    if (outcome.error.isEmpty()) {
        outcome.ok = true;
        say(log, QStringLiteral("✅ 360 panorama video frame extraction completed (8 camera views)"));
        setProgressText(t(QStringLiteral("video_360_extraction_completed")));
    } else {
        removeAll(outcome.frames);
        outcome.frames.clear();
        // Only folders made by this run are candidates, and the frames must be gone first, since
        // rmdir refuses a folder with files in it.
        for (const QString &folder : std::as_const(madeFolders))
            QDir().rmdir(folder);  // only when empty
    }
    finishExtraction(outcome);
    co_return outcome;
}

QCoro::Task<bool> VideoController::selectVideo(QString file)
{
    _analytics.ga(QStringLiteral("select_video"));
    _analytics.amplitude(QStringLiteral("select_video"));
    // Each call takes its own number, and the latest one wins. If A takes 1 and B then takes 2, A
    // finds 1 != 2 when its tags arrive and stops without touching the selection, however late its
    // reader answers.
    const quint64 generation = ++_selectGeneration;
    QPointer<VideoController> self(this);

    // The local shared pointer keeps the reader alive during the wait even if the controller is
    // destroyed.
    const std::shared_ptr<MediaTags> reader = _tags;
    const std::optional<VideoResolution> size = co_await reader->videoResolution(file);
    if (!self || generation != _selectGeneration)
        co_return true;

    // None first, then the file after one turn of the event loop, so that the screens see a change
    // also when the same video is selected again.
    setSelectedVideo(std::nullopt);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The turn of the event loop lets other calls in, so a newer selection or a reset may have
    // happened since the first test.
    if (!self || generation != _selectGeneration)
        co_return true;
    setSelectedVideo(file);
    // A missing or zero size falls back to the defaults, so the size of the previously selected
    // video does not stay behind.
    if (size && size->videoWidth > 0 && size->videoHeight > 0)
        setVideoSize(size->videoWidth, size->videoHeight);
    else
        setVideoSize(kDefaultWidth, kDefaultHeight);
    if (_project)
        _project->clearResultSelection();
    co_return true;
}

QCoro::QmlTask VideoController::selectVideoQml(const QString &file)
{
    return selectVideo(file);
}

// Changes only the size and leaves the selection alone, so extractFlat can call it in the middle
// of its work. An unreadable size is replaced by the defaults and not reported.
QCoro::Task<> VideoController::updateVideoResolution(QString file)
{
    QPointer<VideoController> self(this);
    const std::shared_ptr<MediaTags> reader = _tags;
    const std::optional<VideoResolution> size = co_await reader->videoResolution(file);
    if (!self)
        co_return;
    if (size && size->videoWidth > 0 && size->videoHeight > 0)
        setVideoSize(size->videoWidth, size->videoHeight);
    else
        setVideoSize(kDefaultWidth, kDefaultHeight);
}

// Accepts a number or a numeric text, so 90 and "90" give the same result. A missing tag, another
// type or a text that is no whole number counts as 0, no rotation.
int VideoController::getRotation(const Json &tags)
{
    if (!tags.is_object())
        return 0;
    const auto it = tags.find("Composite:Rotation");
    if (it == tags.end())
        return 0;
    if (it->is_number())
        return jsonToInt(*it).value_or(0);
    if (it->is_string()) {
        bool ok = false;
        const int value = toQt(it->get<std::string>()).trimmed().toInt(&ok);
        return ok ? value : 0;
    }
    return 0;
}

// Goes from the strongest sign to the weakest: a spherical tag, then the projection type, then the
// shape of the picture. The first match ends the check, so a tagged video counts as 360 whatever
// its ratio, and aspectRatio is filled in only when the decision falls to the shape.
Video360Check VideoController::judge360Video(const Json &tags)
{
    Video360Check check;
    if (!tags.is_object() || tags.empty()) {
        check.reason = QStringLiteral("no_metadata");
        return check;
    }
    const std::optional<QString> spherical = ImageMetadataText::findTagBySuffix(tags, QStringLiteral("Spherical"));
    // Other values of the tag are not taken as a no; the checks below still get their turn.
    if (spherical && (*spherical == u"true" || *spherical == u"1")) {
        check.is360 = true;
        check.reason = QStringLiteral("spherical_metadata");
        return check;
    }
    const std::optional<QString> projection = ImageMetadataText::findTagBySuffix(tags, QStringLiteral("ProjectionType"));
    if (projection && (*projection == u"equirectangular" || *projection == u"cylindrical")) {
        check.is360 = true;
        check.reason = QStringLiteral("projection_type");
        return check;
    }
    // Either track may be the one that carries the picture size, so both are asked before the
    // general file tag. Width and height are looked up separately.
    int width = firstWholeNumber(tags, {"QuickTime:Track1:ImageWidth", "QuickTime:Track2:ImageWidth", "File:ImageWidth"});
    int height =
        firstWholeNumber(tags, {"QuickTime:Track1:ImageHeight", "QuickTime:Track2:ImageHeight", "File:ImageHeight"});
    const int rotation = getRotation(tags);
    // The tags hold the stored size, and a quarter turn swaps the sides on screen: 3840 x 1920
    // turned by 90 is shown as 1920 x 3840, ratio 0.5, and is not judged as 2:1.
    if (rotation == 90 || rotation == 270)
        std::swap(width, height);
    if (width < 1 || height < 1) {
        check.reason = QStringLiteral("unknown");
        return check;
    }
    const double ratio = double(width) / double(height);
    check.aspectRatio = ratio;
    // A full equirectangular picture spans 360 by 180 degrees, hence 2:1, with a small margin on
    // both sides. 3840 x 1920 gives 2.0 and passes; 1920 x 1080 gives 1.78 and does not.
    if (ratio >= 1.9 && ratio <= 2.1) {
        check.is360 = true;
        check.reason = QStringLiteral("aspect_ratio_2_1");
    } else {
        check.reason = QStringLiteral("not_2_1_ratio");
    }
    return check;
}

QCoro::Task<Video360Check> VideoController::detect360Video(QString file)
{
    // An exception from the reader becomes a result with the reason "error", so one unreadable
    // file does not stop findNon360Videos. That file is then listed among the videos that are not
    // 360.
    try {
        const std::shared_ptr<MediaTags> reader = _tags;
        const Json tags = co_await reader->groupedTags(file);
        co_return judge360Video(tags);
    } catch (...) {
        Video360Check failed;
        failed.reason = QStringLiteral("error");
        co_return failed;
    }
}

QCoro::QmlTask VideoController::detect360VideoQml(const QString &file)
{
    // Pointer and path are parameters and not captures, because the lambda object is gone once
    // this function returns while the coroutine may still be waiting.
    return [](QPointer<VideoController> self, QString path) -> QCoro::Task<QVariant> {
        if (!self)
            co_return QVariant();
        const Video360Check check = co_await self->detect360Video(path);
        co_return QVariant(check.toVariantMap());
    }(this, file);
}

QCoro::Task<QList<Non360Video>> VideoController::findNon360Videos(QStringList files)
{
    QList<Non360Video> found;
    QPointer<VideoController> self(this);
    // The files are checked one at a time, so the result keeps the order of the input and a file
    // given twice is judged twice. If the controller goes away in between, the list found so far
    // is returned.
    for (const QString &file : std::as_const(files)) {
        if (!self)
            break;
        const Video360Check check = co_await detect360Video(file);
        if (!check.is360)
            found.append(Non360Video{file, check.reason, check.aspectRatio});
    }
    co_return found;
}

QCoro::QmlTask VideoController::findNon360VideosQml(const QStringList &files)
{
    return [](QPointer<VideoController> self, QStringList paths) -> QCoro::Task<QVariant> {
        if (!self)
            co_return QVariant();
        const QList<Non360Video> found = co_await self->findNon360Videos(paths);
        // QML gets a list of plain maps, with the keys set in Non360Video::toVariantMap, so the
        // struct need not be known to it.
        QVariantList list;
        for (const Non360Video &video : found)
            list.append(video.toVariantMap());
        co_return QVariant(list);
    }(this, files);
}

} // namespace zorv
