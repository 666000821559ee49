/*
 * Fetches a video from a web address and cuts it into JPEG frames with ffmpeg. start() launches
 * extract(), which checks the address, downloads with yt-dlp for the listed hosts or with a plain
 * network request otherwise, and passes the file to extractFrom(). Both download methods answer
 * with an empty string on success and with the text to show on failure. Once begin() has been
 * called, each path on which the controller still exists ends in endRun(), which sets the final
 * status and finishes the job. The controller can be deleted during a wait, so extract() and
 * extractFrom() check a QPointer before they go on.
 */
#include "workspace/video_frame_extractor_controller.h"

#include "core/platform_paths.h"
#include "system/ffmpeg_image_files.h"
#include "system/command_service.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <charconv>
#include <memory>

namespace zorv {

namespace {

const QString kFfmpegMissing = QStringLiteral("FFmpeg이 시스템에 설치되어 있지 않습니다.");

// Put before address problems and plain download failures; the yt-dlp and ffmpeg messages bring
// their own opening words.
QString extractorErrorPrefix()
{
    return QStringLiteral("오류 발생: ");
}

// Removes the frames one run wrote ("frame_<stamp>_*.jpg"), nothing else.
void removeRunFrames(const QString &folder, const QString &prefix)
{
    // The prefix holds the run's time stamp, so frames of other runs in the same folder do not
    // match the pattern.
    const QDir dir(folder);
    for (const QString &name : dir.entryList({prefix + QStringLiteral("*.jpg")}, QDir::Files))
        QFile::remove(dir.filePath(name));
}

} // namespace

VideoFrameExtractorController::VideoFrameExtractorController(CommandService &commands, FrameExtractorOptions options,
                                                             QObject *parent)
    : JobState(parent), _commands(commands), _options(std::move(options))
{
}

void VideoFrameExtractorController::setAddress(const QString &address)
{
    if (_address == address)
        return;
    _address = address;
    emit settingsChanged();
}

void VideoFrameExtractorController::setFrameRate(double fps)
{
    // Kept to one decimal: 29.97 becomes 30, while 0.04 rounds to 0 and is then lifted to 0.1. A
    // rate of 0 would give ffmpeg nothing to work with.
    fps = std::clamp(std::round(fps * 10.0) / 10.0, 0.1, 30.0);
    if (_frameRate == fps)
        return;
    _frameRate = fps;
    emit settingsChanged();
}

void VideoFrameExtractorController::setQuality(double quality)
{
    // Passed to ffmpeg's -q:v as a whole number, where a lower value means better JPEG quality and
    // larger files.
    quality = std::clamp(std::round(quality), 1.0, 31.0);
    if (_quality == quality)
        return;
    _quality = quality;
    emit settingsChanged();
}

void VideoFrameExtractorController::setLimitFrames(bool limit)
{
    if (_limitFrames == limit)
        return;
    _limitFrames = limit;
    emit settingsChanged();
}

void VideoFrameExtractorController::setMaxFrames(double count)
{
    // The count is kept while the limit is off, but ffmpegArguments() uses it only when
    // _limitFrames is set.
    count = std::clamp(std::round(count), 1.0, 1000.0);
    if (_maxFrames == count)
        return;
    _maxFrames = count;
    emit settingsChanged();
}

void VideoFrameExtractorController::setOutputFolder(const QString &folder)
{
    if (_outputFolder == folder)
        return;
    _outputFolder = folder;
    emit settingsChanged();
}

void VideoFrameExtractorController::folderPicked(const QUrl &folder)
{
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    // An empty path is ignored, because an empty folder stands for the default one and would
    // silently drop the earlier choice.
    if (!path.isEmpty())
        setOutputFolder(path);
}

void VideoFrameExtractorController::folderPickerFailed(const QString &error)
{
    setStatus(QStringLiteral("폴더 선택 중 오류가 발생했습니다: ") + error);
}

void VideoFrameExtractorController::useDefaultFolder()
{
    // Empty is the mark for "no choice"; effectiveOutputFolder() then falls back to the option and
    // after that to the documents folder.
    setOutputFolder(QString());
}

void VideoFrameExtractorController::setStatus(const QString &status)
{
    if (_status == status)
        return;
    _status = status;
    emit statusChanged();
}

void VideoFrameExtractorController::endRun(const QString &status, bool ok)
{
    // The status is set before finish(), so a listener of finished() already sees the final text.
    // On failure the same text is the job's reason.
    setStatus(status);
    finish(ok ? JobOutcome::success() : JobOutcome::failure(status));
}

QString VideoFrameExtractorController::effectiveOutputFolder() const
{
    if (!_outputFolder.isEmpty())
        return _outputFolder;
    if (!_options.defaultOutputFolder.isEmpty())
        return _options.defaultOutputFolder;
    return PlatformPaths::documents() + QStringLiteral("/extracted_frames");
}

QString VideoFrameExtractorController::downloadFolder() const
{
    return _options.downloadFolder.isEmpty() ? PlatformPaths::temporary() : _options.downloadFolder;
}

QString VideoFrameExtractorController::rateText(double fps)
{
    char buffer[32];
    // to_chars writes the shortest exact form and ignores the locale, so the decimal sign is a
    // point, as ffmpeg expects. A whole rate gets ".0" below: 2 becomes "2.0", and 0.5 stays
    // "0.5".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, fps);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

QString VideoFrameExtractorController::addressProblem(const QString &address)
{
    // The answer is empty for a usable address, otherwise the message to show. The checks go from
    // the specific to the general, so the user hears the nearest cause, and QUrl's strict parser
    // has the last word.
    const QString httpOnly = QStringLiteral("http 또는 https 주소만 받을 수 있습니다.");
    for (const QChar c : address) {
        // A tab or line break counts as a space here; the control check below is left with the
        // invisible rest.
        if (c.isSpace())
            return QStringLiteral("주소에 공백이 있습니다. 공백을 지우거나 %20으로 바꿔 주세요.");
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("주소에 보이지 않는 제어 문자가 있습니다.");
    }
    const qsizetype separator = address.indexOf(QLatin1String("://"));
    static const QRegularExpression schemeForm(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    if (separator < 0) {
        // "mailto:…", "file:/…", "javascript:…" name a scheme of their own; "example.com/clip.mp4"
        // or "localhost:8080/clip.mp4" lack one.
        const qsizetype colon = address.indexOf(u':');
        const QString head = colon > 0 ? address.left(colon) : QString();
        const QString after = address.mid(colon + 1);
        const QString lowerHead = head.toLower();
        // A dot in the head suggests a host name and a digit after the colon a port, so both are
        // told that the scheme is missing. "http:/example.com" gets that answer too, since http
        // itself is supported.
        if (colon > 0 && schemeForm.match(head).hasMatch() && !head.contains(u'.') && !(after.size() && after.front().isDigit())
            && lowerHead != u"http" && lowerHead != u"https")
            return QStringLiteral("지원하지 않는 주소 형식입니다 (%1). ").arg(lowerHead) + httpOnly;
        return QStringLiteral("주소가 http:// 또는 https://로 시작하지 않습니다.");
    }
    const QString scheme = address.left(separator);
    if (!schemeForm.match(scheme).hasMatch())
        return QStringLiteral("주소가 http:// 또는 https://로 시작하지 않습니다.");
    const QString lower = scheme.toLower();
    if (lower != u"http" && lower != u"https")
        return QStringLiteral("지원하지 않는 주소 형식입니다 (%1). ").arg(lower) + httpOnly;
    // The authority: up to the path, query or fragment; after any user part.
    QString authority = address.mid(separator + 3);
    const qsizetype authorityEnd = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (authorityEnd >= 0)
        authority.truncate(authorityEnd);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);
    QString host = authority;
    QString port;
    // A bracketed IPv6 host contains colons itself, so the port is looked for only after the
    // bracket: "[::1]:8080" gives host "[::1]" and port "8080".
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return QStringLiteral("주소의 호스트 이름이 올바르지 않습니다: ") + authority;
        host = authority.left(close + 1);
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return QStringLiteral("주소의 호스트 이름이 올바르지 않습니다: ") + authority;
        port = rest.mid(1);
        if (rest.startsWith(u':') && port.isEmpty())
            port = QStringLiteral("-");
    } else if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
        // An empty port means that none was given, so "-" marks a colon with nothing after it, as
        // in "host:".
        if (port.isEmpty())
            port = QStringLiteral("-");
    }
    if (host.isEmpty())
        return QStringLiteral("주소에 호스트 이름이 없습니다.");
    if (!port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (port == u"-")
            return QStringLiteral("주소의 포트 번호가 비어 있습니다.");
        // The first-digit test turns away signed numbers such as "+80", which the conversion alone
        // could accept. 0 and 65536 fall outside the range.
        if (!ok || number < 1 || number > 65535 || !port.front().isDigit())
            return QStringLiteral("주소의 포트 번호가 올바르지 않습니다: ") + port;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        // The host is parsed once more by itself to find out what to blame: if that fails too, it
        // is the host, otherwise something else in the address, such as "%zz" in the path.
        if (QUrl(QStringLiteral("http://") + host, QUrl::StrictMode).host().isEmpty())
            return QStringLiteral("주소의 호스트 이름이 올바르지 않습니다: ") + host;
        return QStringLiteral("주소에 쓸 수 없는 문자나 잘못된 % 표기가 있습니다.");
    }
    return {};
}

bool VideoFrameExtractorController::isYtDlpHost(const QUrl &url, const QStringList &hosts)
{
    const QString host = url.host().toLower();
    for (const QString &wanted : hosts) {
        const QString name = wanted.toLower();
        if (host == name || host.endsWith(u'.' + name))
            return true;
    }
    return false;
}

// The format asks for MP4 video with M4A audio and falls back to a single MP4, which suits the
// ".mp4" target. --no-playlist keeps an address that names a video within a playlist to that one
// video, as there is only one target name.
QStringList VideoFrameExtractorController::ytDlpArguments(const QUrl &url, const QString &target, qint64 maxBytes)
{
    // The address comes last, after "--": whatever it holds, yt-dlp never reads it as an option.
    return {QStringLiteral("-f"),           QStringLiteral("bestvideo[ext=mp4]+bestaudio[ext=m4a]/mp4"),
            QStringLiteral("-o"),           target,
            QStringLiteral("--no-playlist"), QStringLiteral("--max-filesize"),
            QString::number(maxBytes),     QStringLiteral("--"),
            url.toString(QUrl::FullyEncoded)};
}

QStringList VideoFrameExtractorController::ffmpegArguments(const QString &video, const QString &pattern) const
{
    // -y lets ffmpeg overwrite without asking; a question on its console would get no answer here.
    QStringList arguments{QStringLiteral("-i"),   video,
                          QStringLiteral("-vf"),  QStringLiteral("fps=") + rateText(_frameRate),
                          QStringLiteral("-q:v"), QString::number(int(_quality)),
                          QStringLiteral("-y")};
    // ffmpeg applies options to the file named after them, so the limit has to stand before the
    // output pattern.
    if (_limitFrames)
        arguments << QStringLiteral("-frames:v") << QString::number(int(_maxFrames));
    arguments << pattern;
    return arguments;
}

void VideoFrameExtractorController::pageOpened()
{
    if (_options.setPreventClose)
        _options.setPreventClose(false);
    checkFfmpeg();
}

QCoro::Task<> VideoFrameExtractorController::checkFfmpeg()
{
    QPointer<VideoFrameExtractorController> self(this);
    const QString program = QStringLiteral("ffmpeg");
    const QStringList arguments{QStringLiteral("-version")};
    auto running = _commands.runCommandWithOutput(program, arguments);
    const CommandResult result = co_await std::move(running);
    if (!self)
        co_return;
    // Exit code -1 with nothing but error text is taken as a program that could not be started,
    // and only then does the status add the advice to install it.
    if (result.exitCode == 0)
        self->setStatus(QStringLiteral("FFmpeg 설치 확인 완료"));
    else if (result.exitCode == -1 && !result.stderrText.isEmpty() && result.stdoutText.isEmpty())
        self->setStatus(kFfmpegMissing + QStringLiteral(" 설치 후 실행해주세요."));
    else
        self->setStatus(kFfmpegMissing);
}

void VideoFrameExtractorController::start()
{
    extract();
}

QCoro::Task<> VideoFrameExtractorController::extract()
{
    if (running())
        co_return;
    QPointer<VideoFrameExtractorController> self(this);
    const QString text = _address.trimmed();
    // Handled before begin(), so an empty address changes the status but starts no job and gives
    // no finished() signal.
    if (text.isEmpty()) {
        setStatus(QStringLiteral("URL을 입력해주세요"));
        co_return;
    }
    begin();
    setStatus(QStringLiteral("영상 처리 중..."));
    // Frames of the previous run are dropped first, so they are not shown as the result of a run
    // that fails.
    if (!_frames.isEmpty()) {
        _frames.clear();
        emit framesChanged();
    }

    if (const QString problem = addressProblem(text); !problem.isEmpty()) {
        endRun(extractorErrorPrefix() + problem);
        co_return;
    }
    // Parsed as strictly as in addressProblem(), so the address that is fetched is read the same
    // way as the one checked.
    const QUrl url(text, QUrl::StrictMode);
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    const bool viaYtDlp = isYtDlpHost(url, _options.ytDlpHosts);
    const QString target = downloadFolder() + (viaYtDlp ? QStringLiteral("/youtube_video_") : QStringLiteral("/video_"))
                           + QString::number(stamp) + QStringLiteral(".mp4");
    QString failure;
    if (viaYtDlp) {
        failure = co_await downloadWithYtDlp(url, target);
    } else {
        failure = co_await download(url, target);
        if (!failure.isEmpty())
            failure = extractorErrorPrefix() + failure;
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        // Clears away what a broken download has written; removing a file that was never made does
        // nothing.
        QFile::remove(target);
        self->endRun(failure);
        co_return;
    }
    co_await self->extractFrom(target);
}

QCoro::Task<QString> VideoFrameExtractorController::downloadWithYtDlp(QUrl url, QString target)
{
    setStatus(QStringLiteral("YouTube 영상 다운로드 중..."));
    const QString program = QStringLiteral("yt-dlp");
    const QStringList arguments = ytDlpArguments(url, target, _options.maxDownloadBytes);
    // Folder and log sink are left empty and are passed only to reach the timeout argument after
    // them.
    const QString noFolder;
    const LineSink noLog;
    auto running = _commands.runCommandWithOutput(program, arguments, noFolder, noLog,
                                                                   _options.downloadTimeoutMs);
    const CommandResult result = co_await std::move(running);
    // A timeout can carry exit code -1 as well, so its text is ruled out here; it is then reported
    // below as a failed download, not as a missing yt-dlp.
    if (result.exitCode == -1 && result.stdoutText.isEmpty() && !result.stderrText.startsWith(QStringLiteral("timed out"))) {
        co_return QStringLiteral("yt-dlp 실행 오류: ") + result.stderrText.trimmed()
            + QStringLiteral(". 시스템에 yt-dlp가 설치되어 있는지 확인하세요.");
    }
    if (!result.success()) {
        // A partial download of yt-dlp's own naming goes too.
        QFile::remove(target + QStringLiteral(".part"));
        co_return QStringLiteral("YouTube 다운로드 실패: ") + result.stderrText.trimmed();
    }
    // A successful exit does not prove that this exact path was written, and extractFrom() depends
    // on it.
    if (!QFileInfo(target).isFile())
        co_return QStringLiteral("YouTube 다운로드 실패: 파일이 생성되지 않았습니다.");
    co_return QString();
}

QCoro::Task<QString> VideoFrameExtractorController::download(QUrl url, QString target)
{
    setStatus(QStringLiteral("영상 다운로드 중..."));
    // File and flags are shared because the reply's handlers use them as well as this coroutine.
    auto file = std::make_shared<QFile>(target);
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return QStringLiteral("다운로드 파일을 만들 수 없습니다: ") + file->errorString();
    QNetworkAccessManager *network = _options.network;
    if (!network)
        co_return QStringLiteral("no network access");
    QNetworkRequest request(url);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This limit covers a stalled transfer and starts anew whenever data arrives. The deadline
    // timer below bounds the whole download, so a slow trickle ends too.
    request.setTransferTimeout(_options.downloadTimeoutMs);
    QPointer<QNetworkReply> reply = network->get(request);
    const qint64 limit = _options.maxDownloadBytes;
    auto tooLarge = std::make_shared<bool>(false);
    auto writeFailed = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    QNetworkReply *raw = reply.data();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, file, limit, tooLarge, writeFailed] {
        const QByteArray chunk = raw->readAll();
        // Checked before writing, so the file never grows past the limit: at a limit of 100 with
        // 90 written, a chunk of 20 is refused and one of 10 still fits.
        if (file->size() + chunk.size() > limit) {
            *tooLarge = true;
            // abort() makes the reply finish, which can wake the wait below, so the flag has to be
            // set first.
            raw->abort();
            return;
        }
        if (file->write(chunk) != chunk.size()) {
            *writeFailed = true;
            raw->abort();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, raw, [raw, timedOut] {
        *timedOut = true;
        raw->abort();
    });
    deadline.start(_options.downloadTimeoutMs);
    // A reply that has already finished will not emit finished() again, and waiting for it would
    // never end.
    if (!raw->isFinished())
        co_await qCoro(raw, &QNetworkReply::finished);
    deadline.stop();
    // Data can still sit in the reply when it finishes, so the rest is taken under the same limit.
    if (raw->bytesAvailable() > 0 && !*tooLarge && !*writeFailed) {
        const QByteArray rest = raw->readAll();
        if (file->size() + rest.size() > limit)
            *tooLarge = true;
        else if (file->write(rest) != rest.size())
            *writeFailed = true;
    }
    // Closed explicitly, since the handler still holds a share of the file. Buffered data must
    // reach the disk before ffmpeg reads it or extract() removes it.
    file->close();
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QNetworkReply::NetworkError error = raw->error();
    const QString errorText = raw->errorString();
    raw->deleteLater();
    // The flags are asked before the reply's own error, because abort() leaves a general
    // "canceled" error that would hide the real cause.
    if (*tooLarge)
        co_return QStringLiteral("다운로드 실패: 영상이 %1 바이트 제한을 넘습니다").arg(limit);
    if (*timedOut)
        co_return QStringLiteral("다운로드 실패: 시간 초과 (%1초)").arg(_options.downloadTimeoutMs / 1000);
    if (*writeFailed)
        co_return QStringLiteral("다운로드 실패: 파일을 쓸 수 없습니다");
    // Status 0 means that no HTTP answer came, which the error check below explains. Other codes
    // than 200 count as failures, even 206.
    if (status != 0 && status != 200)
        co_return QStringLiteral("다운로드 실패: %1 - %2").arg(status).arg(reason);
    if (error != QNetworkReply::NoError)
        co_return QStringLiteral("다운로드 실패: ") + errorText;
    co_return QString();
}

QCoro::Task<> VideoFrameExtractorController::extractFrom(QString video)
{
    QPointer<VideoFrameExtractorController> self(this);
    if (!QFileInfo(video).isFile()) {
        endRun(QStringLiteral("비디오 파일을 찾을 수 없습니다: ") + video);
        co_return;
    }
    // Read only after the download, so a folder picked in the meantime is used for this run.
    const QString folder = effectiveOutputFolder();
    if (!QDir().mkpath(folder)) {
        endRun(QStringLiteral("프레임 추출 중 오류 발생: ") + folder);
        co_return;
    }
    // This prefix ties the run together: ffmpeg writes under it, removeRunFrames() deletes by it
    // and the result list is read back with it.
    const QString prefix = QStringLiteral("frame_%1_").arg(QDateTime::currentMSecsSinceEpoch());
    const QString pattern = ffmpegImageSequence(QDir(folder).filePath(prefix), QStringLiteral("%05d.jpg"));
    const QString program = QStringLiteral("ffmpeg");
    const QStringList arguments = ffmpegArguments(video, pattern);
    const QString noFolder;
    const LineSink noLog;
    auto running = _commands.runCommandWithOutput(program, arguments, noFolder, noLog,
                                                                   _options.ffmpegTimeoutMs);
    const CommandResult result = co_await std::move(running);
    if (!self)
        co_return;
    // As with yt-dlp, a timeout is left to the next branch, which reports the exit code. Both
    // branches remove the frames written so far.
    if (result.exitCode == -1 && result.stdoutText.isEmpty() && !result.stderrText.contains(QStringLiteral("timed out"))) {
        removeRunFrames(folder, prefix);
        self->endRun(QStringLiteral("프레임 추출 중 오류 발생: ") + result.stderrText.trimmed());
        co_return;
    }
    if (!result.success()) {
        // Frames of a failed run are not offered as a result, and not left behind half-made.
        removeRunFrames(folder, prefix);
        self->endRun(QStringLiteral("FFmpeg 명령 실행 실패: ") + QString::number(result.exitCode) + u'\n'
                     + result.stderrText.trimmed());
        co_return;
    }
    QStringList frames;
    const QDir dir(folder);
    // Five-digit numbers make the order by name the order in time, up to frame 99999.
    for (const QString &name : dir.entryList({prefix + QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        frames.append(dir.filePath(name));
    // The list is in place before endRun(), so a listener of finished() finds the new frames.
    self->_frames = frames;
    emit self->framesChanged();
    // ffmpeg can succeed without writing a frame; the run then still counts as a success and
    // reports 0 frames.
    self->endRun(QString::number(frames.size()) + QStringLiteral("개의 프레임을 추출했습니다. (FPS: ") + rateText(_frameRate)
                     + QStringLiteral(", 품질: ") + QString::number(int(_quality)) + QStringLiteral(")\n저장 위치: ") + folder,
                 /*ok=*/true);
}

} // namespace zorv
