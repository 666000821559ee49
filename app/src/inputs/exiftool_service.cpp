/*
 * Runs exiftool and turns its JSON answer into tag objects or into a video's displayed size and
 * frame rate. Image and batch reads go through runExiftool, which hands over an argument file in a
 * temporary folder; the single-file metadata read and the video read pass the path straight on the
 * command line. Either way the output is parsed as a JSON list, and the metadata and image reads
 * turn a failure into an empty answer. ExiftoolMediaTags only forwards to the static functions
 * with the command service it holds, so nothing is remembered between calls.
 */
#include "inputs/exiftool_service.h"

#include "core/logging.h"
#include "core/platform_paths.h"
#include "system/tool_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>

namespace zorv {

namespace {

const QString kExiftool = QStringLiteral("exiftool");

// A relative name such as "-n.jpg" becomes "/folder/-n.jpg", so it no longer begins with the dash
// that marks an option. It is also resolved against this process's current folder, which matters
// because exiftool is started in a different one.
QString absolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// exiftool reads its argument file line by line; a control character in a name (a line break
// above all, but also the others a crafted file name can carry) could end one argument and start
// another, so no such text is ever written there.
bool holdsControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Refuses the C0 controls, DEL, the C1 block and the Unicode line and paragraph
        // separators. A plain space (0x20) passes, so ordinary names with spaces are accepted.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// The tools folder's exiftool sub-folder when it exists (its own modules sit there), else none.
QString exiftoolWorkingFolder()
{
    const QString folder = ToolPaths::toolsFolder() + QStringLiteral("/exiftool");
    return QFileInfo(folder).isDir() ? folder : QString();
}

// The first element of exiftool's JSON list when it is an object.
std::optional<Json> firstObject(const QString &output)
{
    if (output.isEmpty())
        return std::nullopt;
    const std::optional<Json> json = parseJson(output.toUtf8());
    // The order of the tests matters: front() may only be called on a list known to hold at least
    // one element.
    if (!json || !json->is_array() || json->empty() || !json->front().is_object())
        return std::nullopt;
    return json->front();
}

} // namespace

QVariantMap VideoResolution::toVariantMap() const
{
    return {{QStringLiteral("videoWidth"), videoWidth},
            {QStringLiteral("videoHeigt"), videoHeight},
            {QStringLiteral("maxFps"), maxFps}};
}

std::optional<QByteArray> ExiftoolService::argumentFile(const QStringList &options, const QStringList &paths)
{
    // The charset option has to stand before the names, so that exiftool reads them as the UTF-8
    // written below.
    QStringList lines{QStringLiteral("-charset"), QStringLiteral("filename=utf8")};
    for (const QString &option : options) {
        if (holdsControlCharacter(option))
            return std::nullopt;
        lines << option;
    }
    for (const QString &path : paths) {
        // One refused path refuses the whole file text. getMetadataBatch therefore filters its
        // list with the same test before it comes here.
        if (path.isEmpty() || holdsControlCharacter(path))
            return std::nullopt;
        lines << absolutePath(path);
    }
    QByteArray text;
    // Every line ends in a line feed, the last one too: option "-json" and path "/a/b.jpg" give
    // "-charset\nfilename=utf8\n-json\n/a/b.jpg\n".
    for (const QString &line : std::as_const(lines))
        text += line.toUtf8() + '\n';
    return text;
}

QCoro::Task<CommandResult> ExiftoolService::runExiftool(CommandService &commands, QStringList options, QStringList paths)
{
    // Shared by the failing exits below: each sets only stderrText and leaves the other fields at
    // their defaults, so stdoutText stays empty and the callers' parsing finds nothing.
    CommandResult failed;
    const std::optional<QByteArray> text = argumentFile(options, paths);
    if (!text) {
        failed.stderrText = QStringLiteral("an exiftool argument holds a control character");
        co_return failed;
    }
    // The folder object lives in the coroutine frame, so the folder outlasts the wait for exiftool
    // and is deleted when the coroutine ends, by whichever exit. Its random suffix keeps
    // simultaneous runs from sharing one args.txt.
    QTemporaryDir folder(QDir(PlatformPaths::temporary()).filePath(QStringLiteral("zorv_exiftool_XXXXXX")));
    if (!folder.isValid()) {
        failed.stderrText = folder.errorString();
        co_return failed;
    }
    QFile file(folder.filePath(QStringLiteral("args.txt")));
    // A short write would cut a path or drop names, so the byte count is compared. The flush
    // brings out errors, such as a full disk, that buffering would otherwise hide until after
    // exiftool had started.
    if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size() || !file.flush()) {
        failed.stderrText = file.errorString();
        co_return failed;
    }
    file.close();

    // The bare file name works only because the run below uses the temporary folder as its working
    // folder.
    const QStringList arguments{QStringLiteral("-@"), QStringLiteral("args.txt")};
    CommandResult result = co_await commands.runCommandWithOutput(kExiftool, arguments, folder.path());
    // Malformed UTF-8 was replaced while decoding; exiftool writes UTF-8, so that is a failed read.
    if (result.stdoutText.contains(QChar::ReplacementCharacter)
        || result.stderrText.contains(QChar::ReplacementCharacter)) {
        failed.stderrText = QStringLiteral("exiftool output is not valid UTF-8");
        co_return failed;
    }
    co_return result;
}

QCoro::Task<Json> ExiftoolService::getMetadata(CommandService &commands, QString path)
{
    // The path travels as its own command-line argument instead of a line in a file, so the
    // control character rule of argumentFile is not applied here.
    const QStringList arguments{QStringLiteral("-json"), QStringLiteral("-s"), QStringLiteral("-G0:1"),
                                absolutePath(path)};
    const CommandResult result =
        co_await commands.runCommandWithOutput(kExiftool, arguments, exiftoolWorkingFolder());
    co_return firstObject(result.stdoutText).value_or(Json::object());
}

QCoro::Task<std::vector<Json>> ExiftoolService::getMetadataBatch(CommandService &commands, QStringList paths)
{
    std::vector<Json> entries;
    const QStringList options{QStringLiteral("-json"), QStringLiteral("-s"), QStringLiteral("-G0:1")};
    // A name that cannot go into an argument file is left out alone (it gets no entry), so it does
    // not fail the reads of the other files of its run.
    const qsizetype given = paths.size();
    paths.removeIf([](const QString &path) { return path.isEmpty() || holdsControlCharacter(path); });
    if (paths.size() != given)
        qCWarning(lcProcess) << "exiftool: left out" << (given - paths.size()) << "file names with control characters";
    // With 95 paths the runs start at 0, 40 and 80; mid() returns just the 15 that remain for the
    // last one.
    for (qsizetype start = 0; start < paths.size(); start += kBatchSize) {
        const QStringList chunk = paths.mid(start, kBatchSize);
        const CommandResult result = co_await runExiftool(commands, options, chunk);
        // Success is judged by the output, not the exit code: exiftool can report an error for one
        // file and still print the entries of the others.
        if (result.stdoutText.isEmpty())
            continue;
        const std::optional<Json> json = parseJson(result.stdoutText.toUtf8());
        if (!json || !json->is_array())
            continue;
        for (const Json &entry : *json) {
            if (entry.is_object())
                entries.push_back(entry);
        }
    }
    co_return entries;
}

QCoro::Task<Json> ExiftoolService::getImageExif(CommandService &commands, QString path)
{
    const QStringList options{QStringLiteral("-json")};
    const QStringList paths{path};
    // A refused path comes back with empty output, which the next line turns into an empty object.
    const CommandResult result = co_await runExiftool(commands, options, paths);
    co_return firstObject(result.stdoutText).value_or(Json::object());
}

QCoro::Task<std::optional<VideoResolution>> ExiftoolService::updateVideoResolution(CommandService &commands, QString path, QString *error)
{
    // Logs the reason, fills `error` and yields the empty answer. The exits that return nullopt
    // directly leave `error` untouched, so a caller that tells the cases apart must clear its
    // string first and keep it alive until the task is done.
    const auto fail = [error](const QString &why) -> std::optional<VideoResolution> {
        qCWarning(lcProcess) << "video resolution:" << why;
        if (error)
            *error = why;
        return std::nullopt;
    };
    // "-n" asks for plain numbers instead of readable text, which the numeric checks below depend
    // on.
    const QStringList arguments{QStringLiteral("-json"),        QStringLiteral("-n"),
                                QStringLiteral("-Orientation"), QStringLiteral("-Rotation"),
                                QStringLiteral("-ImageWidth"),  QStringLiteral("-ImageHeight"),
                                QStringLiteral("-FrameRate"),   QStringLiteral("-VideoFrameRate"),
                                absolutePath(path)};
    const CommandResult result =
        co_await commands.runCommandWithOutput(kExiftool, arguments, exiftoolWorkingFolder());
    // -1 is the runner's own code for a program that could not be started.
    if (result.exitCode == -1)
        co_return fail(result.stderrText);
    if (result.exitCode != 0)
        co_return std::nullopt;
    const std::optional<Json> json = parseJson(result.stdoutText.toUtf8());
    if (!json || !json->is_array())
        co_return fail(QStringLiteral("exiftool output is not a JSON list"));
    if (json->empty())
        co_return std::nullopt;
    const Json &tags = json->front();
    if (!tags.is_object())
        co_return fail(QStringLiteral("exiftool output holds no object"));

    // A missing tag counts as 0 and passes; a tag that is present but has no int value fails. A
    // video without "Rotation" therefore gets 0 and is not turned.
    const auto wholeNumber = [&tags](const char *key, std::optional<int> *out) {
        const auto it = tags.find(key);
        if (it == tags.end()) {
            *out = 0;
            return true;
        }
        *out = jsonToInt(*it);
        return out->has_value();
    };
    std::optional<int> width;
    std::optional<int> height;
    std::optional<int> rotation;
    // Past this check all three optionals hold a value, which the dereferences further down rely
    // on.
    if (!wholeNumber("ImageWidth", &width) || !wholeNumber("ImageHeight", &height)
        || !wholeNumber("Rotation", &rotation))
        co_return fail(QStringLiteral("a size or rotation tag is not a whole number"));
    // AVI files state "FrameRate"; this exiftool names the rate of MP4 and MOV files
    // "VideoFrameRate".
    double rate = 30.0;
    // "FrameRate" wins when both tags are present; with neither, the rate stays at 30.
    auto it = tags.find("FrameRate");
    if (it == tags.end())
        it = tags.find("VideoFrameRate");
    if (it != tags.end()) {
        if (!it->is_number())
            co_return fail(QStringLiteral("the frame rate is not a number"));
        rate = it->get<double>();
        if (!(rate >= 0.0 && rate <= 1e6))  // also refuses NaN; the rounding below needs an int
            co_return fail(QStringLiteral("the frame rate is out of range"));
    }
    VideoResolution video;
    video.videoWidth = *width;
    video.videoHeight = *height;
    // Quarter turns swap the sides: 1920x1080 with rotation 90 is reported as 1080x1920, while 180
    // keeps 1920x1080.
    if (*rotation == 90 || *rotation == 270 || *rotation == -90 || *rotation == -270)
        std::swap(video.videoWidth, video.videoHeight);
    // 29.97 becomes 30 and 23.976 becomes 24.
    video.maxFps = static_cast<int>(std::round(rate));
    co_return video;
}

QCoro::Task<Json> ExiftoolMediaTags::imageTags(QString path)
{
    co_return co_await ExiftoolService::getImageExif(*_commands, std::move(path));
}

QCoro::Task<Json> ExiftoolMediaTags::groupedTags(QString path)
{
    co_return co_await ExiftoolService::getMetadata(*_commands, std::move(path));
}

QCoro::Task<std::vector<Json>> ExiftoolMediaTags::groupedTagsOfMany(QStringList paths)
{
    co_return co_await ExiftoolService::getMetadataBatch(*_commands, std::move(paths));
}

QCoro::Task<std::optional<VideoResolution>> ExiftoolMediaTags::videoResolution(QString path)
{
    // No `error` pointer is passed, so the reason for a failure reaches only the log.
    co_return co_await ExiftoolService::updateVideoResolution(*_commands, std::move(path));
}

} // namespace zorv

