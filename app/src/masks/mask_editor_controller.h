#pragma once

#include "core/job_state.h"
#include "masks/mask_current_frame_controller.h"
#include "masks/mask_editor_host.h"
#include "masks/mask_editor_operations.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_find_bar_controller.h"
#include "masks/mask_frame_list_controller.h"
#include "masks/mask_prompts_controller.h"
#include "masks/mask_server_controller.h"
#include "masks/mask_settings.h"
#include "masks/mask_usage_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class ChoiceDialogService;

// One open mask editor. Its parts, each a sub-controller the screens bind to: the segmentation
// server (`server`), the frame list (`frameList`), the current frame (`frame`), the marks
// (`prompts`), how the masks are used (`usage`), the side panel's operations and the find bar.
// The editor itself keeps the status line, the generation feedback, the keyboard map, and the
// prompts' autosave one second after the last change of the session; it implements the ports its
// parts reach it through. Owns nothing of the session but its listening; the dialog owns both.
// UI thread only.
class MaskEditorController : public QObject,
                             public MaskEditorHost,
                             public MaskFrameHost,
                             public MaskStorageHost,
                             public MaskGenerationHost
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by MaskEditorDialog::show")

    Q_PROPERTY(zorv::MaskEditorSession *session READ session CONSTANT FINAL)
    Q_PROPERTY(zorv::MaskServerController *server READ server CONSTANT FINAL)
    Q_PROPERTY(zorv::MaskFrameListController *frameList READ frameList CONSTANT FINAL)
    Q_PROPERTY(zorv::MaskCurrentFrameController *frame READ frame CONSTANT FINAL)
    Q_PROPERTY(zorv::MaskPromptsController *prompts READ prompts CONSTANT FINAL)
    Q_PROPERTY(zorv::MaskUsageController *usage READ usage CONSTANT FINAL)
    Q_PROPERTY(zorv::MaskEditorOperations *operations READ operations CONSTANT FINAL)
    Q_PROPERTY(zorv::MaskFindBarController *findBar READ findBar CONSTANT FINAL)

    // The mask generation of the side panel (the operations' job): the canvas, the object list and
    // "Done" are off while it runs.
    Q_PROPERTY(zorv::JobState *generationJob READ generationJob CONSTANT FINAL)
    // Generation feedback beside `generationJob`: the status line and whether it reports a failure.
    Q_PROPERTY(QString generationStatus READ generationStatus NOTIFY generationChanged FINAL)
    Q_PROPERTY(bool generationFailed READ generationFailed NOTIFY generationChanged FINAL)
    // -1 hides the saved banner.
    Q_PROPERTY(int savedCount READ savedCount NOTIFY generationChanged FINAL)
    Q_PROPERTY(QString otherModelingName READ otherModelingName NOTIFY generationChanged FINAL)

    // The status line under the canvas: the last message, else the help of the tool and frame.
    Q_PROPERTY(QString message READ message NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged FINAL)

public:
    static constexpr int kSaveDelayMs = 1000;

    // `session`, `dialogs` and `questions` must outlive the controller. `dialogs` shows the
    // editor's choice dialogs (none: nothing is asked, the answer is no); `questions` asks the
    // editor's own confirmations (none: through `dialogs`); `pickFolder` asks for the import
    // folder (none: the platform's folder picker).
    MaskEditorController(MaskEditorSession *session, MaskSettings settings, bool preprocessingAllowed,
                         std::shared_ptr<MaskEditorEngine> engine, ChoiceDialogService *dialogs, MaskEditorQuestions *questions = nullptr,
                         MaskEditorOperations::FolderPicker pickFolder = {}, QObject *parent = nullptr);
    ~MaskEditorController() override;

    // The opening steps: listens to the session, sets its keep flag, counts the masks, reads the
    // review data and starts the preparation.
    void open();

    // The parts.
    [[nodiscard]] MaskServerController *server() const { return _server.get(); }
    [[nodiscard]] MaskFrameListController *frameList() const { return _frameList.get(); }
    [[nodiscard]] MaskCurrentFrameController *frame() const { return _frame.get(); }
    [[nodiscard]] MaskPromptsController *prompts() const { return _prompts.get(); }
    [[nodiscard]] MaskUsageController *usage() const { return _usage.get(); }
    [[nodiscard]] MaskEditorOperations *operations() const { return _operations.get(); }
    [[nodiscard]] MaskFindBarController *findBar() const { return _findBar.get(); }

    [[nodiscard]] JobState *generationJob() const { return _operations->job(); }
    [[nodiscard]] QString generationStatus() const { return _generationStatus.value_or(QString()); }
    [[nodiscard]] bool generationFailed() const { return _generationFailed; }
    [[nodiscard]] int savedCount() const { return _savedCount.value_or(-1); }
    [[nodiscard]] QString otherModelingName() const { return otherModeling().value_or(QString()); }
    // Who runs modeling jobs now: the project of the running job, none when idle.
    void setRunningProject(std::function<std::optional<RunningModelingProject>()> runningProject)
    {
        _runningProject = std::move(runningProject);
    }
    [[nodiscard]] QString message() const { return _message.value_or(QString()); }
    [[nodiscard]] QString statusText() const;

    // The keyboard map: true when the key was handled.
    Q_INVOKABLE bool handleKey(int key, int modifiers, bool isAutoRepeat);

    // Done: saves the prompts, stops the server without waiting; false while busy.
    QCoro::Task<bool> close();
    Q_INVOKABLE void done();
    // Disposal: stops listening, drops the pending save, cancels a running install.
    void dispose();
    [[nodiscard]] bool savePending() const { return _saveTimer.isActive(); }

    // MaskEditorHost
    [[nodiscard]] bool isOpen() const override { return !_closed; }
    [[nodiscard]] MaskEditorSession *session() const override { return _session; }
    [[nodiscard]] std::shared_ptr<SamBackend> backend() const override;
    [[nodiscard]] bool canDetect() const override;
    [[nodiscard]] bool canScan() const override;
    void setMessage(std::optional<QString> message) override;

    // MaskFrameHost
    [[nodiscard]] bool frameReady() const override;
    [[nodiscard]] int loadCounter() const override;
    QCoro::Task<void> loadFrame() override;
    QCoro::Task<void> predict(int objectId, int load) override;
    void commitDraft() override;
    void setShowWorkingMask(bool show) override;

    // MaskStorageHost
    [[nodiscard]] MaskSettings settings() const override;
    void applySettings(const MaskSettings &settings) override;
    [[nodiscard]] int maskCount() const override;
    void refreshMaskCount() override;
    void refreshReview() override;
    void setChanged() override;

    // MaskGenerationHost
    void setSavedCount(std::optional<int> count) override;
    void setGenerationFeedback(std::optional<QString> status, bool failed) override;
    [[nodiscard]] std::optional<QString> otherModeling() const override;
    void requestDetector() override;

signals:
    void statusChanged();
    void generationChanged();
    // The dialog closes with `changed`.
    void closeRequested(bool changed);
    // One write of the prompts file ended (the autosave and the close's).
    void promptsSaved(bool ok, const QString &error);

private:
    [[nodiscard]] bool generating() const { return _operations->job()->running(); }
    void onSessionChanged();
    void saveSoon();
    QCoro::Task<void> savePrompts();

    QPointer<MaskEditorSession> _session;
    ChoiceDialogQuestions _choiceQuestions;
    MaskEditorQuestions *_questions;
    // The parts. The server comes first (the operations ask it at once whether it can scan),
    // then the operations, whose generation job the later parts watch.
    std::unique_ptr<MaskServerController> _server;
    std::unique_ptr<MaskEditorOperations> _operations;
    std::unique_ptr<MaskCurrentFrameController> _frame;
    std::unique_ptr<MaskFrameListController> _frameList;
    std::unique_ptr<MaskPromptsController> _prompts;
    std::unique_ptr<MaskUsageController> _usage;
    std::unique_ptr<MaskFindBarController> _findBar;
    std::function<std::optional<RunningModelingProject>()> _runningProject;
    std::optional<int> _savedCount;
    std::optional<QString> _message;
    std::optional<QString> _generationStatus;
    bool _generationFailed = false;
    QTimer _saveTimer;
    bool _closed = false;   // closed or disposed: later results are dropped
    bool _closing = false;  // a close is saving
};

} // namespace zorv
