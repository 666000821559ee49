#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace zorv {

// One status report of an engine installation. `text` is the translated line (a failure line
// begins with "❌ "); while the archive downloads, the byte counts carry the amounts as data so
// that a screen can show them without reading them back out of a translated text.
struct EngineInstallStatus {
    QString key;              // translation key of the line; empty for a failure line
    QString text;
    qint64 downloadedBytes = -1;  // -1 outside the download
    qint64 totalBytes = -1;       // -1 when unknown (no announced length)

    [[nodiscard]] bool isDownload() const { return downloadedBytes >= 0; }
};

using EngineStatusCallback = std::function<void(const EngineInstallStatus &)>;
using EngineProgressCallback = std::function<void(double fraction)>;

// What one installation needs to know. The expected digest is not a user setting: the default
// comes from the release description shipped inside the studio (":/assets/engine/
// engine_release.json"); only the store's root address is a setting. Tests make their own.
struct EngineInstallConfig {
    QUrl downloadUrl;
    QByteArray expectedSha256;  // lower-case hex; empty refuses every archive
    QString supportDir;         // the application-support folder
    QNetworkAccessManager *network = nullptr;  // the process's one manager when null
    std::chrono::milliseconds headTimeout{std::chrono::hours(2)};
    // Time without any received byte after which a started body counts as a broken connection.
    std::chrono::milliseconds idleTimeout{std::chrono::minutes(5)};
    // What the archive may unpack to: at most this many bytes, and at most this many times the
    // archive's own size (machine code packs a few times smaller; a far higher ratio is a zip
    // bomb). Checked against the sizes the archive declares and again while unpacking.
    qint64 maxUnpackedBytes = qint64(32) << 30;
    int maxUnpackRatio = 100;

    [[nodiscard]] QString toolsDir() const { return supportDir + QStringLiteral("/bin"); }
    [[nodiscard]] QString engineDir() const { return supportDir + QStringLiteral("/bin/gsplat"); }
    [[nodiscard]] QString tempDir() const { return supportDir + QStringLiteral("/temp"); }
    [[nodiscard]] QString archivePath() const { return tempDir() + QStringLiteral("/DavaRezuvaEngine_v2.zip"); }
};

// The training engine's installer. Static operations answer from the disk each time (the class
// keeps no state); the installing ones are coroutines on the UI thread that report through the two
// callbacks in order. Only the engine installation screen installs, one installation at a time.
class InstallationManager
{
public:
    static constexpr const char *kRequiredEngineVersion = "1.2.0.3";
    static constexpr const char *kUnmarkedEngineVersion = "1.1.1.0";
    static constexpr const char *kVersionMarker = "engine_version.json";
    static constexpr const char *kArchiveName = "DavaRezuvaEngine_1.2.0.3.zip";
    // The settings key of the download store's root address.
    static constexpr const char *kStoreRootSetting = "download_store_root";
    static constexpr const char *kDefaultStoreRoot = "http://127.0.0.1:47810";

    // The engine folder exists and its installed version is at least the required one. Can write
    // the "1.1.1.0" marker (see getInstalledEngineVersion). False on any error.
    // Bytes as mebibytes with one decimal, as the progress lines show them.
    [[nodiscard]] static QString megabytesText(qint64 bytes);
    [[nodiscard]] static bool isGsplatEngineInstalled();
    // The installed version; none without an engine folder or with an unreadable marker. An
    // engine folder without a marker (or whose marker has no version) is marked "1.1.1.0".
    [[nodiscard]] static std::optional<QString> getInstalledEngineVersion();

    // Installs the engine unless the required version is there; true when it is installed at
    // the end. `storeRoot`: the "download_store_root" setting; empty: the default store.
    static QCoro::Task<bool> ensureGsplatEngineInstalled(QString storeRoot, EngineStatusCallback status,
                                                         EngineProgressCallback progress);
    // Downloads, verifies and unpacks the required engine; false on any failure, never throws.
    static QCoro::Task<bool> downloadAndInstallGsplatEngine(QString storeRoot, EngineStatusCallback status,
                                                            EngineProgressCallback progress);
    // The same with an explicit configuration (tests, other stores).
    static QCoro::Task<bool> downloadAndInstall(EngineInstallConfig config, EngineStatusCallback status,
                                                EngineProgressCallback progress);

    // The configuration of this studio: the store root (the setting; empty: the default store),
    // the digest from the shipped release description, the platform's application-support folder.
    [[nodiscard]] static EngineInstallConfig defaultConfig(const QString &storeRoot);
    [[nodiscard]] static QUrl engineDownloadUrl(const QString &storeRoot);
    // The digest of the required engine's archive shipped with the studio; empty when missing.
    [[nodiscard]] static QByteArray shippedEngineSha256();
    [[nodiscard]] static QString gsplatDir();
    static void writeEngineVersionMarker(const QString &version);

    // The first-run tools wizard is switched off in this studio: the tools come with the tools
    // folder and the engine through the installer above.
    [[nodiscard]] static bool isInstallationCompleted() { return true; }
    // Writes "install_checker.json" (completed, version, installedAt) in the application-support
    // folder, creating it; errors are ignored.
    static void markInstallationComplete();

    // Where code that will run may come from: https anywhere, plain http only from this machine.
    [[nodiscard]] static bool isTrustedDownloadUrl(const QUrl &url);

    // Which checkpoint mark (MiB) a chunk that brought the total to `received` bytes logs, or
    // none: the first mark whose 10 MiB window holds `received`, when at least 5 s have passed
    // since the last progress line.
    [[nodiscard]] static std::optional<int> checkpointMark(qint64 received, qint64 msSinceLastLog);
    // The category key of a failure inside the download, by the error's text.
    [[nodiscard]] static QString downloadErrorKey(const QString &errorText, qint64 received);

private:
    InstallationManager() = delete;
};

// The streamed download of the archive: one GET, the body appended to the archive file as it
// arrives, flushed at most every 50 MiB or 5 s. Emits `finished` exactly once.
class EngineArchiveDownload : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Completed,
        HttpStatus,     // the server answered with another status than 200; nothing written
        HeadFailed,     // no answer head: connection failure or the head time limit
        BodyFailed,     // the download block failed (write error, broken or stalled connection)
    };

    EngineArchiveDownload(const EngineInstallConfig &config, EngineStatusCallback status,
                          EngineProgressCallback progress, QObject *parent = nullptr);
    ~EngineArchiveDownload() override;

    void start();

    [[nodiscard]] Outcome outcome() const { return _outcome; }
    [[nodiscard]] int httpStatus() const { return _httpStatus; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    [[nodiscard]] QString errorType() const { return _errorType; }
    [[nodiscard]] qint64 received() const { return _received; }

signals:
    void finished();

private:
    void onMetaData();
    void onReadyRead();
    void onReplyFinished();
    void onHeadTimeout();
    void onIdleTimeout();
    bool openArchive();
    void failBody(const QString &type, const QString &text);
    void finish(Outcome outcome);
    void closeArchive();

    EngineInstallConfig _config;
    EngineStatusCallback _status;
    EngineProgressCallback _progress;
    QPointer<QNetworkReply> _reply;
    QFile _archive;
    QTimer _headTimer;
    QTimer _idleTimer;
    QElapsedTimer _clock;
    bool _headSeen = false;
    bool _done = false;
    Outcome _outcome = Outcome::HeadFailed;
    int _httpStatus = 0;
    QString _errorText;
    QString _errorType;
    qint64 _announced = 0;
    qint64 _received = 0;
    qint64 _sinceFlush = 0;
    qint64 _lastFlushMs = 0;
    qint64 _lastLogMs = 0;
};

} // namespace zorv
