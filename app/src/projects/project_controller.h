#pragma once

#include "alignment/alignment_entry.h"
#include "alignment/kept_alignments.h"
#include "analytics/analytics.h"
#include "core/job_state.h"
#include "projects/project_jobs.h"
#include "projects/project_session_parts.h"
#include "training/applied_training_settings.h"
#include "projects/directory_item.h"
#include "projects/project_metadata.h"
#include "training/training_settings_schema.h"
#include "training/training_args_builder.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QQuickItem;

namespace zorv {

class CommandService;
class PreferencesStore;
class TrainingPresetRepository;

// The engine's argument lists for the current training choice, or why they cannot be made.
struct TrainingLaunchResult {
    std::optional<TrainingLaunchPlan> plan;
    QString error;  // set when `plan` is none
};

// Everything opening a project reads from disk, gathered on a worker thread.
struct ProjectOpenSnapshot {
    DirectoryItem tree;
    std::optional<KeptAlignments> keptAlignments;
    ImageSources imageSources;
    bool hasThumbnail = false;
    bool hasMaskSets = false;
};

// The session of the project open in the workspace: its identity, metadata, file tree, kept
// alignments, training choice and the queue's view of it. One object serves every project of
// the run; initializeProject resets it when the project changes. UI thread only; the file work
// of opening runs on worker threads so the UI keeps drawing.
class ProjectController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the main screen")
    Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY projectPathChanged FINAL)
    Q_PROPERTY(QString projectName READ projectName NOTIFY identityChanged FINAL)
    Q_PROPERTY(qint64 projectId READ projectId NOTIFY identityChanged FINAL)
    Q_PROPERTY(bool is360Panorama READ is360Panorama NOTIFY identityChanged FINAL)
    Q_PROPERTY(bool is360V2Pipeline READ is360V2Pipeline NOTIFY identityChanged FINAL)
    Q_PROPERTY(bool hasMetadata READ hasMetadata NOTIFY metadataChanged FINAL)
    Q_PROPERTY(bool hasDirectoryTree READ hasDirectoryTree NOTIFY directoryTreeChanged FINAL)
    Q_PROPERTY(int keptAlignmentCount READ keptAlignmentCount NOTIFY alignmentHistoryChanged FINAL)
    Q_PROPERTY(QString selectedPly READ selectedPly NOTIFY selectedPlyChanged FINAL)
    Q_PROPERTY(QStringList openJobIds READ openJobIds NOTIFY openJobsChanged FINAL)
    Q_PROPERTY(int openJobCount READ openJobCount NOTIFY openJobsChanged FINAL)
    Q_PROPERTY(bool openJobQueued READ openJobQueued NOTIFY openJobsChanged FINAL)
    Q_PROPERTY(int openJobPlace READ openJobPlace NOTIFY openJobsChanged FINAL)
    Q_PROPERTY(bool isPreprocessing READ isPreprocessing NOTIFY runningFlagsChanged FINAL)
    Q_PROPERTY(bool isModeling READ isModeling NOTIFY runningFlagsChanged FINAL)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY runningFlagsChanged FINAL)
    Q_PROPERTY(bool isStarting READ isStarting WRITE setIsStarting NOTIFY isStartingChanged FINAL)
    Q_PROPERTY(bool showResultWhileRunning READ showResultWhileRunning WRITE setShowResultWhileRunning NOTIFY
                   showResultWhileRunningChanged FINAL)
    Q_PROPERTY(int maskSetsVersion READ maskSetsVersion NOTIFY maskSetsVersionChanged FINAL)
    Q_PROPERTY(int presetsVersion READ presetsVersion NOTIFY presetsVersionChanged FINAL)
    Q_PROPERTY(int startOption READ startOption NOTIFY trainingChoiceChanged FINAL)
    Q_PROPERTY(bool hasAppliedTraining READ hasAppliedTraining NOTIFY trainingChoiceChanged FINAL)
    Q_PROPERTY(QString trainingButtonLabel READ trainingButtonLabel NOTIFY trainingChoiceChanged FINAL)
    Q_PROPERTY(bool showKeyboardGuide READ showKeyboardGuide NOTIFY showKeyboardGuideChanged FINAL)
    Q_PROPERTY(QString colmapDir READ colmapDir NOTIFY colmapDirChanged FINAL)
    // A COLMAP window opened from this session is still open.
    Q_PROPERTY(bool colmapGuiOpen READ colmapGuiOpen NOTIFY colmapGuiOpenChanged FINAL)
    Q_PROPERTY(int fallbackTotalSteps READ fallbackTotalSteps CONSTANT FINAL)
    // Opening a project is the session's one long job: running from initializeProject until the
    // project has been read; a reset or another project's opening ends it without an error text.
    Q_PROPERTY(zorv::JobState *opening READ opening CONSTANT FINAL)

public:
    // `commands` (outliving the session) starts the COLMAP window.
    explicit ProjectController(CommandService &commands, ProjectSessionParts parts = {}, QObject *parent = nullptr);
    ~ProjectController() override;


    // --- opening ---------------------------------------------------------------------------
    // Opens a project: resets the session when the project changes (or `force`), migrates the
    // legacy excluded frames, loads the metadata (replacing a damaged file after copying it aside),
    // restores the training choice, builds the file tree and image sources, cleans up unused mask
    // sets and makes a missing thumbnail. Never fails: a failing step ends the opening quietly.
    QCoro::Task<> initializeProject(QString projectPath, QString projectName, qint64 projectId, bool force,
                                    bool is360Panorama, bool is360V2Pipeline);
    Q_INVOKABLE void openProject(const QString &projectPath, const QString &projectName, qint64 projectId,
                                 bool force, bool is360Panorama, bool is360V2Pipeline);
    Q_INVOKABLE void resetAllControllers();
    // Reloads the kept alignments, then rebuilds the file tree (keeps the old one on failure).
    QCoro::Task<> loadDirectoryTree();
    QCoro::Task<> refreshAlignmentHistory();

    // --- the queue's view ---------------------------------------------------------------------
    // Asks for a refresh from the modeling queue. Calls made while a frame is being built, or many
    // in a row, end in one refresh on the next turn of the event loop.
    Q_INVOKABLE void queueChanged();
    [[nodiscard]] bool isRunningOpenProject() const;
    [[nodiscard]] std::optional<int> openJobPosition() const;
    [[nodiscard]] Q_INVOKABLE bool inputsLocked() const;
    Q_INVOKABLE void showInputsLocked();

    // --- operations on the open project ----------------------------------------------------
    // The queue's side of the project's jobs and where operations report; may be null (nothing
    // is cancelled, no job holds a frame, nothing is reported).
    void setJobs(std::shared_ptr<ProjectJobs> jobs) { _jobs = std::move(jobs); }
    void setNotices(std::shared_ptr<ProjectNotices> notices) { _notices = std::move(notices); }
    void setAnalytics(Analytics analytics) { _analytics = std::move(analytics); }
    // Stops the open job (keeping or discarding its partial result) or removes it from the queue.
    QCoro::Task<> cancelModeling(bool keepPartial = true);
    Q_INVOKABLE void cancel(bool keepPartial = true);
    // False (after telling the user why) when active jobs of the project use some of `files`.
    QCoro::Task<bool> canRemoveFrames(QQuickItem *context, QStringList files);
    // Opens COLMAP's own window on the current alignment, on the user's display, and completes
    // when it has been closed. The window ends with the studio. While one is open on the same
    // model no second one starts (an info bar says so); when it cannot start or ends with an error,
    // an error info bar says why.
    QCoro::Task<> openColmapGUI();
    // Why a COLMAP window ended with an error, read from its standard error: the launcher's own
    // words, else COLMAP's fatal check, else the first line that is not the runtime's noise; ""
    // when nothing says.
    [[nodiscard]] static QString colmapGuiFailureReason(const QString &stderrText);
    // The GUI's model folder, database and image folder for the open project.
    struct ColmapGuiPaths {
        QString model;
        QString database;
        QString images;
    };
    [[nodiscard]] ColmapGuiPaths colmapGuiPaths() const;
    // Deletes a kept alignment after asking; refused while an active job will restore it.
    QCoro::Task<> deleteAlignment(QQuickItem *context, AlignmentEntry entry);
    // Brings the input frames in line with a kept alignment: frames it used come back, others
    // are set aside. Nothing happens when they already match.
    QCoro::Task<> matchFramesTo(QQuickItem *context, AlignmentEntry entry);

    // --- paths and preferences ----------------------------------------------------------------
    // "images" for a 360 project on the rig pipeline, "input" for every other project.
    [[nodiscard]] Q_INVOKABLE QString sourceImageFolder() const;
    [[nodiscard]] Q_INVOKABLE QString lidarPlyPath() const;
    Q_INVOKABLE void selectPly(const QString &file);
    [[nodiscard]] Q_INVOKABLE QString plyFileName() const;
    [[nodiscard]] Q_INVOKABLE QString plyFilePath() const;
    Q_INVOKABLE void saveKeyboardGuidePreference(bool dontShow);
    // Hides the guide for the current result only; the next selected result shows it again.
    Q_INVOKABLE void hideKeyboardGuide();
    [[nodiscard]] Q_INVOKABLE bool getKeyboardGuideDontShowPreference() const;

    // --- training choice ------------------------------------------------------------------
    // The number of built-in presets: the startOption that means custom settings.
    [[nodiscard]] Q_INVOKABLE int customStartOption() const;
    // The custom settings with their preset id, or the built-in preset in force.
    [[nodiscard]] std::pair<std::optional<QString>, TrainingSettings> currentTraining() const;
    // Applies settings from the training dialog; snaps to a built-in preset of the same values.
    QFuture<bool> applyTraining(const std::optional<QString> &presetId, const TrainingSettings &settings);
    // The preset button: cycles the built-in presets; asks first when custom settings are in force.
    QCoro::Task<> changeStartOption();
    QCoro::Task<> restoreTraining();
    int notifyPresetsChanged();
    // After the mask editor or a mask-set load: mask views count again.
    Q_INVOKABLE void bumpMaskSetsVersion();
    // The schema, loaded once; nullptr when it cannot be loaded.
    const TrainingSettingsSchema *loadTrainingSchema();
    // The preset store, opened once; nullptr when it cannot be opened.
    TrainingPresetRepository *loadPresetRepository();
    // The engine's argument lists for the current choice: custom when settings are applied, at
    // the current local time, for this project. Never throws; a planning failure is in `error`.
    QCoro::Task<TrainingLaunchResult> planTrainingLaunch();
    // The last metadata write queued by the training choice (a finished future when none).
    [[nodiscard]] QFuture<bool> metadataSaveChain() const { return _metadataSaveChain; }

    // --- state ----------------------------------------------------------------------------
    [[nodiscard]] QString projectPath() const { return _projectPath; }
    void setProjectPath(const QString &path);
    [[nodiscard]] QString projectName() const { return _projectName; }
    [[nodiscard]] qint64 projectId() const { return _projectId; }
    [[nodiscard]] bool is360Panorama() const { return _is360Panorama; }
    [[nodiscard]] bool is360V2Pipeline() const { return _is360V2Pipeline; }
    [[nodiscard]] const std::optional<ProjectMetadata> &metadata() const { return _metadata; }
    [[nodiscard]] bool hasMetadata() const { return _metadata.has_value(); }
    [[nodiscard]] const std::optional<DirectoryItem> &directoryTree() const { return _directoryTree; }
    [[nodiscard]] bool hasDirectoryTree() const { return _directoryTree.has_value(); }
    [[nodiscard]] const std::optional<KeptAlignments> &alignmentHistory() const { return _alignmentHistory; }
    [[nodiscard]] int keptAlignmentCount() const { return _alignmentHistory ? int(_alignmentHistory->ids.size()) : 0; }
    [[nodiscard]] const ImageSources &imageSources() const { return _imageSources; }
    [[nodiscard]] QString selectedPly() const { return _selectedPly; }
    [[nodiscard]] QStringList openJobIds() const { return _openJobs.jobIds; }
    [[nodiscard]] int openJobCount() const { return int(_openJobs.jobIds.size()); }
    // The first open job waits in the queue (no job of the project runs).
    [[nodiscard]] bool openJobQueued() const;
    // The open job's 1-based place among the visible queued jobs; 0 when it is not queued.
    [[nodiscard]] int openJobPlace() const;
    [[nodiscard]] bool isPreprocessing() const { return _isPreprocessing; }
    [[nodiscard]] bool isModeling() const { return _isModeling; }
    [[nodiscard]] bool isStopping() const { return _isStopping; }
    [[nodiscard]] bool isStarting() const { return _isStarting; }
    void setIsStarting(bool starting);
    [[nodiscard]] bool showResultWhileRunning() const { return _showResultWhileRunning; }
    void setShowResultWhileRunning(bool show);
    [[nodiscard]] int maskSetsVersion() const { return _maskSetsVersion; }
    [[nodiscard]] int presetsVersion() const { return _presetsVersion; }
    [[nodiscard]] int startOption() const { return _startOption; }
    [[nodiscard]] int lastBuiltInIndex() const { return _lastBuiltInIndex; }
    [[nodiscard]] const std::optional<AppliedTrainingSettings> &appliedTraining() const { return _appliedTraining; }
    [[nodiscard]] bool hasAppliedTraining() const { return _appliedTraining.has_value(); }
    // Empty while a built-in preset is in force.
    [[nodiscard]] QString trainingButtonLabel() const;
    [[nodiscard]] bool showKeyboardGuide() const { return _showKeyboardGuide; }
    [[nodiscard]] QString colmapDir() const { return _colmapDir; }
    [[nodiscard]] bool colmapGuiOpen() const { return !_colmapGuiModels.isEmpty(); }
    [[nodiscard]] int fallbackTotalSteps() const { return 2000; }
    [[nodiscard]] JobState *opening() { return &_opening; }
    [[nodiscard]] std::optional<QString> screenProjectPath() const { return _screenProjectPath; }
    // Where the keyboard-guide preference lives; the application's preferences by default.
    void setPreferences(PreferencesStore *preferences) { _preferences = preferences; }
    void setScreenProjectPath(std::optional<QString> path) { _screenProjectPath = std::move(path); }
    // The identity a work screen writes before the project is loaded, so its first frame shows
    // the right kind of project.
    void setIdentity(const QString &name, qint64 id, bool is360Panorama, bool is360V2Pipeline);

    // The reading half of opening, for a worker thread: tree, kept alignments, image sources.
    [[nodiscard]] static ProjectOpenSnapshot readProject(const QString &projectPath, bool is360Panorama,
                                                         const QString &imageFolder,
                                                         std::shared_ptr<const KeptAlignmentsReader> keptAlignments);
    [[nodiscard]] static ImageSources listImageSources(const QString &imageFolderPath);
    // The first frame of the first source with frames: "default" first, then by the number after
    // "input", names without such a number last.
    [[nodiscard]] static QString firstImageOf(const ImageSources &sources);

    // The queue's view of the project read again now (a new job shows at once).
    void refreshOpenJobs() { syncOpenSession(); }
    // The image sources listed again after frames moved in or out of the input.
    void reloadImageSources();

signals:
    void projectPathChanged();
    void identityChanged();
    void metadataChanged();
    void directoryTreeChanged();
    void alignmentHistoryChanged();
    void selectedPlyChanged();
    void openJobsChanged();
    void runningFlagsChanged();
    void isStartingChanged();
    void showResultWhileRunningChanged();
    void maskSetsVersionChanged();
    void presetsVersionChanged();
    void trainingChoiceChanged();
    void showKeyboardGuideChanged();
    void colmapDirChanged();
    void colmapGuiOpenChanged();
    // Emitted when an opening has read the whole project; one overtaken by a reset or by another
    // opening ends without it.
    void projectOpened(const QString &projectPath);

private:
    QCoro::Task<> loadProjectMetadata();
    void applySnapshot(ProjectOpenSnapshot snapshot);
    void syncOpenSession();
    void setRunningFlags(const std::optional<QString> &phase, bool stopping);
    QCoro::Task<> cleanUpMaskSets(bool hasMaskSets);
    void setTrainingChoice(std::optional<AppliedTrainingSettings> applied, int startOption, int lastBuiltInIndex);
    QFuture<bool> rememberTraining(const AppliedTrainingSettings &applied);
    QFuture<bool> rememberBuiltIn(int index);
    void loadKeyboardGuidePreference();
    void initializePaths();
    static void logQuietly(int level, const QString &message);

    void infoBar(const QString &title, const QString &message, const QString &severity) const;
    void jobLog(const QString &line) const;

    CommandService &_commands;
    ProjectSessionParts _parts;
    std::shared_ptr<ProjectJobs> _jobs;
    std::shared_ptr<ProjectNotices> _notices;
    Analytics _analytics;
    QString _projectPath;
    QString _projectName;
    qint64 _projectId = 0;
    bool _is360Panorama = false;
    bool _is360V2Pipeline = false;
    std::optional<ProjectMetadata> _metadata;
    std::optional<DirectoryItem> _directoryTree;
    std::optional<KeptAlignments> _alignmentHistory;
    ImageSources _imageSources;
    QString _selectedPly;
    OpenJobsView _openJobs;
    std::optional<QString> _lastPhase;        // phase of _lastRunningJob at the last refresh
    std::optional<QString> _lastRunningJob;
    bool _isPreprocessing = false;
    bool _isModeling = false;
    bool _isStopping = false;
    bool _isStarting = false;
    bool _showResultWhileRunning = false;
    int _maskSetsVersion = 0;
    int _presetsVersion = 0;
    int _startOption = 1;
    int _lastBuiltInIndex = 1;
    std::optional<AppliedTrainingSettings> _appliedTraining;
    std::optional<TrainingSettingsSchema> _trainingSchema;
    std::unique_ptr<TrainingPresetRepository> _presetRepository;
    QFuture<bool> _metadataSaveChain;
    bool _showKeyboardGuide = true;
    QString _colmapDir;
    QSet<QString> _colmapGuiModels;  // absolute model folders with a COLMAP window open
    PreferencesStore *_preferences = nullptr;
    std::optional<QString> _screenProjectPath;
    bool _syncScheduled = false;
    JobState _opening;
    quint64 _openGeneration = 0;  // bumped by every opening and reset; a stale opening stops
};

} // namespace zorv
