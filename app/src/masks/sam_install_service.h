#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace zorv {

class SettingsService;

enum class SamInstallPhase { Downloading, Extracting, Environment, Done };

// One report of an installation. `received` and `total` are bytes of the package while it
// downloads (total 0 when the store did not say), 0 in the other phases.
struct SamInstallProgress {
    SamInstallPhase phase = SamInstallPhase::Downloading;
    qint64 received = 0;
    qint64 total = 0;
};
using SamInstallProgressCallback = std::function<void(const SamInstallProgress &)>;

// A failed installation; the message is translated and shown as it stands.
class SamInstallException : public std::exception
{
public:
    explicit SamInstallException(QString message);
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// A cancelled installation ("cancelled").
class SamInstallCancelled : public std::exception
{
public:
    [[nodiscard]] const char *what() const noexcept override { return "cancelled"; }
};

// The cancel token of one installation: the flag, and the download in flight, which cancel()
// aborts at once.
class SamInstallCancel
{
public:
    void cancel();
    [[nodiscard]] bool isCancelled() const { return _cancelled; }
    void setReply(QNetworkReply *reply);

private:
    bool _cancelled = false;
    QPointer<QNetworkReply> _reply;
};

// Where the runtime and the text detector live, whether they are installed, and their
// installation from the download store. Static only; UI thread. The runtime package is checked
// against the SHA-256 shipped with the studio before anything of it is unpacked, and no entry can
// land outside the folder it is unpacked into.
class SamInstallService
{
public:
    static constexpr const char *kRuntimeVersion = "1.4.0";
    static constexpr const char *kDetectorVersion = "1";
    static constexpr const char *kRuntimeMarker = "sam_runtime.json";
    static constexpr const char *kDetectorMarker = "detector.json";
    static constexpr const char *kCheckpoint = "weights/sam2.1_hiera_base_plus.pt";
    static constexpr const char *kDetectorModel = "grounding-dino-base";

    // "<support>/bin/sam".
    [[nodiscard]] static QString runtimeDir();
    // The server program in the runtime folder: "sam_server.exe" on Windows, "sam_server" here.
    [[nodiscard]] static QString exeName();
    [[nodiscard]] static QString exePath();
    [[nodiscard]] static QString checkpointPath();
    // The marker's "version"; none when the marker is missing, unreadable or not an object.
    [[nodiscard]] static std::optional<QString> installedVersion();
    // Marker version "1.4.0", then the program, then the checkpoint.
    [[nodiscard]] static bool isInstalled();

    // "<support>/sam_detector" and its "grounding-dino-base" folder.
    [[nodiscard]] static QString detectorDir();
    [[nodiscard]] static QString detectorModelDir();
    [[nodiscard]] static bool isDetectorInstalled();

    // "<root>/zorv_windows_install/SamRuntime_1.4.0.zip" and ".../SamDetector_1.zip".
    [[nodiscard]] static QString runtimePackageName();
    [[nodiscard]] static QString detectorPackageName();
    // The digests the studio accepts (lower-case hex), shipped in ":/assets/masks/sam_release.json";
    // empty when missing, which refuses every package.
    [[nodiscard]] static QByteArray shippedRuntimeSha256();
    [[nodiscard]] static QByteArray shippedDetectorSha256();

    // Downloads (resuming a partial file), checks the digest, unpacks into "<runtime>.new", checks
    // the required files, writes the marker into it and swaps it in. Throws SamInstallCancelled or
    // SamInstallException. Stop the server first: the swap replaces its folder. `settings` name the
    // package store (none: the built-in store).
    static QCoro::Task<void> install(const SettingsService *settings, std::shared_ptr<SamInstallCancel> cancel,
                                     SamInstallProgressCallback progress);
    static QCoro::Task<void> installDetector(const SettingsService *settings, std::shared_ptr<SamInstallCancel> cancel,
                                             SamInstallProgressCallback progress);

    // The same with an explicit store root, digest and network manager (tests, other stores).
    struct Config {
        QString storeRoot;              // "http://127.0.0.1:<port>"
        QByteArray expectedSha256;      // lower-case hex; empty refuses every package
        QNetworkAccessManager *network = nullptr;  // the process's one manager when null
    };
    static QCoro::Task<void> installRuntimeWith(Config config, std::shared_ptr<SamInstallCancel> cancel,
                                                SamInstallProgressCallback progress);
    static QCoro::Task<void> installDetectorWith(Config config, std::shared_ptr<SamInstallCancel> cancel,
                                                 SamInstallProgressCallback progress);
    [[nodiscard]] static Config defaultConfig(bool detector, const SettingsService *settings);

    // Moves the unpacked folder `side` to `installed`. The old folder is moved aside first, comes
    // back when the new one cannot take its place, and is deleted only once the new one is in.
    // Answers "" or what failed. `rename` moves one folder (the file system's own when empty).
    using FolderRename = std::function<bool(const QString &from, const QString &to)>;
    [[nodiscard]] static QString swapIntoPlace(const QString &side, const QString &installed,
                                               const FolderRename &rename = {});

    // 64 lower-case hex characters; empty when the file cannot be read.
    [[nodiscard]] static QString fileSha256(const QString &path);

    // The user text for an error that is not the installer's own: disk space, network, or the
    // error's own text.
    [[nodiscard]] static QString describeError(const QString &errorText, bool networkError);

private:
    SamInstallService() = delete;
};

} // namespace zorv
