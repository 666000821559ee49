/*
 * Joins the mask editor's controller to its find bar and its operations, which are handed the
 * binding to reach the editor. attach() builds both parts, connects the controller's signals to
 * their refreshes and puts the operations' actions into the panel hooks. Most other methods pass a
 * call on to the controller, or do nothing and answer with false, null, zero or defaults when
 * there is none. MaskEditorParts gets from a controller back to its parts by way of the binding
 * among its children.
 */
#include "masks/mask_editor_binding.h"

#include "masks/mask_editor_controller.h"
#include "masks/sam_runtime_service.h"
#include "ui/choice_dialog.h"

#include <QCoreApplication>

namespace zorv {

namespace {

MaskEditorBinding::OtherModelingLookup &otherModelingLookup()
{
    // Made on first use, so a lookup can be set even during static initialisation. The one lookup
    // serves all bindings in the process.
    static MaskEditorBinding::OtherModelingLookup lookup;
    return lookup;
}

} // namespace

void MaskEditorBinding::setOtherModelingLookup(OtherModelingLookup lookup)
{
    otherModelingLookup() = std::move(lookup);
}

// The controller is the parent and deletes the binding with itself. Being a direct child is also
// what lets MaskEditorParts find it.
MaskEditorBinding::MaskEditorBinding(MaskEditorController &controller)
    : QObject(&controller)
    , _controller(&controller)
{
}

MaskEditorBinding *MaskEditorBinding::attach(MaskEditorController &controller, ChoiceDialogService *dialogs)
{
    auto *binding = new MaskEditorBinding(controller);
    // Settled first, since both the operations and the confirm hook below use it.
    if (!dialogs)
        dialogs = ChoiceDialogService::to();
    binding->_operations = new MaskEditorOperations(binding, dialogs, {}, binding);
    binding->_findBar = new MaskFindBarController(binding, {}, {}, binding);
    // Keeps the action area's plan and the bar's enabled state in step with the editor.
    connect(&controller, &MaskEditorController::generationChanged, binding->_findBar, &MaskFindBarController::refresh);
    connect(&controller, &MaskEditorController::frameChanged, binding->_findBar, &MaskFindBarController::refresh);
    connect(&controller, &MaskEditorController::phaseChanged, binding->_findBar, &MaskFindBarController::refresh);
    connect(&controller, &MaskEditorController::phaseChanged, binding->_operations, &MaskEditorOperations::refreshPlan);
    connect(&controller, &MaskEditorController::settingsChanged, binding->_operations, &MaskEditorOperations::refreshPlan);
    // Starts the loading without waiting for it; nothing has to follow here, hence the empty
    // callback.
    QCoro::connect(binding->_findBar->loadPresets(), binding, [] {});

    // A copy is edited and handed back whole, so hooks not replaced here keep what they had.
    MaskEditorPanelHooks hooks = controller.panelHooks();
    // The hooks are stored with the controller and may be called after these objects are gone. The
    // QPointer is null by then, and the four action hooks do nothing.
    const QPointer<MaskEditorOperations> operations(binding->_operations);
    const QPointer<ChoiceDialogService> choices(dialogs);
    hooks.generate = [operations](MaskEditorController &) {
        if (operations)
            operations->generatePlan();
    };
    hooks.importFolder = [operations](MaskEditorController &) {
        if (operations)
            operations->importFolder();
    };
    hooks.removeAllMasks = [operations](MaskEditorController &) {
        if (operations)
            operations->removeAllMasks();
    };
    hooks.cancelGeneration = [operations](MaskEditorController &) {
        if (operations)
            operations->cancel();
    };
    // A confirm hook already in place is kept; the choice dialog is only the fallback.
    if (!hooks.confirm) {
        hooks.confirm = [choices](QString title, QString message, QString action) -> QCoro::Task<bool> {
            return MaskEditorOperations::askChoice(choices, std::move(title), std::move(message), std::move(action));
        };
    }
    controller.setPanelHooks(std::move(hooks));
    return binding;
}

bool MaskEditorBinding::isOpen() const
{
    return _controller && _controller->isOpen();
}

MaskEditorSession *MaskEditorBinding::session() const
{
    return _controller ? _controller->session() : nullptr;
}

std::shared_ptr<SamBackend> MaskEditorBinding::backend() const
{
    return _controller ? _controller->backend() : nullptr;
}

// Two sources have to agree: the controller must have a backend, and the runtime service must hold
// server info that reports the ability. info is tested before it is dereferenced, as it is empty
// when no server info is known.
bool MaskEditorBinding::canDetect() const
{
    const std::optional<SamServerInfo> info = SamRuntimeService::instance().serverInfo();
    return backend() && info && info->canDetect();
}

bool MaskEditorBinding::canScan() const
{
    const std::optional<SamServerInfo> info = SamRuntimeService::instance().serverInfo();
    return backend() && info && info->canScan();
}

MaskSettings MaskEditorBinding::settings() const
{
    return _controller ? _controller->settings() : MaskSettings{};
}

void MaskEditorBinding::applySettings(const MaskSettings &settings)
{
    if (_controller)
        _controller->applySettings(settings);
}

int MaskEditorBinding::maskCount() const
{
    return _controller ? _controller->maskCount() : 0;
}

void MaskEditorBinding::refreshMaskCount()
{
    if (_controller)
        _controller->refreshMaskCount();
}

void MaskEditorBinding::refreshReview()
{
    if (_controller)
        _controller->refreshReview();
}

void MaskEditorBinding::setChanged()
{
    if (_controller)
        _controller->setChanged();
}

void MaskEditorBinding::setSavedCount(std::optional<int> count)
{
    if (_controller)
        _controller->setSavedCount(count);
}

void MaskEditorBinding::setGeneration(std::shared_ptr<MaskGeneration> generation)
{
    if (_controller)
        _controller->setGeneration(std::move(generation));
}

bool MaskEditorBinding::busy() const
{
    return _controller && _controller->busy();
}

void MaskEditorBinding::setGenerationFeedback(std::optional<QString> status, bool failed)
{
    if (_controller)
        _controller->setGenerationFeedback(std::move(status), failed);
}

void MaskEditorBinding::setProgress(std::optional<double> progress)
{
    if (_controller)
        _controller->setProgress(progress);
}

void MaskEditorBinding::setShowWorkingMask(bool show)
{
    if (_controller)
        _controller->setShowWorkingMask(show);
}

QCoro::Task<void> MaskEditorBinding::loadFrame()
{
    if (!_controller)
        co_return;
    // Nothing after the await uses the binding, so this coroutine does not need it to outlive the
    // load.
    auto loading = _controller->loadFrame();
    co_await std::move(loading);
}

std::optional<QString> MaskEditorBinding::otherModeling() const
{
    const OtherModelingLookup &lookup = otherModelingLookup();
    MaskEditorSession *current = session();
    // Both are tested before the call: an unset lookup cannot be called, and without a session
    // there is no project folder to ask about.
    return lookup && current ? lookup(current->projectDir()) : std::nullopt;
}

bool MaskEditorBinding::frameReady() const
{
    return _controller && _controller->frameReady();
}

int MaskEditorBinding::loadCounter() const
{
    return _controller ? _controller->loadCounter() : 0;
}

void MaskEditorBinding::commitDraft()
{
    if (_controller)
        _controller->commitDraft();
}

// load is passed on unchanged and has no default here, so the caller has to say which frame load
// its request belongs to.
QCoro::Task<void> MaskEditorBinding::predict(int objectId, int load)
{
    if (!_controller)
        co_return;
    auto predicting = _controller->predict(objectId, load);
    co_await std::move(predicting);
}

// Searches direct children only, which is where attach() puts the binding. A null controller, or
// one without a binding, gives null.
MaskFindBarController *MaskEditorParts::findBarOf(MaskEditorController *controller)
{
    const auto *binding = controller ? controller->findChild<MaskEditorBinding *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return binding ? binding->findBar() : nullptr;
}

MaskEditorOperations *MaskEditorParts::operationsOf(MaskEditorController *controller)
{
    const auto *binding = controller ? controller->findChild<MaskEditorBinding *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return binding ? binding->operations() : nullptr;
}

// The prompt belongs to the find bar, so the request goes there and not to the controller.
void MaskEditorBinding::requestDetector()
{
    if (_findBar)
        _findBar->showDetectorPrompt();
}

} // namespace zorv
