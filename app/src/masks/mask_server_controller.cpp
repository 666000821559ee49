/*
 * Takes the mask editor from a runtime that may be missing to a connected segmentation server,
 * reporting each step as a phase. prepare() either stops at NeedInstall or goes on to start(), and
 * an install() that succeeds ends in start() as well. Two engines can stand behind the controller:
 * one forwards to the shared runtime and its installer, the other refuses to start or install. A
 * coroutine may resume after the controller is destroyed or the editor closed, so each keeps a
 * QPointer to the controller and checks it before touching members again.
 */
#include "masks/mask_server_controller.h"

#include "core/translations.h"
#include "masks/mask_editor_host.h"
#include "masks/mask_editor_session.h"
#include "masks/sam_client.h"
#include "masks/sam_runtime_service.h"

#include <QCoreApplication>
#include <QPointer>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Server calls go to the shared runtime, while installs go to the static installer with that
// runtime's settings.
class StudioMaskEngine : public MaskEditorEngine
{
public:
    explicit StudioMaskEngine(SamRuntimeService &runtime)
        : _runtime(runtime)
    {
    }
    // The developer variables stand for an installed runtime (the launch resolves them).
    bool isInstalled() const override
    {
        return _runtime.developerOverrideAllowed() || SamInstallService::isInstalled();
    }
    QCoro::Task<std::shared_ptr<SamClient>> ensureStarted() override { return _runtime.ensureStarted(); }
    QCoro::Task<void> stop() override { return _runtime.stop(); }
    QCoro::Task<void> install(std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) override
    {
        return SamInstallService::install(_runtime.settings(), std::move(cancel), std::move(progress));
    }
    QCoro::Task<void> installDetector(std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) override
    {
        return SamInstallService::installDetector(_runtime.settings(), std::move(cancel), std::move(progress));
    }
    std::optional<SamServerInfo> serverInfo() const override { return _runtime.serverInfo(); }

private:
    SamRuntimeService &_runtime;  // application lifetime
};

// With this engine prepare() ends at NeedInstall, and a download() from there passes stop() and
// then ends in Failed with the message thrown here.
class NoMaskEngine : public MaskEditorEngine
{
public:
    bool isInstalled() const override { return false; }
    QCoro::Task<std::shared_ptr<SamClient>> ensureStarted() override
    {
        throw SamServerException(t(u"mask_editor_something_wrong"_s));
        // The co_return makes this function a coroutine, so the exception is kept in the task and
        // surfaces at the co_await instead of at the call.
        co_return std::shared_ptr<SamClient>();
    }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> install(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback) override
    {
        throw SamInstallException(t(u"mask_editor_something_wrong"_s));
        co_return;
    }
    QCoro::Task<void> installDetector(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback) override
    {
        throw SamInstallException(t(u"mask_editor_something_wrong"_s));
        co_return;
    }
    std::optional<SamServerInfo> serverInfo() const override { return std::nullopt; }
};

} // namespace

std::shared_ptr<MaskEditorEngine> MaskEditorEngine::studio(SamRuntimeService &runtime)
{
    return std::make_shared<StudioMaskEngine>(runtime);
}

std::shared_ptr<MaskEditorEngine> MaskEditorEngine::none()
{
    return std::make_shared<NoMaskEngine>();
}

// A null engine is replaced here, so the methods below can use _engine without a null check.
MaskServerController::MaskServerController(std::shared_ptr<MaskEditorEngine> engine, MaskEditorHost *editor,
                                           MaskFrameHost *frame, QObject *parent)
    : QObject(parent)
    , _engine(engine ? std::move(engine) : MaskEditorEngine::none())
    , _editor(editor)
    , _frame(frame)
{
}

MaskServerController::~MaskServerController() = default;

// Divides by 1024 * 1024 * 1024, so 1610612736 bytes give "1.50 GB".
QString MaskServerController::gigabytes(qint64 bytes)
{
    // Two decimals with a point, whatever the locale.
    return QString::number(double(bytes) / 1073741824.0, 'f', 2) + u" GB"_s;
}

// The server and install exceptions carry their own QString message; other exceptions fall back to
// what(), read as UTF-8.
QString MaskServerController::failureText(const std::exception &error)
{
    if (const auto *server = dynamic_cast<const SamServerException *>(&error))
        return server->message();
    if (const auto *install = dynamic_cast<const SamInstallException *>(&error))
        return install->message();
    return QString::fromUtf8(error.what());
}

QString MaskServerController::installStatus() const
{
    // Before the first report there is nothing to dereference, so this test must come ahead of the
    // switch.
    if (!_installProgress || _installProgress->phase == SamInstallPhase::Done)
        return t(u"mask_editor_connecting"_s);
    switch (_installProgress->phase) {
    case SamInstallPhase::Downloading: {
        // A total below 1 means the size is not known, and "?" stands in its place.
        const QString total = _installProgress->total < 1 ? u"?"_s : gigabytes(_installProgress->total);
        return t(u"mask_editor_downloading"_s, {{u"received"_s, gigabytes(_installProgress->received)}, {u"total"_s, total}});
    }
    case SamInstallPhase::Extracting:
        return t(u"mask_editor_installing"_s);
    case SamInstallPhase::Environment:
        return t(u"mask_editor_setting_up_python"_s);
    case SamInstallPhase::Done:
        break;
    }
    return t(u"mask_editor_connecting"_s);
}

// Cancelling is possible before the first report and while downloading, but not while files are
// extracted or the environment is set up.
bool MaskServerController::installCancellable() const
{
    if (_phase != Phase::Installing)
        return false;
    return !_installProgress
        || (_installProgress->phase != SamInstallPhase::Extracting && _installProgress->phase != SamInstallPhase::Environment);
}

// Without a backend the engine is not asked at all; with one, the answer is still false until the
// engine has server info.
bool MaskServerController::canDetect() const
{
    const std::optional<SamServerInfo> info = _backend ? _engine->serverInfo() : std::nullopt;
    return info && info->canDetect();
}

bool MaskServerController::canScan() const
{
    const std::optional<SamServerInfo> info = _backend ? _engine->serverInfo() : std::nullopt;
    return info && info->canScan();
}

// Leaves the phase as it is. canDetect() and canScan() still take their answer from the engine,
// not from this backend.
void MaskServerController::setBackendForTesting(std::shared_ptr<SamBackend> backend)
{
    _backend = std::move(backend);
    emit backendChanged();
}

QCoro::Task<void> MaskServerController::installDetector(std::shared_ptr<SamInstallCancel> cancel,
                                                        SamInstallProgressCallback progress)
{
    return _engine->installDetector(std::move(cancel), std::move(progress));
}

// The error is replaced on each change, so leaving it out clears the previous text. installChanged
// goes out too because installCancellable() depends on the phase.
void MaskServerController::setPhase(Phase phase, std::optional<QString> error)
{
    _phase = phase;
    _error = std::move(error);
    emit phaseChanged();
    emit installChanged();
}

QCoro::Task<void> MaskServerController::prepare()
{
    QPointer<MaskServerController> self(this);
    const bool installed = _engine->isInstalled();
    if (!self || !_editor->isOpen())
        co_return;
    if (!installed) {
        setPhase(Phase::NeedInstall);
        co_return;
    }
    auto starting = start();
    co_await std::move(starting);
}

QCoro::Task<void> MaskServerController::start()
{
    QPointer<MaskServerController> self(this);
    setPhase(Phase::Starting);
    QString failure;
    bool failed = false;
    try {
        auto ensuring = _engine->ensureStarted();
        std::shared_ptr<SamClient> client = co_await std::move(ensuring);
        if (!self || !_editor->isOpen())
            co_return;
        // The callback owns a reference to the engine rather than to the controller, so the
        // backend can still ask for a client after the controller is gone.
        const std::shared_ptr<MaskEditorEngine> engine = _engine;
        _backend = std::make_shared<ClientSamBackend>(std::move(client), [engine] { return engine->ensureStarted(); });
        const std::optional<SamServerInfo> info = _engine->serverInfo();
        if (!info) {
            _gpuLabel.clear();
            _gpuWarning = false;
        } else if (info->usesGpu()) {
            // The reported GPU name is preferred; the device string fills in when there is none.
            _gpuLabel = info->gpu.value_or(info->device);
            _gpuWarning = false;
        } else {
            _gpuLabel = t(u"mask_editor_no_gpu_windows"_s);
            _gpuWarning = true;
        }
        if (MaskEditorSession *session = _editor->session())
            session->setCanScan(info && info->canScan());
        // Comes after the backend and the GPU fields are set, because phaseChanged is also the
        // notification for gpuLabel and gpuWarning.
        setPhase(Phase::Ready);
        // Still inside the try: if loading the frame throws, the phase goes from Ready to Failed.
        auto loading = _frame->loadFrame();
        co_await std::move(loading);
    } catch (const std::exception &error) {
        failed = true;
        failure = failureText(error);
    }
    if (failed && self && _editor->isOpen())
        setPhase(Phase::Failed, failure);
}

QCoro::Task<void> MaskServerController::install()
{
    QPointer<MaskServerController> self(this);
    auto cancel = std::make_shared<SamInstallCancel>();
    // Kept in a member so cancelInstall() can reach the running install; the local copy goes to
    // the engine.
    _installCancel = cancel;
    // Drops the last report of an earlier attempt, which would otherwise decide the status text
    // and whether this install can be cancelled.
    _installProgress.reset();
    _installJob.begin();
    _installJob.setProgress(-1.0);
    setPhase(Phase::Installing);
    std::optional<Phase> outcome;
    QString failure;
    try {
        auto stopping = _engine->stop();
        co_await std::move(stopping);
        // Reports may arrive after the editor closed or the controller was destroyed; these are
        // dropped.
        SamInstallProgressCallback progress = [self](const SamInstallProgress &report) {
            if (!self || !self->_editor->isOpen())
                return;
            self->_installProgress = report;
            // 512 of 2048 bytes give 0.25; an unknown total or a later phase gives -1.
            const bool known = report.phase == SamInstallPhase::Downloading && report.total > 0;
            self->_installJob.setProgress(known ? double(report.received) / double(report.total) : -1.0);
            emit self->installChanged();
        };
        auto installing = _engine->install(cancel, std::move(progress));
        co_await std::move(installing);
    } catch (const SamInstallCancelled &) {
        // A cancel is no failure: the phase returns to NeedInstall, from which download() can run
        // again.
        outcome = Phase::NeedInstall;
    } catch (const std::exception &error) {
        outcome = Phase::Failed;
        failure = failureText(error);
    }
    if (!self)
        co_return;
    _installCancel.reset();
    // An empty outcome means that nothing was thrown. The job is finished before the check for an
    // open editor, so its listeners hear the end even when the editor has closed.
    if (!outcome)
        _installJob.finish(JobOutcome::success());
    else if (*outcome == Phase::Failed)
        _installJob.finish(JobOutcome::failure(failure));
    else
        _installJob.finish(JobOutcome::failure({}, u"cancelled"_s));
    if (!_editor->isOpen())
        co_return;
    if (outcome) {
        setPhase(*outcome, outcome == Phase::Failed ? std::optional<QString>(failure) : std::nullopt);
        co_return;
    }
    auto starting = start();
    co_await std::move(starting);
}

// Goes through prepare() rather than start(), so the installed check runs again and a failed
// install leads back to NeedInstall if the runtime is still missing.
void MaskServerController::tryAgain()
{
    if (_phase == Phase::Failed)
        QCoro::connect(prepare(), this, [] {});
}

// install() sets the Installing phase before it first suspends, so a second call in the meantime
// fails this test and starts nothing.
void MaskServerController::download()
{
    if (_phase == Phase::NeedInstall)
        QCoro::connect(install(), this, [] {});
}

// Only signals the cancel; the phase changes once install() sees the resulting exception. Does
// nothing when no install is running.
void MaskServerController::cancelInstall()
{
    if (_installCancel)
        _installCancel->cancel();
}

void MaskServerController::stopServer()
{
    // The application is the context instead of this controller, which may be destroyed before the
    // stop completes.
    QCoro::connect(_engine->stop(), QCoreApplication::instance(), [] {});
}

} // namespace zorv
