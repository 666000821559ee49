/*
 * Runs one mask editor as a hub: the constructor builds the parts and hands itself to them as
 * their host, so a part can reach another through a port here that forwards to whichever part
 * holds the state. Signals of the parts are passed on to the find bar, the operations' plan and
 * the status line. A session change restarts the autosave timer and goes on to the frame list and
 * the marks. open() comes once, after construction; close() saves the prompts before it emits
 * closeRequested, while dispose() drops a pending save instead of writing it.
 */
#include "masks/mask_editor_controller.h"

#include "core/log_manager.h"
#include "core/translations.h"
#include "ui/choice_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>

namespace zorv {

using namespace Qt::StringLiterals;

// Without `questions`, the confirmations go to the member `_choiceQuestions`, which lives as long
// as the controller, so `_questions` is never null.
MaskEditorController::MaskEditorController(MaskEditorSession *session, MaskSettings settings, bool preprocessingAllowed,
                                           std::shared_ptr<MaskEditorEngine> engine, ChoiceDialogService *dialogs,
                                           MaskEditorQuestions *questions, MaskEditorOperations::FolderPicker pickFolder,
                                           QObject *parent)
    : QObject(parent)
    , _session(session)
    , _choiceQuestions(dialogs)
    , _questions(questions ? questions : &_choiceQuestions)
{
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(kSaveDelayMs);
    // The save is a coroutine; tying its end to `this` lets the timer's slot return at once.
    connect(&_saveTimer, &QTimer::timeout, this, [this] { QCoro::connect(savePrompts(), this, [] {}); });

    _server = std::make_unique<MaskServerController>(std::move(engine), this, this);
    _operations = std::make_unique<MaskEditorOperations>(MaskEditorOperations::Hosts{this, this, this, this}, dialogs,
                                                         std::move(pickFolder));
    const JobState *generation = _operations->job();
    // These parts take raw pointers to each other and to the generation job, so the order counts:
    // the frame before the marks, the frame list before the usage.
    _frame = std::make_unique<MaskCurrentFrameController>(this);
    _frameList = std::make_unique<MaskFrameListController>(this, this, generation);
    _prompts = std::make_unique<MaskPromptsController>(this, _frame.get(), generation);
    _usage = std::make_unique<MaskUsageController>(MaskUsageController::Parts{this, this, _frameList.get(), generation, _questions},
                                                   settings, preprocessingAllowed);
    // The installer holds a bare server pointer. Members are destroyed in reverse order of
    // declaration, so the find bar is gone before the server it points to.
    _findBar = std::make_unique<MaskFindBarController>(
        this, this, generation,
        [server = _server.get()](std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) {
            return server->installDetector(std::move(cancel), std::move(progress));
        },
        MaskFindBarController::StoreOpener{}, dialogs);
    // The unique_ptrs delete the parts, so the QML engine must never collect them as well.
    for (QObject *part : std::initializer_list<QObject *>{_server.get(), _operations.get(), _frame.get(), _frameList.get(),
                                                          _prompts.get(), _usage.get(), _findBar.get()})
        QQmlEngine::setObjectOwnership(part, QQmlEngine::CppOwnership);

    connect(_server.get(), &MaskServerController::phaseChanged, _findBar.get(), &MaskFindBarController::refresh);
    connect(_frame.get(), &MaskCurrentFrameController::frameChanged, _findBar.get(), &MaskFindBarController::refresh);
    connect(this, &MaskEditorController::generationChanged, _findBar.get(), &MaskFindBarController::refresh);
    // Relaying the job's start and end through generationChanged also refreshes the find bar,
    // connected above, and makes bindings read the saved count and the other project's name again.
    connect(_operations->job(), &JobState::runningChanged, this, &MaskEditorController::generationChanged);
    // The plan depends on the masks on disk too, which a generation, an import or a removal change.
    connect(_usage.get(), &MaskUsageController::settingsChanged, _operations.get(), &MaskEditorOperations::refreshPlan);
    connect(_frameList.get(), &MaskFrameListController::reviewChanged, _operations.get(), &MaskEditorOperations::refreshPlan);
    // The status line's help follows the tool, the frame's readiness and the connection.
    connect(_prompts.get(), &MaskPromptsController::toolChanged, this, &MaskEditorController::statusChanged);
    connect(_frame.get(), &MaskCurrentFrameController::frameChanged, this, &MaskEditorController::statusChanged);
    connect(_server.get(), &MaskServerController::backendChanged, this, &MaskEditorController::statusChanged);
}

MaskEditorController::~MaskEditorController()
{
    dispose();
}

// Call it once: a second call would connect the session again, and each change would then be
// handled twice. The last two steps are coroutines that may still be running when this returns.
void MaskEditorController::open()
{
    if (!_session)
        return;
    connect(_session, &MaskEditorSession::changed, this, &MaskEditorController::onSessionChanged);
    connect(_session, &MaskEditorSession::promptsSetAside, this,
            [this](const QString &copy) { setMessage(MaskEditorSession::promptsSetAsideText(copy)); });
    _session->setKeep(_usage->keepPurpose());
    refreshMaskCount();
    refreshReview();
    QCoro::connect(_server->prepare(), this, [] {});
    QCoro::connect(_findBar->loadPresets(), this, [] {});
}

// ---- the status line --------------------------------------------------------------------------

QString MaskEditorController::statusText() const
{
    // A message hides the help until setMessage() is given nullopt.
    if (_message)
        return *_message;
    const MaskPromptsController::Tool tool = _prompts->tool();
    if (tool == MaskPromptsController::Tool::Polygon || tool == MaskPromptsController::Tool::FixedPolygon)
        return t(u"mask_editor_polygon_help"_s);
    // Without a backend there is no preparation to announce, so the frame help shows even if the
    // frame is not ready. The index counts from 0 and is shown from 1: index 0 of 12 frames reads
    // as 1 of 12.
    if (_frame->frameReady() || !_server->backend())
        return t(u"mask_editor_frame_help"_s, {{u"index"_s, _frameList->frameIndex() + 1}, {u"total"_s, _frameList->frameCount()}});
    return t(u"mask_editor_preparing_frame"_s);
}

void MaskEditorController::setMessage(std::optional<QString> message)
{
    if (message == _message)
        return;
    _message = std::move(message);
    emit statusChanged();
}

// ---- the ports --------------------------------------------------------------------------------

std::shared_ptr<SamBackend> MaskEditorController::backend() const
{
    return _server->backend();
}

bool MaskEditorController::canDetect() const
{
    return _server->canDetect();
}

bool MaskEditorController::canScan() const
{
    return _server->canScan();
}

bool MaskEditorController::frameReady() const
{
    return _frame->frameReady();
}

int MaskEditorController::loadCounter() const
{
    return _frame->loadCounter();
}

QCoro::Task<void> MaskEditorController::loadFrame()
{
    return _frame->loadFrame();
}

QCoro::Task<void> MaskEditorController::predict(int objectId, int load)
{
    return _frame->predict(objectId, load);
}

void MaskEditorController::commitDraft()
{
    _prompts->commitDraft();
}

void MaskEditorController::setShowWorkingMask(bool show)
{
    _frame->setShowWorkingMask(show);
}

MaskSettings MaskEditorController::settings() const
{
    return _usage->settings();
}

void MaskEditorController::applySettings(const MaskSettings &settings)
{
    _usage->applySettings(settings);
}

int MaskEditorController::maskCount() const
{
    return _usage->maskCount();
}

void MaskEditorController::refreshMaskCount()
{
    _usage->refreshMaskCount();
}

void MaskEditorController::refreshReview()
{
    _frameList->refreshReview();
}

void MaskEditorController::setChanged()
{
    _usage->setChanged();
}

void MaskEditorController::setSavedCount(std::optional<int> count)
{
    // nullopt reads as -1 in the property. An unchanged count emits nothing, which spares the find
    // bar a refresh.
    if (count == _savedCount)
        return;
    _savedCount = count;
    emit generationChanged();
}

void MaskEditorController::setGenerationFeedback(std::optional<QString> status, bool failed)
{
    _generationStatus = std::move(status);
    _generationFailed = failed;
    emit generationChanged();
}

std::optional<QString> MaskEditorController::otherModeling() const
{
    // No lookup set counts as idle, the same as a lookup that finds no running job.
    const std::optional<RunningModelingProject> running = _runningProject ? _runningProject() : std::nullopt;
    if (!running || running->folder.isEmpty() || !_session)
        return std::nullopt;
    // Both paths are made absolute and cleaned so that spelling does not matter: "/a/b/" and
    // "/a/./b" both become "/a/b". Dropping the trailing slash also matters below, where
    // fileName() of "/a/b/" would be empty.
    const QString mine = QDir::cleanPath(QFileInfo(_session->projectDir()).absoluteFilePath());
    const QString theirs = QDir::cleanPath(QFileInfo(running->folder).absoluteFilePath());
    if (mine == theirs)
        return std::nullopt;
    // A job written before projects were named in it has no name: its folder's stands in.
    return running->name.isEmpty() ? QFileInfo(theirs).fileName() : running->name;
}

void MaskEditorController::requestDetector()
{
    // The find bar is the last part made, so a request that comes before it exists is dropped.
    if (_findBar)
        _findBar->showDetectorPrompt();
}

// ---- the keyboard -----------------------------------------------------------------------------

bool MaskEditorController::handleKey(int key, int modifiers, bool isAutoRepeat)
{
    if (_server->phase() != MaskServerController::Phase::Ready || generating() || !_session)
        return false;
    // An unfinished draft gets the key first; only keys it declines reach the map below.
    if (_prompts->handleDraftKey(key, isAutoRepeat))
        return true;
    // The key counts as handled at the first and last frame too, so it does not fall through to
    // another handler there.
    if (key == Qt::Key_Right || key == Qt::Key_Down) {
        _frameList->goToFrame(_session->frameIndex() + 1);
        return true;
    }
    if (key == Qt::Key_Left || key == Qt::Key_Up) {
        _frameList->goToFrame(_session->frameIndex() - 1);
        return true;
    }
    if (key == Qt::Key_Z && (modifiers & Qt::ControlModifier)) {
        _prompts->undo();
        return true;
    }
    if (key == Qt::Key_Delete) {
        _prompts->clearFrame();
        return true;
    }
    // The tools stand in the order of the digits: Key_3 - Key_1 is 2, the polygon. A longer table
    // needs a higher last key here. Held keys and keypad digits stay unhandled.
    if (key >= Qt::Key_1 && key <= Qt::Key_5 && !isAutoRepeat && !(modifiers & Qt::KeypadModifier)) {
        using Tool = MaskPromptsController::Tool;
        static constexpr Tool tools[] = {Tool::Points, Tool::Box, Tool::Polygon, Tool::Rect, Tool::FixedPolygon};
        _prompts->setTool(tools[key - Qt::Key_1]);
        return true;
    }
    return false;
}

// ---- saving and closing -----------------------------------------------------------------------

void MaskEditorController::onSessionChanged()
{
    saveSoon();
    _frameList->onSessionChanged();
    _prompts->onSessionChanged();
}

void MaskEditorController::saveSoon()
{
    // Starting a running timer restarts it, so changes at 0, 400 and 900 ms lead to one save at
    // 1900 ms.
    if (!_closed)
        _saveTimer.start();
}

QCoro::Task<void> MaskEditorController::savePrompts()
{
    // The controller may be destroyed while the save is awaited, so no member is touched after it
    // until `self` is checked. The log line needs only the result and is written either way.
    QPointer<MaskEditorController> self(this);
    if (!_session)
        co_return;
    auto saving = _session->save();
    const MaskPromptsSaveResult result = co_await std::move(saving);
    if (!result.ok)
        LogManager::instance().warning(u"mask prompts not saved: "_s + result.error);
    if (!self)
        co_return;
    // While close() is saving, `_closed` is still false, so a failure then shows in the status
    // line too.
    if (!result.ok && !_closed)
        setMessage(t(u"mask_editor_prompts_not_saved"_s, {{u"error"_s, result.error}}));
    emit promptsSaved(result.ok, result.error);
}

QCoro::Task<bool> MaskEditorController::close()
{
    QPointer<MaskEditorController> self(this);
    // `_closing` turns away a second Done while the first is still saving.
    if (generating() || _closing || _closed)
        co_return false;
    _closing = true;
    // The save below writes what the pending autosave would have written. A failed save does not
    // stop the close; it is reported by savePrompts().
    _saveTimer.stop();
    auto saving = savePrompts();
    co_await std::move(saving);
    if (!self)
        co_return false;
    _server->stopServer();
    // Set before closeRequested, so its receivers already find isOpen() false.
    _closed = true;
    _closing = false;
    emit closeRequested(_usage->changed());
    co_return true;
}

void MaskEditorController::done()
{
    QCoro::connect(close(), this, [](bool) {});
}

void MaskEditorController::dispose()
{
    // May run twice, since the dialog calls it and the destructor calls it again. The session is a
    // QPointer and can be null here.
    if (_session)
        disconnect(_session, nullptr, this, nullptr);
    _saveTimer.stop();
    if (_server)
        _server->cancelInstall();
    if (_findBar)
        _findBar->close();
    _closed = true;
}

} // namespace zorv
