#pragma once

#include "core/job_state.h"
#include "masks/mask_generation.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace zorv {

class ChoiceDialogService;
class MaskEditorSession;
class SamBackend;

// The mask editor's state as the editor operations and the find bar see it: what they read and
// the fields they set. The editor's controller implements it; every setter is one state change.
// UI thread only.
class MaskEditorHost
{
public:
    virtual ~MaskEditorHost() = default;

    // False once the editor has closed: late results are then dropped.
    [[nodiscard]] virtual bool isOpen() const = 0;
    [[nodiscard]] virtual MaskEditorSession *session() const = 0;
    // The server connection; null while there is none.
    [[nodiscard]] virtual std::shared_ptr<SamBackend> backend() const = 0;
    // The segmentation server's features ("detect", "scan"); false while it has not started.
    [[nodiscard]] virtual bool canDetect() const = 0;
    [[nodiscard]] virtual bool canScan() const = 0;

    [[nodiscard]] virtual MaskSettings settings() const = 0;
    // The questions of the editor's own dialogs; null: nothing is asked and the answer is no.
    [[nodiscard]] virtual ChoiceDialogService *dialogs() const = 0;
    // Replaces the settings, sets the session's keep flag and the changed flag, writes the file.
    virtual void applySettings(const MaskSettings &settings) = 0;
    [[nodiscard]] virtual int maskCount() const = 0;
    // Recounts the working masks; without masks and without a settings file the settings fall
    // back, in memory, to the defaults of the current purpose.
    virtual void refreshMaskCount() = 0;
    // Reloads the current sequence's coverage and frames to check.
    virtual void refreshReview() = 0;
    // Masks or settings changed while the editor was open (its answer to the caller).
    virtual void setChanged() = 0;
    // Masks written by the last run; none hides the saved banner.
    virtual void setSavedCount(std::optional<int> count) = 0;
    // The status line (none hides it) and whether it reports a failure (drawn red).
    virtual void setGenerationFeedback(std::optional<QString> status, bool failed) = 0;
    virtual void setShowWorkingMask(bool show) = 0;
    virtual QCoro::Task<void> loadFrame() = 0;
    // The folder name of another project whose modeling job is running; none when there is none.
    [[nodiscard]] virtual std::optional<QString> otherModeling() const = 0;

    // Frame state that a find checks: the server holds the current frame, and the number of frame
    // loads so far (a find whose frame was left drops its hits).
    [[nodiscard]] virtual bool frameReady() const = 0;
    [[nodiscard]] virtual int loadCounter() const = 0;
    // Ends the draft object (an empty new object is removed).
    virtual void commitDraft() = 0;
    // Predicts one object's mask on the current frame, unless the frame load `load` was left
    // meanwhile.
    virtual QCoro::Task<void> predict(int objectId, int load) = 0;
    // The find bar offers the detector download (a generation asked to scan without it).
    virtual void requestDetector() = 0;
};

// The operations of the mask editor's side panel that change the working masks and the mask
// settings: generating masks over one or more sequences, importing masks from a folder, removing
// them all and applying settings; their confirmations, session-log lines ("Masks: ...") and the
// editor state they leave. Also the action area's view of the current plan. A generation is the
// one long job here: `job` runs from its start to its end (progress done / total of the running
// folder, -1 while unknown) and finishes once per run: ok, failed with the status line's text, or
// not ok without a message when cancelled. UI thread only.
class MaskEditorOperations : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)
    Q_PROPERTY(QString planCaption READ planCaption NOTIFY planChanged FINAL)
    Q_PROPERTY(QString planTooltip READ planTooltip NOTIFY planChanged FINAL)
    Q_PROPERTY(bool canGenerate READ canGenerate NOTIFY planChanged FINAL)
    Q_PROPERTY(bool planEnabled READ planEnabled NOTIFY planChanged FINAL)
    Q_PROPERTY(bool showRecreateAll READ showRecreateAll NOTIFY planChanged FINAL)
    Q_PROPERTY(int staleCount READ staleCount NOTIFY planChanged FINAL)
    Q_PROPERTY(bool upToDate READ upToDate NOTIFY planChanged FINAL)

public:
    // Asks for a folder with the given title; none when cancelled.
    using FolderPicker = std::function<QCoro::Task<std::optional<QString>>(QString title)>;

    // `dialogs`: where confirmations and messages are asked (null: none is shown, every
    // confirmation answers no). `pickFolder` null: the platform's folder picker over
    // `dialogContext`.
    MaskEditorOperations(MaskEditorHost *host, ChoiceDialogService *dialogs, FolderPicker pickFolder = {},
                         QObject *parent = nullptr);
    ~MaskEditorOperations() override;

    void setDialogContext(QQuickItem *context);

    // The "remove all masks" button: asks, then deletes the working masks and the generation cache.
    QCoro::Task<void> removeAll();
    // The "import from folder" button.
    QCoro::Task<void> importMasks();
    // Generates the sequences (the side panel's buttons); nothing without a server connection,
    // without marks or when a confirmation is declined.
    QCoro::Task<void> generate(QList<MaskSequence> sequences, bool compose = false, std::optional<int> start = std::nullopt);
    // The action area's cancel: no further sequence starts and the running job is cancelled.
    QCoro::Task<void> cancelGeneration();
    [[nodiscard]] JobState *job() { return &_job; }
    [[nodiscard]] const JobState *job() const { return &_job; }

    // The generate button's caption for a plan; `where` is the folder label shown with it.
    [[nodiscard]] static QString planLabel(const MaskUpdatePlan &plan, const std::optional<QString> &where);
    // The session-log line of a run's start and of its end.
    [[nodiscard]] static QString startLogLine(const QList<MaskSequence> &sequences, bool compose, std::optional<int> start,
                                              bool keep, bool wrap, int dilate, const std::optional<QString> &find);
    [[nodiscard]] static QString endLogLine(const MaskGenerationResult &result, qint64 elapsedMs, bool detectorUsed);
    // The status line after a run.
    [[nodiscard]] static std::optional<QString> endStatus(const MaskGenerationResult &result);
    // The status line of a progress report; `found` is the running total of found objects.
    [[nodiscard]] static QString progressStatus(const QList<MaskSequence> &sequences, int index, int done, int total,
                                                int found);
    // Asks in a modal alert with "cancel" and `action`; true only when the action was pressed.
    // Without a dialog service nothing is asked and the answer is no.
    static QCoro::Task<bool> askChoice(QPointer<ChoiceDialogService> dialogs, QString title, QString message,
                                       QString action);
    // The import report of one import.
    [[nodiscard]] static QString importReport(const MaskImportResult &result);

    // The action area (current sequence).
    [[nodiscard]] MaskUpdatePlan currentPlan() const { return _plan; }
    [[nodiscard]] QString planCaption() const;
    [[nodiscard]] QString planTooltip() const;
    [[nodiscard]] bool canGenerate() const { return _canGenerate; }
    [[nodiscard]] bool planEnabled() const { return _canGenerate && _plan.kind != MaskUpdateKind::UpToDate; }
    [[nodiscard]] bool showRecreateAll() const
    {
        return _plan.kind == MaskUpdateKind::From || _plan.kind == MaskUpdateKind::UpToDate;
    }
    [[nodiscard]] bool upToDate() const { return _plan.kind == MaskUpdateKind::UpToDate; }
    // Sequences that have marks (or a scan) and whose plan is not up to date, in session order.
    [[nodiscard]] QList<MaskSequence> staleSequences() const { return _stale; }
    [[nodiscard]] int staleCount() const { return int(_stale.size()); }
    // Recomputes the plan of the current sequence and the stale list (on every session change).
    void refreshPlan();

    // The side panel's controls.
    Q_INVOKABLE void generatePlan();
    Q_INVOKABLE void recreateAll();
    Q_INVOKABLE void updateAllFolders();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void removeAllMasks();
    Q_INVOKABLE void importFolder();
    // The expand-edges field: its text, 0 when empty.
    Q_INVOKABLE void setDilateText(const QString &text);
    Q_INVOKABLE void removeRect(int index);
    Q_INVOKABLE void removePolygon(int index);

signals:
    void planChanged();

private:
    QCoro::Task<bool> confirm(QString title, QString message, QString action);
    QCoro::Task<void> message(QString title, QString text);
    QCoro::Task<std::optional<QString>> pickFolder(QString title);
    QString projectDir() const;

    MaskEditorHost *_host;
    QPointer<ChoiceDialogService> _dialogs;
    FolderPicker _pickFolder;
    QPointer<QQuickItem> _dialogContext;
    JobState _job;
    std::shared_ptr<MaskGeneration> _running;  // the run in progress; set while the job runs
    bool _preparing = false;                    // a generate() is asking or starting
    MaskUpdatePlan _plan;
    bool _canGenerate = false;
    QList<MaskSequence> _stale;
    std::shared_ptr<bool> _alive;  // false once destroyed: a coroutine in flight stops touching this
};

} // namespace zorv
