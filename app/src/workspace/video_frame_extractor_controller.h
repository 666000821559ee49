#pragma once

#include "core/job_state.h"
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QQuickItem;

namespace zorv {

class CommandService;

// What the stand-alone frame extractor may reach and how long it may take.
struct FrameExtractorOptions {
    // Hosts whose addresses go through yt-dlp (the host itself or a sub-domain of it); every
    // other address is fetched with one HTTP GET.
    QStringList ytDlpHosts{QStringLiteral("youtube.com"), QStringLiteral("youtu.be")};
    qint64 maxDownloadBytes = qint64(4) * 1024 * 1024 * 1024;
    int downloadTimeoutMs = 30 * 60 * 1000;  // the whole fetch, by HTTP or by yt-dlp
    int ffmpegTimeoutMs = 60 * 60 * 1000;
    QString defaultOutputFolder;  // empty: "<documents>/extracted_frames"
    QString downloadFolder;       // empty: the temporary folder
    std::function<void(bool prevent)> setPreventClose;
    // Plain addresses are fetched through it (required: without it such a fetch fails).
    QNetworkAccessManager *network = nullptr;
};

// The stand-alone page that fetches one video from a web address and extracts JPEG frames from
// it with ffmpeg into a folder of the user's choice, outside any project. Texts are the page's own
// fixed Korean texts.
//
// Addresses are read as URLs: only http and https are fetched; an address of a yt-dlp host is
// handed to yt-dlp after "--", so it can never be read as an option. Downloads stop at a size
// limit and a time-out. A failed fetch or extraction leaves no partial download and no frames of
// that run behind. A run is the page's job: `running` while it fetches and extracts, then one
// finished(), failed with the status text when the fetch or the extraction failed. UI thread
// only; one run at a time.
class VideoFrameExtractorController : public JobState
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route")
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double frameRate READ frameRate WRITE setFrameRate NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double quality READ quality WRITE setQuality NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool limitFrames READ limitFrames WRITE setLimitFrames NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double maxFrames READ maxFrames WRITE setMaxFrames NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString outputFolder READ outputFolder NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged FINAL)
    Q_PROPERTY(QStringList frames READ frames NOTIFY framesChanged FINAL)

public:
    // ffmpeg and yt-dlp run through `commands` (not owned; it outlives the page).
    explicit VideoFrameExtractorController(CommandService &commands, FrameExtractorOptions options = {},
                                           QObject *parent = nullptr);

    [[nodiscard]] QString address() const { return _address; }
    void setAddress(const QString &address);
    [[nodiscard]] double frameRate() const { return _frameRate; }
    void setFrameRate(double fps);
    [[nodiscard]] double quality() const { return _quality; }
    void setQuality(double quality);
    [[nodiscard]] bool limitFrames() const { return _limitFrames; }
    void setLimitFrames(bool limit);
    [[nodiscard]] double maxFrames() const { return _maxFrames; }
    void setMaxFrames(double count);
    [[nodiscard]] QString outputFolder() const { return _outputFolder; }
    [[nodiscard]] QString status() const { return _status; }
    [[nodiscard]] QStringList frames() const { return _frames; }

    // The page opened: close confirmation off, and the ffmpeg check started.
    Q_INVOKABLE void pageOpened();
    QCoro::Task<> checkFfmpeg();
    // "프레임 추출하기": fetch, then extract. Completes when the run has ended.
    QCoro::Task<> extract();
    Q_INVOKABLE void start();
    // The page's folder picker chose `folder` (a local file URL or a path).
    Q_INVOKABLE void folderPicked(const QUrl &folder);
    Q_INVOKABLE void folderPickerFailed(const QString &error);
    Q_INVOKABLE void useDefaultFolder();
    void setOutputFolder(const QString &folder);

    // The arguments of ffmpeg for a run; `pattern` is the output file pattern.
    [[nodiscard]] QStringList ffmpegArguments(const QString &video, const QString &pattern) const;
    // The arguments of yt-dlp for one address and download path.
    [[nodiscard]] static QStringList ytDlpArguments(const QUrl &url, const QString &target, qint64 maxBytes);
    // What is wrong with a typed video address (trimmed, not empty), as the status says it; empty
    // for an http or https address with a host that can be fetched.
    [[nodiscard]] static QString addressProblem(const QString &address);
    // Whether `url` goes through yt-dlp under `hosts`.
    [[nodiscard]] static bool isYtDlpHost(const QUrl &url, const QStringList &hosts);
    // "2.0", "0.5": the shortest text of the rate, with a fraction part.
    [[nodiscard]] static QString rateText(double fps);

signals:
    void settingsChanged();
    void statusChanged();
    void framesChanged();

private:
    void setStatus(const QString &status);
    // Ends the run with `status` on the page.
    void endRun(const QString &status, bool ok = false);
    // Empty on success; the status text of the failure otherwise.
    QCoro::Task<QString> download(QUrl url, QString target);
    QCoro::Task<QString> downloadWithYtDlp(QUrl url, QString target);
    QCoro::Task<> extractFrom(QString video);
    [[nodiscard]] QString effectiveOutputFolder() const;
    [[nodiscard]] QString downloadFolder() const;

    CommandService &_commands;
    FrameExtractorOptions _options;
    QString _address;
    double _frameRate = 2.0;
    double _quality = 2;
    bool _limitFrames = false;
    double _maxFrames = 50;
    QString _outputFolder;
    QString _status;
    QStringList _frames;
};

} // namespace zorv
