/*
 * Decides whether a newly opened project is a video sample without extracted frames and, if so,
 * leads the user to the extraction dialog. checkAndProcess runs the tests in order, from metadata
 * through existing images to the video file, and ends at the first that fails. It reaches the
 * studio only through the SampleVideoScreen interface, which StudioSampleVideoScreen implements
 * over weak pointers to the real widgets. Once a source has been made, a callback refreshes the
 * input panel.
 */
#include "workspace/sample_video_start.h"

#include "workspace/dropped_files_handler.h"
#include "workspace/input_source_widget.h"
#include "workspace/work_screen_controller.h"

#include "core/background_work.h"
#include "core/json.h"
#include "core/log_manager.h"
#include "core/translations.h"
#include "inputs/image_listing.h"
#include "inputs/video_controller.h"
#include "ui/dialog_util.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace zorv {

namespace {

// Searches all levels, hidden files included, and stops at the first hit. Names are lowered first,
// so "a/b/IMG.JPG" counts. A folder that doesn't exist yields no entries and so gives false.
bool imageBelow(const QString &folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString lower = it.fileName().toLower();
        for (const char *extension : {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp"}) {
            if (lower.endsWith(QLatin1String(extension)))
                return true;
        }
    }
    return false;
}

// `failure` is filled only when `readable` is false; the other two fields mean something only when
// it is true.
struct SampleMetadata {
    bool readable = false;
    QString failure;
    bool isSample = false;
    std::optional<QString> sourceType;
};

SampleMetadata readMetadata(const QString &file)
{
    SampleMetadata metadata;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        metadata.failure = in.errorString();
        return metadata;
    }
    // With exceptions off, broken JSON comes back as a discarded value, which isn't an object. It
    // therefore ends in the same failure below as a valid array or number.
    const Json json = Json::parse(in.readAll().toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        metadata.failure = QStringLiteral("the metadata file is not a JSON object");
        return metadata;
    }
    metadata.readable = true;
    const auto sample = json.find("isSampleProject");
    // A missing or wrongly typed field is not a failure, it just leaves the default: the string
    // "true" here still means no sample project. The end test must come first, because the
    // iterator can't be read otherwise.
    metadata.isSample = sample != json.end() && sample->is_boolean() && sample->get<bool>();
    const auto type = json.find("sourceType");
    if (type != json.end() && type->is_string())
        metadata.sourceType = toQt(type->get<std::string>());
    return metadata;
}

} // namespace

bool SampleVideoStart::hasInputImages(const QString &projectPath)
{
    const QString colmap = projectPath + QStringLiteral("/colmap/");
    return imageBelow(colmap + QStringLiteral("input")) || imageBelow(colmap + QStringLiteral("images"));
}

QString SampleVideoStart::firstVideo(const QString &folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // Only the part after the last dot counts, so "clip.final.MP4" becomes ".mp4". A name
        // without a suffix becomes "." and matches nothing.
        const QString suffix = QLatin1Char('.') + entry.suffix().toLower();
        for (const char *extension : {".mp4", ".mov", ".avi", ".mkv", ".m4v", ".webm"}) {
            if (suffix == QLatin1String(extension))
                return entry.absoluteFilePath();
        }
    }
    return {};
}

// Parameters are taken by value because the coroutine frame must own them across the waits.
// Holding `screen` as a shared pointer keeps that object alive to the end, even when the widgets
// behind it have gone.
QCoro::Task<> SampleVideoStart::checkAndProcess(QString projectPath, QPointer<VideoController> videos,
                                                std::shared_ptr<SampleVideoScreen> screen,
                                                std::chrono::milliseconds pause)
{
    const auto info = [&screen](const QString &line) { screen->info(line); };
    const auto error = [&screen](const QString &line) { screen->error(line); };
    const QString metadataFile = projectPath + QStringLiteral("/.project_metadata.json");
    if (!QFileInfo::exists(metadataFile)) {
        info(QStringLiteral("No metadata file found. Not a sample project."));
        co_return;
    }
    const SampleMetadata metadata = readMetadata(metadataFile);
    if (!metadata.readable) {
        error(QStringLiteral("Failed to process sample video project: ") + metadata.failure);
        error(QStringLiteral("Stack trace: (none)"));
        co_return;
    }
    info(QStringLiteral("Project metadata - isSample: %1, sourceType: %2")
             .arg(metadata.isSample ? QStringLiteral("true") : QStringLiteral("false"),
                  metadata.sourceType.value_or(QStringLiteral("null"))));
    // A missing source type also differs from "video", so such a project is skipped here.
    if (!metadata.isSample || metadata.sourceType != QStringLiteral("video")) {
        info(QStringLiteral("Not a video sample project. Skipping auto extraction."));
        co_return;
    }
    // Walking both folder trees can take a while, so it runs in the background and the coroutine
    // resumes with the answer.
    const QFuture<bool> looking = runInBackground(&SampleVideoStart::hasInputImages, projectPath);
    if (co_await looking) {
        info(QStringLiteral("Sample video already extracted. Skipping auto extraction."));
        co_return;
    }
    info(QStringLiteral("Video sample project detected. Starting auto extraction..."));
    const QString videosFolder = projectPath + QStringLiteral("/videos");
    if (!QFileInfo(videosFolder).isDir()) {
        error(QStringLiteral("Videos folder not found: ") + videosFolder);
        co_return;
    }
    const QString video = firstVideo(videosFolder);
    if (video.isEmpty()) {
        error(QStringLiteral("No video file found in ") + videosFolder);
        screen->showVideoNotFound();
        co_return;
    }
    info(QStringLiteral("Found video file: ") + video);
    if (!videos)
        co_return;
    co_await videos->selectVideo(video);
    co_await QCoro::sleepFor(pause);
    // Tested again after the two waits, since the controller may have gone or the work screen
    // closed in the meantime. The dialog must not open then.
    if (!videos || !screen->screenShown())
        co_return;

    // Captures `screen` by value, unlike the two log helpers above, so the callback stays valid
    // even if it is called after this coroutine has ended. The refresh task is dropped on purpose:
    // a QCoro task starts at once and runs on without being awaited.
    const SourceCreated created = [screen](QString name, int) {
        screen->info(QStringLiteral("Sample video extraction completed. Source ID: ") + name);
        if (!screen->imageSources().value(name).isEmpty())
            screen->info(QStringLiteral("Setting first frame as thumbnail for sample project"));
        (void)screen->refreshSources();
    };
    // Always the standard mode, also in a 360 project.
    VideoExtractionSetup setup{video, created, /*forSampleProject=*/true, /*is360Video=*/false};
    // The result is not used, because the callback handles a source that was made. The line after
    // this is logged either way.
    co_await screen->extractVideo(setup);
    info(QStringLiteral("Video extraction process initiated for sample project"));
}

StudioSampleVideoScreen::StudioSampleVideoScreen(WorkScreenController *screen, DroppedFilesHandler *drops,
                                                 InputSourceWidget *panel, VideoController *videos)
    : _screen(screen)
    , _drops(drops)
    , _panel(panel)
    , _videos(videos)
{
}

bool StudioSampleVideoScreen::screenShown() const
{
    // A screen that still exists but is closed counts as gone too.
    return _screen && !_screen->isClosed();
}

QCoro::Task<bool> StudioSampleVideoScreen::extractVideo(VideoExtractionSetup setup)
{
    // The handler is looked up once, when the dialog is due. If it has gone by then, the plain
    // dialog opens without a parent and with a default target.
    QPointer<DroppedFilesHandler> drops = _drops;
    if (drops)
        co_return co_await drops->extract(std::move(setup));
    co_return co_await VideoExtractionController::show(nullptr, std::move(setup), VideoExtractionTarget{}, _videos);
}

void StudioSampleVideoScreen::showVideoNotFound()
{
    MessageDialog notice;
    notice.title = t(QStringLiteral("project_sample_video_not_found_title"));
    notice.body = t(QStringLiteral("project_sample_video_not_found_message"));
    notice.buttons = {DialogButton{t(QStringLiteral("ok")), QStringLiteral("ok"), true, {}}};
    (void)DialogUtil::showMessageDialog(nullptr, notice);
}

QCoro::Task<> StudioSampleVideoScreen::refreshSources()
{
    QPointer<InputSourceWidget> panel = _panel;
    if (panel)
        co_await panel->refreshSources();
}

// Gives an empty map when the panel or its lists are missing, so a lookup by source name finds an
// empty list and needs no extra test.
QMap<QString, QStringList> StudioSampleVideoScreen::imageSources() const
{
    SourceFrameLists *images = _panel ? _panel->frameLists() : nullptr;
    return images ? images->imageSources() : QMap<QString, QStringList>();
}

void StudioSampleVideoScreen::info(const QString &line)
{
    LogManager::instance().info(line);
}

void StudioSampleVideoScreen::error(const QString &line)
{
    LogManager::instance().error(line);
}

} // namespace zorv
