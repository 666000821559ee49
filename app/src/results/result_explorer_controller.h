#pragma once

#include "alignment/alignment_diff.h"
#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_inputs.h"
#include "alignment/alignment_history.h"
#include "analytics/analytics.h"
#include "results/result_actions.h"
#include "results/result_registry.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class ProjectController;

// The results of one project's output folder grouped by the kept alignment each was trained on.
// `key` is a kept alignment's id, an alignment id that names no kept alignment (deleted), or
// "_legacy" (results without a record or without an alignment id).
struct ResultGroup {
    QString key;
    std::optional<AlignmentEntry> entry;  // none for the legacy group and deleted alignments
    QStringList files;                    // absolute paths, newest first

    [[nodiscard]] bool isLegacy() const { return key == QLatin1String("_legacy"); }
};

// What one reload of the results explorer read from disk.
struct ResultExplorerScan {
    QStringList files;                        // absolute paths of the output folder's results, newest first
    QHash<QString, ResultRecord> records;     // by file name
    std::optional<AlignmentHistory> history;  // none for a 360 project
    QHash<QString, FrameSyncPlan> plans;      // by kept alignment id
    std::optional<QString> workingDiff;       // the notice text
    QList<ResultGroup> groups;                // empty: a flat list

    // Reads the output folder ("<project>/output", made when missing), the registry, and for a
    // standard project the kept alignments, their frame plans and the working difference. Blocking
    // file work; any thread. `maskStamp` is the stamp of the project's working masks, when known.
    [[nodiscard]] static ResultExplorerScan read(const QString &projectPath, bool is360,
                                                 const std::optional<QString> &maskStamp = std::nullopt);
    // ".ply" and ".qwil" in any letter case, direct entries only, newest first.
    [[nodiscard]] static QStringList listResults(const QString &outputFolder);
    // The groups of `files`: one per kept alignment (highest number first, also when empty), then
    // deleted alignments in order of first use, then the legacy group; none when nothing names an
    // alignment and nothing is kept.
    [[nodiscard]] static QList<ResultGroup> group(const QStringList &files, const QHash<QString, ResultRecord> &records,
                                                  const AlignmentHistory &history);
    // "explorer.working_differs" with the frame and mask changes against the alignment in use, or
    // none when they match.
    [[nodiscard]] static std::optional<QString> workingDifference(const AlignmentEntry &current, const AlignmentInputs &inputs,
                                                                  const ExcludedTest &isExcluded,
                                                                  const std::optional<QString> &maskStamp);
};

// A job of the project, as its row shows it; made by the studio's queue.
struct ResultJobRow {
    QString id;
    bool running = false;
    QString label;    // status text + " · " + preset text
    QString trailing; // the alignment text
    QString details;  // the tooltip and selection detail
};

// The explorer's shared selection (owned by the project screen) and the screen's other views.
class ResultExplorerSelection
{
public:
    virtual ~ResultExplorerSelection() = default;
    // Empty: nothing selected.
    [[nodiscard]] virtual QString currentKey() const = 0;
    virtual void select(const QString &key, const QString &title, const QString &detail) = 0;
    virtual void clear() = 0;
    // Clears the image, video and text selections when a result opens.
    virtual void clearOtherViews() = 0;
};

// The project's jobs in the studio's queue.
class ResultExplorerJobs
{
public:
    virtual ~ResultExplorerJobs() = default;
    [[nodiscard]] virtual QList<ResultJobRow> rows() const = 0;
    // Stops a running job (keeping its partial result) or takes a queued one out.
    virtual QCoro::Task<void> cancel(QString jobId) = 0;
};

// What a kept alignment group offers, and the section header's alignment-only start.
class ResultAlignmentActions
{
public:
    virtual ~ResultAlignmentActions() = default;
    virtual void trainWith(const AlignmentEntry &entry) = 0;
    virtual void check() = 0;
    virtual void use(const AlignmentEntry &entry) = 0;
    virtual void matchFrames(const AlignmentEntry &entry) = 0;
    virtual void remove(const AlignmentEntry &entry) = 0;
    virtual void alignOnly() = 0;
};

// The results section of the project explorer (ResultWidget.qml): the project's result files,
// newest first, grouped by kept alignment, with the project's jobs above them and a notice when
// the working frames or masks differ from the alignment in use. Reloads when the result registry
// of the project's output folder changes, when the session has opened a project or read its kept
// alignments again, when its masks change, and after its own rename, delete and unlock; a reload
// that a newer one overtook publishes nothing. UI thread; the file work of a reload runs on a
// worker thread.
class ResultExplorerController : public QObject, private ResultActionsHost
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ResultExplorerFactory")
    Q_PROPERTY(QString title READ title NOTIFY rowsChanged FINAL)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY rowsChanged FINAL)
    Q_PROPERTY(bool sectionExpanded READ sectionExpanded NOTIFY rowsChanged FINAL)
    Q_PROPERTY(bool showAlignOnly READ showAlignOnly NOTIFY rowsChanged FINAL)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged FINAL)
    Q_PROPERTY(int reloadCount READ reloadCount NOTIFY reloaded FINAL)
    // The unlock of a scrambled result row, the one long action of the rows.
    Q_PROPERTY(zorv::JobState *unlockJob READ unlockJob CONSTANT FINAL)

public:
    static constexpr int kDoubleTapMs = 400;
    static constexpr int kReopenDelayMs = 100;

    using ScanFunction = std::function<ResultExplorerScan(const QString &projectPath, bool is360,
                                                          const std::optional<QString> &maskStamp)>;

    // Who answers the explorer. `dialogs` and `desktop` (the notices, and the file browser that
    // shows files and folders) are required; without `selection` nothing is selected, without
    // `jobs` no job rows show, without `alignments` the kept alignments offer no start, check,
    // match or delete and the align-only button is not offered; `masks`, `qwil` and `analytics`
    // as ResultActions takes them.
    struct Parts {
        std::shared_ptr<ResultExplorerSelection> selection;
        std::shared_ptr<ResultExplorerJobs> jobs;
        std::shared_ptr<ResultAlignmentActions> alignments;
        std::shared_ptr<ResultMaskSets> masks;
        std::shared_ptr<ResultDesktop> desktop;
        std::shared_ptr<ResultDialogs> dialogs;
        QwilService *qwil = nullptr;
        Analytics analytics;
        // The reading half of a reload, run on a worker thread: a seam for tests (a slow or
        // counted scan); empty: ResultExplorerScan::read.
        ScanFunction scan;
    };

    // `registry`: where the result registry announces its saves (the process's, in the studio).
    ResultExplorerController(ProjectController *session, ResultRegistryEvents *registry, Parts parts,
                             QObject *parent = nullptr);
    ~ResultExplorerController() override;

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] bool sectionExpanded() const { return _sectionExpanded; }
    [[nodiscard]] bool showAlignOnly() const;
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] int reloadCount() const { return _published; }
    [[nodiscard]] const ResultExplorerScan &scan() const { return _scan; }
    [[nodiscard]] const QSet<QString> &expandedGroups() const { return _expanded; }
    [[nodiscard]] ResultActions &actions() { return *_actions; }
    [[nodiscard]] JobState *unlockJob() const { return _actions->unlockJob(); }

    // Reads the folder again and publishes, unless a newer reload started meanwhile.
    QCoro::Task<void> reload() override;
    Q_INVOKABLE void requestReload();

    Q_INVOKABLE void toggleSection();
    Q_INVOKABLE void tapResult(const QString &path);
    Q_INVOKABLE void doubleTapResult(const QString &path);
    Q_INVOKABLE void selectResultDetail(const QString &path);
    Q_INVOKABLE void tapGroup(const QString &key);
    Q_INVOKABLE void doubleTapGroup(const QString &key);
    Q_INVOKABLE void selectGroupDetail(const QString &key);
    Q_INVOKABLE void selectJob(const QString &id);
    // The menu of a result row: [{name, label, primary, destructive}].
    [[nodiscard]] Q_INVOKABLE QVariantList resultMenu(const QString &path) const;
    Q_INVOKABLE void runResultAction(const QString &name, const QString &path);
    // A kept alignment group's menu ([{name, label, primary, destructive}], none for the earlier
    // results and deleted alignments) and its quick action (the train entry, or an empty map).
    [[nodiscard]] Q_INVOKABLE QVariantList groupMenu(const QString &key) const;
    [[nodiscard]] Q_INVOKABLE QVariantMap groupQuickAction(const QString &key) const;
    Q_INVOKABLE void runGroupAction(const QString &name, const QString &key);
    // A job row's menu: [{name, label, destructive}], "stop" or "remove"; empty without cancelJob.
    [[nodiscard]] Q_INVOKABLE QVariantList jobMenu(const QString &id) const;
    // Stops (after asking) or removes the job.
    QCoro::Task<void> stopOrRemoveJob(QString id);
    Q_INVOKABLE void runJobAction(const QString &id);
    // The header's align-only button: nothing while a start is being assembled.
    Q_INVOKABLE void alignOnly();

    // Texts of the rows and details.
    [[nodiscard]] QString groupTitle(const ResultGroup &group) const;
    [[nodiscard]] static QString alignedText(const AlignmentEntry &entry);
    [[nodiscard]] static QString planText(const FrameSyncPlan &plan);

signals:
    // What the screen shows changed: the header, the rows or their menus. A reload that found
    // the same announces only `reloaded`, so the screen keeps its rows (and the pointer over
    // one) instead of making them anew while the registry is written around a finished run.
    void rowsChanged();
    // Emitted once for every reload that published.
    void reloaded();

private:
    // What the row actions ask of the explorer.
    [[nodiscard]] QString selectedResult() const override;
    void selectResult(const QString &path) override;

    void publish(ResultExplorerScan scan);
    void registryChanged(const QString &outputFolder);
    // The header, the rows and their menus as the screen reads them.
    [[nodiscard]] QVariantList shownState() const;
    void selectPlyFile(const QString &path);
    void showPlyDetail(const QString &path);
    // Rows and the shown detail again, in the language just switched to.
    void retranslate();
    void showGroupDetail(const ResultGroup &group);
    void setGroupExpanded(const QString &key, bool expanded);
    [[nodiscard]] const ResultGroup *groupOf(const QString &key) const;
    [[nodiscard]] bool isOpenResult(const QString &path) const;
    [[nodiscard]] QString selectionKey() const;
    [[nodiscard]] std::optional<QString> currentAlignmentId() const;

    QPointer<ProjectController> _session;
    Parts _parts;
    ResultActions *_actions = nullptr;
    ResultExplorerScan _scan;
    QSet<QString> _expanded;
    std::optional<QString> _lastCurrentAlignment;
    bool _sectionExpanded = true;
    std::optional<bool> _groupExpandedBeforeTap;
    QTimer _tapTimer;
    QString _tapPath;
    quint64 _generation = 0;
    int _published = 0;
};

// Makes each results explorer over the open-project session with the studio's parts; the studio's
// (shell) maker is set once at start-up. Null while no project session is around.
class ResultExplorerMaker
{
public:
    virtual ~ResultExplorerMaker() = default;
    virtual ResultExplorerController *make(QObject *owner) = 0;
};

// The QML face of the explorer's maker: ResultWidget.qml asks it for its controller.
class ResultExplorerFactory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static ResultExplorerFactory &instance();
    static ResultExplorerFactory *create(QQmlEngine *, QJSEngine *);

    // Null: no explorer is made.
    void setMaker(std::shared_ptr<ResultExplorerMaker> maker) { _maker = std::move(maker); }
    // Nullptr when the studio has not set up the results side.
    Q_INVOKABLE zorv::ResultExplorerController *make(QObject *owner);

private:
    ResultExplorerFactory() = default;
    std::shared_ptr<ResultExplorerMaker> _maker;
};

} // namespace zorv
