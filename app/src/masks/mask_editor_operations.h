#pragma once

#include "core/job_state.h"
#include "masks/mask_editor_host.h"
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
    // The editor as the operations reach it; every port must outlive the operations.
    struct Hosts {
        MaskEditorHost *editor = nullptr;
        MaskFrameHost *frame = nullptr;
        MaskStorageHost *storage = nullptr;
        MaskGenerationHost *generation = nullptr;
    };

    // `dialogs`: where confirmations and messages are asked (null: none is shown, every
    // confirmation answers no). `pickFolder` null: the platform's folder picker over
    // `dialogContext`.
    MaskEditorOperations(Hosts hosts, ChoiceDialogService *dialogs, FolderPicker pickFolder = {},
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

    MaskEditorHost *_editor;
    MaskFrameHost *_frame;
    MaskStorageHost *_storage;
    MaskGenerationHost *_generation;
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
