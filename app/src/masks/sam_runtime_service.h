#pragma once

#include "core/job_state.h"
#include "masks/sam_client.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace zorv {

class SettingsService;

// How to start the server: a program, its arguments, its working folder and the variables added
// to the inherited environment.
struct SamLaunch {
    QString executable;
    QStringList arguments;
    QString workingDirectory;
    QHash<QString, QString> environment;
    bool developerOverride = false;  // chosen by the developer variables, not the installed runtime
};

// What the server said about itself in "hello" and "load".
struct SamServerInfo {
    QString server;
    QString device;
    QString torch;
    std::optional<QString> gpu;
    std::optional<double> vramGb;
    QSet<QString> features;

    [[nodiscard]] bool usesGpu() const;   // device "cuda" or "mps"
    [[nodiscard]] bool canScan() const;   // feature "scan"
    [[nodiscard]] bool canDetect() const; // feature "detect"
    // "server <server>, <device>[ (<gpu>, <vram>GB)], torch <torch>".
    [[nodiscard]] QString text() const;
    // Reads the two replies; a field of the wrong type is a SamServerException.
    [[nodiscard]] static SamServerInfo from(const Json &hello, const Json &load);
};

// The owner of a segmentation server process: starts it (single flight), waits for its
// handshake, hands out the connected client, stops it after 600 s without use and on request,
// and is stopped on quit. The studio has one, made by the shell (studioSamRuntime); whatever
// uses it gets it passed in. UI thread only.
class SamRuntimeService : public QObject
{
    Q_OBJECT
    // The server's start, from the launch to the end of its handshake (progress unknown
    // throughout). Every ensureStarted() that joins a start shares it; finished() comes once per
    // start, failed with the message ensureStarted() throws.
    Q_PROPERTY(zorv::JobState *startJob READ startJob CONSTANT FINAL)

public:
    static constexpr std::chrono::milliseconds kIdleTimeout{std::chrono::seconds(600)};
    static constexpr std::chrono::milliseconds kReadyTimeout{std::chrono::seconds(180)};
    static constexpr std::chrono::milliseconds kLoadTimeout{std::chrono::seconds(180)};
    static constexpr std::chrono::milliseconds kStopGrace{std::chrono::seconds(5)};
    static constexpr int kStderrTailLines = 40;

    // The settings key that lets the developer variables ("ZORV_SAM_PYTHON", "ZORV_SAM_SCRIPT",
    // "ZORV_SAM_CHECKPOINT") choose the server program. Off unless set to true.
    static constexpr const char *kDeveloperOverrideSetting = "developer_sam_override";

    SamRuntimeService();

    // The settings the runtime reads (the developer override, the store root of its installs);
    // given once by the shell when they are loaded. None: every setting has its default.
    void setSettings(const SettingsService *settings);
    [[nodiscard]] const SettingsService *settings() const;

    // A live client: the remembered one when still open, else the start in flight, else a new
    // start. Fails with SamNotInstalled or "Could not start the mask engine: ...".
    QCoro::Task<std::shared_ptr<SamClient>> ensureStarted();
    // Stops the server (shutdown, then a kill after 5 s); completes when it is gone. Never fails.
    QCoro::Task<void> stop();
    // Stops the server without an event loop to wait on (quit path): closes the client, asks the
    // server to shut down and kills its tree when it has not ended within `grace`.
    void stopBlocking(std::chrono::milliseconds grace = kStopGrace);
    // Re-arms the idle timer.
    void touch();
    [[nodiscard]] JobState *startJob() { return &_startJob; }

    // "" when no stderr line came since the last start; else "\n--- sam_server stderr ---\n" and
    // the held lines (the last 40).
    [[nodiscard]] QString stderrTail() const;
    [[nodiscard]] std::optional<SamServerInfo> serverInfo() const { return _info; }
    [[nodiscard]] bool isRunning() const { return _process != nullptr; }
    [[nodiscard]] qint64 processId() const;

    // Launch resolution: the developer variables when the developer setting allows them (the
    // override is logged), else the installed runtime (SamNotInstalled when it is missing).
    QCoro::Task<SamLaunch> resolveLaunch();
    // Whether the developer setting is on; tests and developers set it in the settings file.
    [[nodiscard]] bool developerOverrideAllowed() const;

    // Test hooks: a shorter idle time, the developer setting without a settings service.
    void setIdleTimeoutForTesting(std::chrono::milliseconds timeout) { _idleTimeout = timeout; }
    static void setDeveloperOverrideForTesting(std::optional<bool> allowed);

signals:
    void runningChanged();

private:
    QCoro::Task<std::shared_ptr<SamClient>> start();
    struct StartOutcome {
        std::shared_ptr<SamClient> client;
        std::exception_ptr error;
    };
    QCoro::Task<void> runStart(std::shared_ptr<QPromise<StartOutcome>> promise);
    void onIdle();
    void appendStderr(const QStringList &lines);
    void forget(QProcess *process);

    QPointer<QProcess> _process;  // child of this service; deleted later once forgotten
    std::shared_ptr<SamClient> _client;
    std::shared_ptr<QFuture<StartOutcome>> _startInFlight;
    JobState _startJob;
    QTimer _idleTimer;
    QPointer<const SettingsService> _settings;
    std::chrono::milliseconds _idleTimeout = kIdleTimeout;
    std::optional<SamServerInfo> _info;
    QStringList _stderrTail;
};

} // namespace zorv
