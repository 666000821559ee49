#pragma once

#include "core/job_state.h"
#include "inputs/image_orientation.h"
#include "masks/mask_editor_operations.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_find_bar_controller.h"
#include "masks/mask_settings.h"
#include "masks/sam_install_service.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class SamRuntimeService;

class MaskGeneration;
class SamBackend;
class SamClient;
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

class MaskEditorController;

// One row of the editor's frame list. The tooltip texts are made by the editor, in the language
// of the moment the row was built.
struct MaskFrameRow {
    QString name;  // the file name without its folder
    bool check = false;
    bool current = false;
    std::optional<double> coverage;  // 0..1; none: no bar
    QString coverageTip;
    int marked = 0;  // objects with a prompt on the frame
    QString markTip;

    bool operator==(const MaskFrameRow &) const = default;
};

// The frame list of the current sequence. The list is set whole, but a list of the same sequence
// and length changes the rows in place: the view keeps its scroll position, which a reset (a new
// sequence) puts back at the top.
class MaskFrameListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")

public:
    enum Role {
        NumberRole = Qt::UserRole + 1,  // counted from 1
        NameRole,
        CheckRole,
        CurrentRole,
        HasCoverageRole,
        CoverageFillRole,  // coverage / 0.3, clamped to 0.04..1
        CoverageTipRole,
        MarkedRole,
        MarkTipRole,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setRows(const QString &sequence, QList<MaskFrameRow> rows);
    [[nodiscard]] const QList<MaskFrameRow> &rows() const { return _rows; }

private:
    std::optional<QString> _sequence;  // none before the first list
    QList<MaskFrameRow> _rows;
};

// The questions the editor itself asks.
class MaskEditorQuestions
{
public:
    virtual ~MaskEditorQuestions() = default;

    // Asks with a title, a message and the confirming action's text; true when confirmed.
    virtual QCoro::Task<bool> confirm(QString title, QString message, QString action) = 0;
};

// The questions through the studio's choice dialog (cancel, then the action); without a dialog
// service nothing is confirmed.
class ChoiceDialogQuestions final : public MaskEditorQuestions
{
public:
    explicit ChoiceDialogQuestions(ChoiceDialogService *dialogs);

    QCoro::Task<bool> confirm(QString title, QString message, QString action) override;

private:
    QPointer<ChoiceDialogService> _dialogs;
};

// The state of one open mask editor: the phase from the runtime check to the ready work area, the
// current settings and mask count, the current frame as the server holds it, the object previews,
// the draft object, the tool, the status line and the generation feedback. Saves the prompts one
// second after the last change of the session. Owns nothing of the session but its listening;
// the dialog owns both. UI thread only.
class MaskEditorController : public QObject, public MaskEditorHost
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by MaskEditorDialog::show")

    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY phaseChanged FINAL)
    Q_PROPERTY(QString installStatus READ installStatus NOTIFY installChanged FINAL)
    // The runtime's download and install: progress is received / total while downloading with a
    // known total, -1 (the bar runs indeterminate) otherwise; one finished() per install, also
    // after a cancel (not ok, no message).
    Q_PROPERTY(zorv::JobState *installJob READ installJob CONSTANT FINAL)
    // The mask generation of the side panel (the operations' job): the canvas, the object list and
    // "Done" are off while it runs.
    Q_PROPERTY(zorv::JobState *generationJob READ generationJob CONSTANT FINAL)
    Q_PROPERTY(bool installCancellable READ installCancellable NOTIFY installChanged FINAL)
    Q_PROPERTY(QString gpuLabel READ gpuLabel NOTIFY phaseChanged FINAL)
    Q_PROPERTY(bool gpuWarning READ gpuWarning NOTIFY phaseChanged FINAL)
    Q_PROPERTY(QString purposeLine READ purposeLine NOTIFY settingsChanged FINAL)

    // The session and what the work area reads of it; `sessionChanged` follows every session change.
    Q_PROPERTY(MaskEditorSession *session READ session CONSTANT FINAL)
    Q_PROPERTY(int seqIndex READ seqIndex NOTIFY sessionChanged FINAL)
    Q_PROPERTY(int frameIndex READ frameIndex NOTIFY sessionChanged FINAL)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY sessionChanged FINAL)
    Q_PROPERTY(QString framePath READ framePath NOTIFY sessionChanged FINAL)
    Q_PROPERTY(QVariantList sequenceItems READ sequenceItems NOTIFY sessionChanged FINAL)
    Q_PROPERTY(MaskFrameListModel *frameRows READ frameRows CONSTANT FINAL)
    Q_PROPERTY(int markedFrames READ markedFrames NOTIFY sessionChanged FINAL)
    Q_PROPERTY(QVariantList checkFrames READ checkFrames NOTIFY reviewChanged FINAL)
    Q_PROPERTY(QVariantList objectRows READ objectRows NOTIFY sessionChanged FINAL)
    Q_PROPERTY(QVariantList fixedAreaRows READ fixedAreaRows NOTIFY sessionChanged FINAL)
    Q_PROPERTY(int dilate READ dilate WRITE setDilate NOTIFY sessionChanged FINAL)

    // The current frame.
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool imageReadable READ imageReadable NOTIFY frameChanged FINAL)
    Q_PROPERTY(int orientation READ orientation NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool frameReady READ frameReady NOTIFY frameChanged FINAL)
    Q_PROPERTY(int loadCounter READ loadCounter NOTIFY frameChanged FINAL)
    // [{id, color, source}] with a data URL of the preview PNG, in the previews' order.
    Q_PROPERTY(QVariantList overlays READ overlays NOTIFY frameChanged FINAL)
    Q_PROPERTY(QString workingMaskSource READ workingMaskSource NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool hasWorkingMask READ hasWorkingMask NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool showWorkingMask READ showWorkingMask WRITE setShowWorkingMask NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool canvasEnabled READ canvasEnabled NOTIFY frameChanged FINAL)
    // What the canvas draws: [{bytes, color}] previews, the stored mask, the selected object's
    // prompt ({points, labels, box, polygon}; null when none) and the sequence's fixed areas.
    Q_PROPERTY(QVariantList canvasOverlays READ canvasOverlays NOTIFY frameChanged FINAL)
    Q_PROPERTY(QByteArray workingMaskBytes READ workingMaskBytes NOTIFY frameChanged FINAL)
    Q_PROPERTY(QVariant currentPrompt READ currentPromptVariant NOTIFY sessionChanged FINAL)
    Q_PROPERTY(QVariantList fixedRects READ fixedRects NOTIFY sessionChanged FINAL)
    Q_PROPERTY(QVariantList fixedPolygons READ fixedPolygons NOTIFY sessionChanged FINAL)
    // The side panel's operations and the find bar.
    Q_PROPERTY(MaskEditorOperations *operations READ operations CONSTANT FINAL)
    Q_PROPERTY(MaskFindBarController *findBar READ findBar CONSTANT FINAL)
    Q_PROPERTY(QString otherModelingName READ otherModelingName NOTIFY generationChanged FINAL)

    // Tools, the draft and the status line.
    Q_PROPERTY(Tool tool READ tool WRITE setTool NOTIFY toolChanged FINAL)
    Q_PROPERTY(bool hasDraft READ hasDraft NOTIFY draftChanged FINAL)
    Q_PROPERTY(bool editingExisting READ editingExisting NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString draftTitle READ draftTitle NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString draftColor READ draftColor NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString draftName READ draftName NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString selectedColor READ selectedColor NOTIFY sessionChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged FINAL)

    // Settings and masks.
    Q_PROPERTY(bool keepPurpose READ keepPurpose NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool preprocessingAllowed READ preprocessingAllowed CONSTANT FINAL)
    Q_PROPERTY(bool preprocessing READ preprocessing NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool modeling READ modeling NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int maskCount READ maskCount NOTIFY settingsChanged FINAL)
    // -1 hides the saved banner.
    Q_PROPERTY(int savedCount READ savedCount NOTIFY generationChanged FINAL)
    Q_PROPERTY(bool changed READ changed NOTIFY settingsChanged FINAL)

    // Generation feedback beside `generationJob`: the status line and whether it reports a failure.
    Q_PROPERTY(QString generationStatus READ generationStatus NOTIFY generationChanged FINAL)
    Q_PROPERTY(bool generationFailed READ generationFailed NOTIFY generationChanged FINAL)

public:
    enum class Phase { Checking, NeedInstall, Installing, Starting, Ready, Failed };
    Q_ENUM(Phase)
    enum class Tool { Points, Box, Polygon, Rect, FixedPolygon };
    Q_ENUM(Tool)

    static constexpr int kSaveDelayMs = 1000;
    static constexpr int kFrameRowHeight = 44;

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

    // "#RRGGBB" of the object colour by id.
    [[nodiscard]] static QString objectColor(int id);
    // Byte counts as "1.23 GB".
    [[nodiscard]] static QString gigabytes(qint64 bytes);

    // State.
    [[nodiscard]] Phase phase() const { return _phase; }
    [[nodiscard]] QString errorText() const { return _error.value_or(QString()); }
    [[nodiscard]] QString installStatus() const;
    [[nodiscard]] JobState *installJob() { return &_installJob; }
    [[nodiscard]] JobState *generationJob() const { return _operations->job(); }
    [[nodiscard]] bool installCancellable() const;
    [[nodiscard]] QString gpuLabel() const { return _gpuLabel; }
    [[nodiscard]] bool gpuWarning() const { return _gpuWarning; }
    [[nodiscard]] QString purposeLine() const;
    [[nodiscard]] MaskEditorSession *session() const override { return _session; }
    [[nodiscard]] int seqIndex() const;
    [[nodiscard]] int frameIndex() const;
    [[nodiscard]] int frameCount() const;
    [[nodiscard]] QString framePath() const;
    [[nodiscard]] QVariantList sequenceItems() const;
    [[nodiscard]] MaskFrameListModel *frameRows() const { return _frameRows; }
    [[nodiscard]] int markedFrames() const;
    [[nodiscard]] QVariantList checkFrames() const;
    [[nodiscard]] QVariantList objectRows() const;
    [[nodiscard]] QVariantList fixedAreaRows() const;
    [[nodiscard]] int dilate() const;
    void setDilate(int value);
    [[nodiscard]] QSize imageSize() const { return _imageSize.value_or(QSize()); }
    [[nodiscard]] bool imageReadable() const { return _imageSize.has_value(); }
    [[nodiscard]] int orientation() const { return _orientation.orientation(); }
    [[nodiscard]] bool frameReady() const override { return _frameReady; }
    [[nodiscard]] int loadCounter() const override { return _loadCounter; }
    [[nodiscard]] QVariantList overlays() const;
    [[nodiscard]] const QHash<int, QByteArray> &previews() const { return _previews; }
    [[nodiscard]] QString workingMaskSource() const;
    [[nodiscard]] bool hasWorkingMask() const { return _workingMask.has_value(); }
    [[nodiscard]] bool showWorkingMask() const { return _showWorkingMask; }
    void setShowWorkingMask(bool show) override;
    [[nodiscard]] bool canvasEnabled() const;
    [[nodiscard]] QVariantList canvasOverlays() const;
    [[nodiscard]] QByteArray workingMaskBytes() const { return _workingMask.value_or(QByteArray()); }
    [[nodiscard]] QVariant currentPromptVariant() const;
    [[nodiscard]] QVariantList fixedRects() const;
    [[nodiscard]] QVariantList fixedPolygons() const;
    [[nodiscard]] MaskEditorOperations *operations() const { return _operations.get(); }
    [[nodiscard]] MaskFindBarController *findBar() const { return _findBar.get(); }
    [[nodiscard]] QString otherModelingName() const { return otherModeling().value_or(QString()); }
    // Who runs modeling jobs now: the project folder of the running job, none when idle.
    void setRunningProject(std::function<std::optional<QString>()> runningProject)
    {
        _runningProject = std::move(runningProject);
    }
    [[nodiscard]] Tool tool() const { return _tool; }
    void setTool(Tool tool);
    [[nodiscard]] bool hasDraft() const;
    [[nodiscard]] std::optional<int> draftId() const { return hasDraft() ? _draftId : std::nullopt; }
    [[nodiscard]] bool editingExisting() const { return _editing; }
    [[nodiscard]] QString draftTitle() const;
    [[nodiscard]] QString draftColor() const;
    [[nodiscard]] QString draftName() const;
    [[nodiscard]] QString selectedColor() const;
    [[nodiscard]] QString message() const { return _message.value_or(QString()); }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] MaskSettings settings() const override { return _settings; }
    [[nodiscard]] ChoiceDialogService *dialogs() const override;
    [[nodiscard]] bool keepPurpose() const { return _settings.purpose == MaskPurpose::Keep; }
    [[nodiscard]] bool preprocessingAllowed() const { return _preprocessingAllowed; }
    [[nodiscard]] bool preprocessing() const { return _preprocessingAllowed && _settings.preprocessing; }
    [[nodiscard]] bool modeling() const { return _settings.modeling; }
    [[nodiscard]] int maskCount() const override { return _maskCount; }
    [[nodiscard]] int savedCount() const { return _savedCount.value_or(-1); }
    [[nodiscard]] bool changed() const { return _changed; }
    [[nodiscard]] QString generationStatus() const { return _generationStatus.value_or(QString()); }
    [[nodiscard]] bool generationFailed() const { return _generationFailed; }
    [[nodiscard]] const QList<std::optional<double>> &coverage() const { return _coverage; }
    [[nodiscard]] const QSet<int> &framesToCheck() const { return _framesToCheck; }
    [[nodiscard]] std::shared_ptr<SamBackend> backend() const override { return _backend; }
    [[nodiscard]] bool isOpen() const override { return !_closed; }
    [[nodiscard]] bool canDetect() const override;
    [[nodiscard]] bool canScan() const override;
    [[nodiscard]] std::optional<QString> otherModeling() const override;
    void requestDetector() override;

    // What the side panel's operations use.
    // Replaces the settings, sets the session's keep flag and `changed`, writes the settings file.
    void applySettings(const MaskSettings &settings) override;
    // The working-mask count from storage; a project without a settings file and without masks
    // falls back to the defaults of the current purpose.
    void refreshMaskCount() override;
    // Coverage and frames to check of the current sequence.
    void refreshReview() override;
    void setSavedCount(std::optional<int> count) override;
    void setChanged() override;
    void setGenerationFeedback(std::optional<QString> status, bool failed) override;
    void setMessage(std::optional<QString> message);
    // Backend for tests that run without the preparation.
    void setBackendForTesting(std::shared_ptr<SamBackend> backend);

    // The mask settings section.
    // Another purpose: the defaults for it, keeping what the masks were made for; masks made for
    // the other purpose are deleted after a confirmation (declined: nothing changes).
    QCoro::Task<void> changePurposeTo(MaskPurpose purpose);
    Q_INVOKABLE void changePurpose(bool keep);
    Q_INVOKABLE void setPreprocessing(bool on);
    Q_INVOKABLE void setModeling(bool on);

    // Preparation, install, start.
    QCoro::Task<void> prepare();
    QCoro::Task<void> start();
    QCoro::Task<void> install();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void download();
    Q_INVOKABLE void cancelInstall();

    // Canvas handlers, in raw image pixels.
    Q_INVOKABLE void addPoint(const QPointF &point, bool positive);
    Q_INVOKABLE void drawBox(const QRectF &rect);
    Q_INVOKABLE void drawRect(const QRectF &rect);
    Q_INVOKABLE void drawPolygon(const QVariantList &points);
    void onPolygon(const MaskPolygon &points);

    // The work area's operations.
    Q_INVOKABLE void add();
    Q_INVOKABLE void cancelDraft();
    Q_INVOKABLE void pickObject(int id);
    Q_INVOKABLE void removeObject(int id);
    Q_INVOKABLE void toggleHidden(int id);
    Q_INVOKABLE void removeFixedRect(int index);
    Q_INVOKABLE void removeFixedPolygon(int index);
    Q_INVOKABLE bool undo();
    Q_INVOKABLE void clearFrame();
    Q_INVOKABLE void goToFrame(int index);
    Q_INVOKABLE void goToSequence(int index);
    // -1 backwards, +1 forwards; no wrap-around.
    Q_INVOKABLE void goToCheckFrame(int direction);
    // Polygon draft of the canvas, for the keyboard: vertices held now.
    Q_INVOKABLE void setPolygonDraftVertices(int count);
    // The keyboard map: true when the key was handled.
    Q_INVOKABLE bool handleKey(int key, int modifiers, bool isAutoRepeat);
    // The frame list's scroll offset that shows row `index`: `current` when it is wholly visible,
    // else the offset that centres it, clamped to 0..maxOffset.
    [[nodiscard]] static double scrollFor(int index, double current, double visibleHeight, double maxOffset);
    [[nodiscard]] Q_INVOKABLE double frameListOffset(int index, double current, double visibleHeight, double maxOffset) const
    {
        return scrollFor(index, current, visibleHeight, maxOffset);
    }

    // The awaitable forms.
    QCoro::Task<void> loadFrame() override;
    QCoro::Task<void> moveToFrame(int index);
    QCoro::Task<void> moveToSequence(int index);
    QCoro::Task<void> predict(int objectId, std::optional<int> load = std::nullopt);
    QCoro::Task<void> predict(int objectId, int load) override { return predict(objectId, std::optional<int>(load)); }
    // Ends the draft: a new draft without any prompt goes (unless it is the only object).
    void commitDraft() override;

    // Done: saves the prompts, stops the server without waiting; false while busy.
    QCoro::Task<bool> close();
    Q_INVOKABLE void done();
    // Disposal: stops listening, drops the pending save, cancels a running install.
    void dispose();
    [[nodiscard]] bool savePending() const { return _saveTimer.isActive(); }

signals:
    void phaseChanged();
    void installChanged();
    void settingsChanged();
    void sessionChanged();
    void reviewChanged();
    void frameChanged();
    void toolChanged();
    void draftChanged();
    void statusChanged();
    void generationChanged();
    // The canvas drops its polygon draft (Escape with a polygon draft, tool and frame changes).
    void polygonDraftCancelRequested();
    // The canvas closes its polygon draft (Enter with 3 or more vertices).
    void polygonDraftCloseRequested();
    // The canvas removes its last polygon vertex.
    void polygonDraftUndoRequested();
    // The frame list shows row `index` (scrolling only while it is on screen).
    void scrollToFrameRequested(int index);
    // The dialog closes with `changed`.
    void closeRequested(bool changed);
    // One write of the prompts file ended (the autosave and the close's).
    void promptsSaved(bool ok, const QString &error);

private:
    [[nodiscard]] bool generating() const { return _operations->job()->running(); }
    void onGenerationRunningChanged();
    void setPhase(Phase phase, std::optional<QString> error = std::nullopt);
    void onSessionChanged();
    // Rebuilds the frame list's rows from the session and the review data.
    void refreshFrameRows();
    void saveSoon();
    QCoro::Task<void> savePrompts();
    void startDraft();
    void targetForShape();
    [[nodiscard]] bool draftHasShape() const;
    void predictSelected();
    [[nodiscard]] QString previewDir();

    QPointer<MaskEditorSession> _session;
    std::shared_ptr<MaskEditorEngine> _engine;
    QPointer<ChoiceDialogService> _dialogs;
    ChoiceDialogQuestions _choiceQuestions;
    MaskEditorQuestions *_questions;
    std::unique_ptr<MaskEditorOperations> _operations;
    std::unique_ptr<MaskFindBarController> _findBar;
    std::function<std::optional<QString>()> _runningProject;
    bool _preprocessingAllowed = true;
    MaskSettings _settings;
    int _maskCount = 0;
    std::optional<int> _savedCount;
    QList<std::optional<double>> _coverage;
    QSet<int> _framesToCheck;
    MaskFrameListModel *_frameRows;  // child of this controller
    Phase _phase = Phase::Checking;
    std::optional<QString> _error;
    std::optional<SamInstallProgress> _installProgress;
    std::shared_ptr<SamInstallCancel> _installCancel;
    JobState _installJob;
    std::shared_ptr<SamBackend> _backend;
    QString _gpuLabel;
    bool _gpuWarning = false;
    Tool _tool = Tool::Box;
    std::optional<QSize> _imageSize;
    ImageOrientation _orientation;
    bool _frameReady = false;
    int _loadCounter = 0;
    QHash<int, QByteArray> _previews;
    QList<int> _previewOrder;  // the previews' insertion order
    std::optional<QByteArray> _workingMask;
    bool _showWorkingMask = true;
    std::optional<QString> _message;
    std::optional<QString> _generationStatus;
    bool _generationFailed = false;
    bool _changed = false;
    QTimer _saveTimer;
    QString _previewDir;
    std::optional<int> _draftId;
    bool _editing = false;
    int _polygonDraftVertices = 0;
    bool _closed = false;   // closed or disposed: later results are dropped
    bool _closing = false;  // a close is saving
};

} // namespace zorv
