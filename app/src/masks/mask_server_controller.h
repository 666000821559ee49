#pragma once

#include "core/job_state.h"
#include "masks/sam_install_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <memory>
#include <optional>

namespace zorv {

class MaskEditorHost;
class MaskFrameHost;
class SamBackend;
class SamClient;
class SamRuntimeService;
struct SamServerInfo;

// What the editor needs of the segmentation runtime; the studio's is `MaskEditorEngine::studio()`,
// tests give their own.
class MaskEditorEngine
{
public:
    virtual ~MaskEditorEngine() = default;

    [[nodiscard]] virtual bool isInstalled() const = 0;
    // A live client; joins a start already under way.
    virtual QCoro::Task<std::shared_ptr<SamClient>> ensureStarted() = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> install(std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) = 0;
    // The object detector that finds objects by name, beside the runtime.
    virtual QCoro::Task<void> installDetector(std::shared_ptr<SamInstallCancel> cancel,
                                              SamInstallProgressCallback progress) = 0;
    // What the running server reported; none before a start.
    [[nodiscard]] virtual std::optional<SamServerInfo> serverInfo() const = 0;

    // The studio's segmentation runtime and its installer.
    [[nodiscard]] static std::shared_ptr<MaskEditorEngine> studio(SamRuntimeService &runtime);
    // No runtime at all: never installed, nothing starts or installs. For an editor whose backend
    // is set from outside.
    [[nodiscard]] static std::shared_ptr<MaskEditorEngine> none();
};

// The mask editor's segmentation server: the phase from the runtime check to a started server
// (with the runtime's download and install on the way when it is missing), the connection the
// editor's parts use, and the header's device line. Once the server runs, the current frame is
// loaded. UI thread only.
class MaskServerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")

    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY phaseChanged FINAL)
    Q_PROPERTY(QString installStatus READ installStatus NOTIFY installChanged FINAL)
    // The runtime's download and install: progress is received / total while downloading with a
    // known total, -1 (the bar runs indeterminate) otherwise; one finished() per install, also
    // after a cancel (not ok, no message).
    Q_PROPERTY(zorv::JobState *installJob READ installJob CONSTANT FINAL)
    Q_PROPERTY(bool installCancellable READ installCancellable NOTIFY installChanged FINAL)
    Q_PROPERTY(QString gpuLabel READ gpuLabel NOTIFY phaseChanged FINAL)
    Q_PROPERTY(bool gpuWarning READ gpuWarning NOTIFY phaseChanged FINAL)

public:
    enum class Phase { Checking, NeedInstall, Installing, Starting, Ready, Failed };
    Q_ENUM(Phase)

    // `engine` null: no runtime at all. `editor` tells whether the editor is still open and gives
    // the session (told whether the server can scan); `frame` loads the current frame once the
    // server runs. Both must outlive the controller.
    MaskServerController(std::shared_ptr<MaskEditorEngine> engine, MaskEditorHost *editor, MaskFrameHost *frame,
                         QObject *parent = nullptr);
    ~MaskServerController() override;

    // Byte counts as "1.23 GB".
    [[nodiscard]] static QString gigabytes(qint64 bytes);
    // The text a failure of the server or of an install shows.
    [[nodiscard]] static QString failureText(const std::exception &error);

    [[nodiscard]] Phase phase() const { return _phase; }
    [[nodiscard]] QString errorText() const { return _error.value_or(QString()); }
    [[nodiscard]] QString installStatus() const;
    [[nodiscard]] JobState *installJob() { return &_installJob; }
    [[nodiscard]] bool installCancellable() const;
    [[nodiscard]] QString gpuLabel() const { return _gpuLabel; }
    [[nodiscard]] bool gpuWarning() const { return _gpuWarning; }

    // The server connection; null while there is none.
    [[nodiscard]] std::shared_ptr<SamBackend> backend() const { return _backend; }
    [[nodiscard]] bool canDetect() const;
    [[nodiscard]] bool canScan() const;
    // Backend for tests that run without the preparation.
    void setBackendForTesting(std::shared_ptr<SamBackend> backend);
    // Installs the object detector beside the runtime (the find bar's download).
    QCoro::Task<void> installDetector(std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress);

    // Preparation, install, start.
    QCoro::Task<void> prepare();
    QCoro::Task<void> start();
    QCoro::Task<void> install();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void download();
    // Also the editor's disposal: a running install stops.
    Q_INVOKABLE void cancelInstall();
    // Stops the server without waiting (the editor closed).
    void stopServer();

signals:
    void phaseChanged();
    void installChanged();
    // The connection was set from outside.
    void backendChanged();

private:
    void setPhase(Phase phase, std::optional<QString> error = std::nullopt);

    std::shared_ptr<MaskEditorEngine> _engine;
    MaskEditorHost *_editor;
    MaskFrameHost *_frame;
    Phase _phase = Phase::Checking;
    std::optional<QString> _error;
    std::optional<SamInstallProgress> _installProgress;
    std::shared_ptr<SamInstallCancel> _installCancel;
    JobState _installJob;
    std::shared_ptr<SamBackend> _backend;
    QString _gpuLabel;
    bool _gpuWarning = false;
};

} // namespace zorv
