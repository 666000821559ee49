/*
 * Holds the state of the one open project and takes it through opening, reset, queue changes and
 * training choices. An opening is a coroutine that settles the masks, loads metadata, restores the
 * training choice, reads the folder on a worker and applies the result on its own thread. Since
 * another project can be opened at any wait, each resumed step first checks that it still belongs
 * to the current opening or path. Job queue changes are gathered into one refresh that sets the
 * running flags. Training choices live in memory and are written to the project metadata as they
 * change.
 */
#include "projects/project_controller.h"

#include "projects/log_controller.h"
#include "projects/task_timer_controller.h"
#include "projects/text_file_controller.h"
#include "projects/training_restore.h"
#include "core/background_work.h"
#include "core/preferences_store.h"
#include "core/log_manager.h"
#include "training/training_preset.h"
#include "alignment/kept_alignments_reader.h"
#include "ui/choice_dialog.h"
#include "projects/file_service.h"
#include "inputs/frame_selection.h"
#include "training/training_preset_repository.h"
#include "core/translations.h"
#include "core/file_util.h"
#include "core/logging.h"
#include "core/platform_paths.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>

#include <algorithm>

namespace zorv {

namespace {

// Stored as the text "true" or "false"; a missing value counts as not set, so the guide is shown.
const QString kKeyboardGuideKey = QStringLiteral("dont_show_keyboard_guide");

// Lets a method that returns a future answer at once. The promise is finished before it goes out
// of scope, because destroying an unfinished QPromise cancels its future.
QFuture<bool> finishedFuture(bool value)
{
    QPromise<bool> promise;
    promise.start();
    promise.addResult(value);
    promise.finish();
    return promise.future();
}

// Puts `next` in `slot` and frees the tree it held on a worker thread: a project's tree runs to
// thousands of nodes, and freeing them costs the UI thread several milliseconds.
void replaceTree(std::optional<DirectoryItem> &slot, std::optional<DirectoryItem> next)
{
    // The slot gets its new value before the old tree is handed away, so readers on this thread do
    // not meet a half-moved tree. A tree without children is cheap and is freed right here.
    std::optional<DirectoryItem> old = std::exchange(slot, std::move(next));
    if (!old || old->children.isEmpty())
        return;
    (void)runInBackground([tree = std::move(*old)]() mutable { DirectoryItem released = std::move(tree); });
}

// This group and the modeling group below share no phase. No phase, or a name in neither group,
// makes both tests false.
bool isAligningPhase(const std::optional<QString> &phase)
{
    return phase && (*phase == QLatin1String("preparing") || *phase == QLatin1String("aligning"));
}

bool isModelingPhase(const std::optional<QString> &phase)
{
    return phase
        && (*phase == QLatin1String("preparingMasks") || *phase == QLatin1String("training")
            || *phase == QLatin1String("finishing"));
}

// Lists by name and does not enter subfolders. The suffix is compared in lower case, so "A.JPG"
// counts.
QStringList imagesDirectlyIn(const QString &folder)
{
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &info : entries) {
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("png"))
            files.append(info.filePath());
    }
    return files;
}

} // namespace

ProjectController::ProjectController(CommandService &commands, ProjectSessionParts parts, QObject *parent)
    : QObject(parent)
    , _commands(commands)
    , _parts(std::move(parts))
    , _metadataSaveChain(finishedFuture(true))
{
    _preferences = _parts.preferences;
    // Each change of path also refreshes the view of the queue, so the code that sets the path
    // need not ask for it.
    connect(this, &ProjectController::projectPathChanged, this, &ProjectController::queueChanged);
}

ProjectController::~ProjectController() = default;

void ProjectController::logQuietly(int level, const QString &message)
{
    try {
        LogManager::instance().log(static_cast<LogLevel>(level), message);
    } catch (...) {
        // Logging never interrupts an operation.
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

void ProjectController::openProject(const QString &projectPath, const QString &projectName, qint64 projectId,
                                    bool force, bool is360Panorama, bool is360V2Pipeline)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited. Everything up to the first wait has therefore happened when this returns.
    initializeProject(projectPath, projectName, projectId, force, is360Panorama, is360V2Pipeline);
}

// The strings are taken by value because the coroutine outlives the call, and references to the
// caller's strings could dangle after the first wait.
QCoro::Task<> ProjectController::initializeProject(QString projectPath, QString projectName, qint64 projectId,
                                                   bool force, bool is360Panorama, bool is360V2Pipeline)
{
    // Reopening the same path without force keeps the present state on screen until the new reads
    // replace it.
    if (force || projectPath != _projectPath)
        resetAllControllers();
    const quint64 generation = ++_openGeneration;
    QPointer<ProjectController> self(this);
    // The pointer is tested first, since the controller may have been destroyed during the wait
    // and its members must not be read then.
    const auto stale = [&self, generation] { return !self || self->_openGeneration != generation; };

    // Name, id and flags are set before the path, so whoever reacts to projectPathChanged already
    // reads the new project's identity.
    _projectName = projectName;
    _projectId = projectId;
    _is360Panorama = is360Panorama;
    _is360V2Pipeline = is360V2Pipeline;
    emit identityChanged();
    // An opening overtaken by this one has not ended its run: this one ends it.
    _opening.begin();
    setProjectPath(projectPath);

    // Before anything reads the masks: a load killed half way is finished or undone first.
    if (_parts.maskSets) {
        QFuture<QString> settling = runInBackground(
            [maskSets = _parts.maskSets, projectPath] { return maskSets->settleInterruptedLoad(projectPath); });
        const QString settled = co_await settling;
        // An overtaken opening leaves without touching any state or ending the run, as both now
        // belong to the newer one.
        if (stale())
            co_return;
        if (!settled.isEmpty())
            logQuietly(int(LogLevel::Info), settled);
    }

    if (!is360Panorama) {
        auto migrating = FrameInclusion::migrate(projectPath);
        const int moved = co_await std::move(migrating);
        if (stale())
            co_return;
        if (moved > 0)
            logQuietly(int(LogLevel::Info),
                       QStringLiteral("frame selection: %1 excluded frames marked in place").arg(moved));
    }

    // Must come before the training restore, which takes its stored settings from the metadata
    // loaded here.
    auto loadingMetadata = loadProjectMetadata();
    co_await std::move(loadingMetadata);
    if (stale())
        co_return;

    auto restoring = restoreTraining();
    co_await std::move(restoring);
    if (stale())
        co_return;

    // The tree, the kept alignments and the image sources are read together on a worker.
    const QString imageFolder = projectPath + QStringLiteral("/colmap/") + sourceImageFolder();
    // The worker gets copies of what it needs and calls a function that uses no controller state,
    // so nothing is shared with this thread while it reads.
    QFuture<ProjectOpenSnapshot> reading = runInBackground(&ProjectController::readProject, projectPath, is360Panorama,
                                                           imageFolder, _parts.keptAlignments);
    ProjectOpenSnapshot snapshot = co_await reading;
    if (stale())
        co_return;
    // Both flags are copied out first, because the snapshot is moved from on the next line.
    const bool hasThumbnail = snapshot.hasThumbnail;
    const bool hasMaskSets = snapshot.hasMaskSets;
    applySnapshot(std::move(snapshot));

    initializePaths();
    loadKeyboardGuidePreference();

    // Runs after the snapshot is applied, since the kept alignments it brought name mask sets that
    // must stay.
    auto cleaning = cleanUpMaskSets(hasMaskSets);
    co_await std::move(cleaning);
    if (stale())
        co_return;

    // An existing thumbnail is left as it is; without one, the first source image becomes the
    // project's thumbnail.
    if (!hasThumbnail && _parts.frames) {
        const QString first = firstImageOf(_imageSources);
        if (!first.isEmpty())
            _parts.frames->saveImageAsThumbnail(first);
    }
    // Reached just by an opening that was not overtaken, so success and projectOpened are reported
    // for the project that is open now.
    _opening.finish(JobOutcome::success());
    emit projectOpened(projectPath);
}

// Loads into a local value and stores it in the controller after the path check, so a slow read
// for a project already left cannot overwrite the metadata of the next one.
QCoro::Task<> ProjectController::loadProjectMetadata()
{
    QPointer<ProjectController> self(this);
    const QString projectPath = _projectPath;
    auto loading = ProjectMetadata::load(projectPath);
    ProjectMetadataLoad loaded = co_await std::move(loading);
    if (!self || self->_projectPath != projectPath)
        co_return;
    if (!loaded.metadata) {
        // The file is set aside before the fresh one replaces it, so a transient failure or a
        // hand-edited file costs nothing that cannot be recovered.
        const QString aside = copyAside(ProjectMetadata::filePath(projectPath));
        logQuietly(int(LogLevel::Warning),
                   QStringLiteral("project metadata unreadable (%1), replaced; the old file is kept as %2")
                       .arg(loaded.error, aside.isEmpty() ? QStringLiteral("nothing") : aside));
        loaded.metadata = ProjectMetadata(projectPath);
        QFuture<bool> saving = loaded.metadata->save();
        // The result of the save is not looked at: the fresh metadata is used in memory even if it
        // could not be written.
        co_await saving;
        if (!self || self->_projectPath != projectPath)
            co_return;
    }
    _metadata = std::move(loaded.metadata);
    emit metadataChanged();
    if (_parts.frames) {
        // Videos that have since been moved or deleted are left out of the list handed on; the
        // metadata still names them.
        QStringList existing;
        for (const QString &video : _metadata->videoFiles()) {
            if (QFileInfo::exists(video))
                existing.append(video);
        }
        _parts.frames->setVideoFiles(existing);
    }
}

// Gathers all slow disk reads of an opening into one value, so that the controller can take them
// over in one step. The kept alignments stay unset for a 360 project or when there is no reader.
ProjectOpenSnapshot ProjectController::readProject(const QString &projectPath, bool is360Panorama,
                                                   const QString &imageFolder,
                                                   std::shared_ptr<const KeptAlignmentsReader> keptAlignments)
{
    ProjectOpenSnapshot snapshot;
    if (!is360Panorama && keptAlignments)
        snapshot.keptAlignments = keptAlignments->read(projectPath);
    snapshot.tree = FileService::buildDirectoryTreeNow(projectPath);
    snapshot.imageSources = listImageSources(imageFolder);
    // The Hidden filter is needed because a leading dot hides a file on Unix.
    const QStringList thumbnails = QDir(projectPath).entryList({QStringLiteral(".thumbnail*.jpg")},
                                                               QDir::Files | QDir::Hidden);
    snapshot.hasThumbnail = !thumbnails.isEmpty();
    snapshot.hasMaskSets = QFileInfo(projectPath + QStringLiteral("/mask_sets")).isDir();
    return snapshot;
}

// Builds the sources in a fixed order: images lying directly in the folder as "default", then the
// matching subfolders by name. "default" is added just when it has images, whereas a matching
// subfolder is listed even when empty, so users of the list must expect empty sources.
ImageSources ProjectController::listImageSources(const QString &imageFolderPath)
{
    ImageSources sources;
    const QStringList direct = imagesDirectlyIn(imageFolderPath);
    if (!direct.isEmpty())
        sources.emplace_back(QStringLiteral("default"), direct);
    const QFileInfoList folders = QDir(imageFolderPath).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &folder : folders) {
        // Links are skipped, so a source is always a real folder inside the image folder.
        if (folder.isSymLink())
            continue;
        const QString name = folder.fileName();
        if (name.startsWith(QLatin1String("input")) || name.startsWith(QLatin1String("pano_camera")))
            sources.emplace_back(name, imagesDirectlyIn(folder.filePath()));
    }
    return sources;
}

// Picks the first image of the best-ranked source that has images, or an empty string when none
// has. The list order alone will not do, as sorting by name puts "input10" before "input2".
QString ProjectController::firstImageOf(const ImageSources &sources)
{
    static const QRegularExpression number(QStringLiteral("^input(\\d+)$"));
    // Pairs compare by group, then by number: "default" is {0, 0}, "input2" is {1, 2}, "input10"
    // is {1, 10}, and other names, such as a plain "input", are {2, 0}. So "input2" wins over
    // "input10".
    const auto rank = [](const QString &name) -> std::pair<int, qint64> {
        if (name == QLatin1String("default"))
            return {0, 0};
        const QRegularExpressionMatch match = number.match(name);
        if (match.hasMatch())
            return {1, match.captured(1).toLongLong()};
        return {2, 0};
    };
    const std::pair<QString, QStringList> *best = nullptr;
    for (const auto &source : sources) {
        if (source.second.isEmpty())
            continue;
        // The strict comparison keeps the earlier source on a tie, so sources in the last group
        // follow the list order.
        if (!best || rank(source.first) < rank(best->first))
            best = &source;
    }
    return best ? best->second.first() : QString();
}

void ProjectController::applySnapshot(ProjectOpenSnapshot snapshot)
{
    // A failed read of the kept alignments keeps what was known; a 360 project has none.
    if (_is360Panorama || snapshot.keptAlignments) {
        _alignmentHistory = std::move(snapshot.keptAlignments);
        emit alignmentHistoryChanged();
    }
    // The previous tree goes to a worker to be freed, so the swap stays short on this thread.
    replaceTree(_directoryTree, std::move(snapshot.tree));
    emit directoryTreeChanged();
    _imageSources = std::move(snapshot.imageSources);
    if (_parts.frames)
        _parts.frames->setImageSources(_imageSources);
}

// Brings the controller back to having no project open. The generation and the path change first,
// so that waiting coroutines drop their results and the later steps already see no project.
void ProjectController::resetAllControllers()
{
    ++_openGeneration;
    // Nothing went wrong that the user should read: the opening was left for another project.
    _opening.finish(JobOutcome{false, {}, QStringLiteral("left for another project"), {}});
    // Emptying the path also means that a forced reopening of the same project emits
    // projectPathChanged again, which setProjectPath would otherwise suppress as no change.
    setProjectPath(QString());
    replaceTree(_directoryTree, std::nullopt);
    emit directoryTreeChanged();
    _selectedPly.clear();
    emit selectedPlyChanged();
    _metadata.reset();
    emit metadataChanged();
    _is360Panorama = false;
    _is360V2Pipeline = false;
    emit identityChanged();
    if (_parts.textFiles)
        _parts.textFiles->clearSelection();
    // Called directly and not through queueChanged, so the jobs and running flags of the old
    // project are gone before the reset continues. With an empty path the queue is not asked and
    // an empty view is applied.
    syncOpenSession();
    // The built-in at index 1 stands until restoreTraining has read the project's own choice.
    setTrainingChoice(std::nullopt, 1, 1);
    // The guide goes back to shown; an opening applies the stored preference later.
    if (!_showKeyboardGuide) {
        _showKeyboardGuide = true;
        emit showKeyboardGuideChanged();
    }
    _imageSources.clear();
    // A collaborator's failure does not stop the reset.
    const auto quietly = [](auto &&reset) {
        try {
            reset();
        } catch (...) {
        }
    };
    if (_parts.frames) {
        quietly([this] { _parts.frames->resetVideos(); });
        quietly([this] { _parts.frames->resetImages(); });
    }
    if (_parts.jobLog)
        quietly([this] { _parts.jobLog->reset(); });
    if (_parts.taskTimer)
        quietly([this] { _parts.taskTimer->stopTask(); });
}

// Refreshes the kept alignments first and then rebuilds the tree.
QCoro::Task<> ProjectController::loadDirectoryTree()
{
    QPointer<ProjectController> self(this);
    auto refreshing = refreshAlignmentHistory();
    co_await std::move(refreshing);
    if (!self)
        co_return;
    // The path is read after the first wait, so if the project changed meanwhile, the tree is
    // built for the one open now.
    const QString projectPath = _projectPath;
    if (projectPath.isEmpty())
        co_return;
    auto building = FileService::buildDirectoryTree(projectPath);
    DirectoryItem tree = co_await std::move(building);
    if (!self || self->_projectPath != projectPath)
        co_return;
    replaceTree(_directoryTree, std::move(tree));
    emit directoryTreeChanged();
}

QCoro::Task<> ProjectController::refreshAlignmentHistory()
{
    // Having no project or a 360 project means there is no history, so it is cleared; that differs
    // from a failed read, which leaves it alone.
    if (_projectPath.isEmpty() || _is360Panorama) {
        _alignmentHistory.reset();
        emit alignmentHistoryChanged();
        co_return;
    }
    if (!_parts.keptAlignments)
        co_return;
    QPointer<ProjectController> self(this);
    const QString projectPath = _projectPath;
    QFuture<std::optional<KeptAlignments>> reading =
        runInBackground([reader = _parts.keptAlignments, projectPath] { return reader->read(projectPath); });
    std::optional<KeptAlignments> history = co_await reading;
    if (!self || self->_projectPath != projectPath || !history)
        co_return;  // a failed load keeps the previous value
    _alignmentHistory = std::move(history);
    emit alignmentHistoryChanged();
}

QCoro::Task<> ProjectController::cleanUpMaskSets(bool hasMaskSets)
{
    if (_projectPath.isEmpty() || !hasMaskSets || !_parts.maskSets)
        co_return;
    // Deleting is only safe when every kind of reference is known: a reference that cannot be
    // read (or a kept-alignment read that failed) would make a set in use look unused.
    const bool keptKnown = _is360Panorama || _alignmentHistory.has_value();
    if (!keptKnown)
        co_return;
    try {
        // An unset result means the references could not be determined and ends the clean-up. An
        // empty list is a real answer: no job or result names a set.
        std::optional<QStringList> keep = _parts.maskSets->namedByJobsAndResults(_projectPath);
        if (!keep)
            co_return;
        // Sets named by kept alignments join those named by jobs and results; whatever is in
        // neither list is deleted below.
        if (_alignmentHistory)
            *keep += _alignmentHistory->maskSetIds;
        keep->removeDuplicates();
        const int deleted = _parts.maskSets->deleteExcept(_projectPath, *keep);
        if (deleted > 0)
            logQuietly(int(LogLevel::Info), QStringLiteral("mask sets: deleted %1 unused").arg(deleted));
    } catch (...) {
        // The clean-up is best effort and silent.
    }
    co_return;
}

// ---------------------------------------------------------------------------------------------
// The queue's view

void ProjectController::queueChanged()
{
    // Observable state never changes in the middle of building a frame: the refresh runs on the
    // next turn of the event loop, and a burst of changes makes one refresh.
    if (_syncScheduled)
        return;
    _syncScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a change that arrives while it runs schedules another
            // one and is not lost.
            _syncScheduled = false;
            syncOpenSession();
        },
        Qt::QueuedConnection);
}

// Reads the queue's jobs for the open project and derives the running flags from them. Without a
// queue the present state stays untouched.
void ProjectController::syncOpenSession()
{
    if (!_parts.queue)
        return;
    std::optional<OpenJobsView> view;
    if (!_projectPath.isEmpty())
        view = _parts.queue->openJobs(_projectPath);
    const OpenJobsView next = view.value_or(OpenJobsView{});
    _openJobs = next;
    emit openJobsChanged();  // watchers are told even when the list is unchanged
    // Another running job starts from its own phase: only a phase change of the same job counts.
    const std::optional<QString> previous = next.runningJobId == _lastRunningJob ? _lastPhase : std::nullopt;
    setRunningFlags(next.runningPhase, next.stopping);
    _lastPhase = next.runningPhase;
    _lastRunningJob = next.runningJobId;
    // A job of this project moved past alignment: its new files belong in the tree.
    if (isAligningPhase(previous) && isModelingPhase(next.runningPhase))
        loadDirectoryTree();
}

// Turns the phase into three flags and sends one signal for them, and none if they are all as
// before. Stopping counts just while there is a phase, so the flag falls once the job is gone.
void ProjectController::setRunningFlags(const std::optional<QString> &phase, bool stopping)
{
    const bool preprocessing = isAligningPhase(phase);
    const bool modeling = isModelingPhase(phase);
    const bool isStopping = phase.has_value() && stopping;
    if (preprocessing == _isPreprocessing && modeling == _isModeling && isStopping == _isStopping)
        return;
    _isPreprocessing = preprocessing;
    _isModeling = modeling;
    _isStopping = isStopping;
    emit runningFlagsChanged();
}

bool ProjectController::isRunningOpenProject() const
{
    // Follows the two phase groups, so a job in a phase outside both does not count as running
    // here.
    return _isPreprocessing || _isModeling;
}

std::optional<int> ProjectController::openJobPosition() const
{
    return _openJobs.openJobPosition;
}

bool ProjectController::inputsLocked() const
{
    // Any listed job locks the inputs of a 360 project, whether or not it is running; other
    // projects are not locked.
    return _is360Panorama && !_openJobs.jobIds.isEmpty();
}

void ProjectController::showInputsLocked()
{
    infoBar(Translations::text(QStringLiteral("project_inputs_locked_title")),
            Translations::text(QStringLiteral("project_inputs_locked_message")), QStringLiteral("warning"));
}

// ---------------------------------------------------------------------------------------------
// Paths and preferences

QString ProjectController::sourceImageFolder() const
{
    // Just a 360 project outside the V2 pipeline uses "images". The answer depends on both flags,
    // so they must be set before an opening builds its image path.
    return _is360Panorama && !_is360V2Pipeline ? QStringLiteral("images") : QStringLiteral("input");
}

QString ProjectController::lidarPlyPath() const
{
    return _projectPath + QStringLiteral("/colmap/lidar.ply");
}

void ProjectController::selectPly(const QString &file)
{
    if (_selectedPly != file) {
        _selectedPly = file;
        emit selectedPlyChanged();
    }
    // Done even when the same file is selected again, so a guide closed with hideKeyboardGuide
    // comes back unless the user has stored the wish not to see it.
    if (!file.isEmpty())
        loadKeyboardGuidePreference();
}

QString ProjectController::plyFileName() const
{
    return lastPathComponent(_selectedPly);
}

QString ProjectController::plyFilePath() const
{
    // Accepts both separators and cuts at the last of either, so "a/b\c.ply" gives "a/b". A bare
    // file name has no folder and gives an empty string.
    const qsizetype cut = std::max(_selectedPly.lastIndexOf(QLatin1Char('/')), _selectedPly.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : _selectedPly.left(cut);
}

void ProjectController::saveKeyboardGuidePreference(bool dontShow)
{
    // Without a preference store the choice still takes effect, but lasts just for this session.
    if (_preferences)
        _preferences->setString(kKeyboardGuideKey, dontShow ? QStringLiteral("true") : QStringLiteral("false"));
    if (_showKeyboardGuide != !dontShow) {
        _showKeyboardGuide = !dontShow;
        emit showKeyboardGuideChanged();
    }
}

// Hides the guide for the moment and stores nothing; the next load of the preference can show it
// again.
void ProjectController::hideKeyboardGuide()
{
    if (_showKeyboardGuide) {
        _showKeyboardGuide = false;
        emit showKeyboardGuideChanged();
    }
}

bool ProjectController::getKeyboardGuideDontShowPreference() const
{
    // Anything but the exact text "true", including a missing store or value, means the guide may
    // be shown.
    return _preferences && _preferences->getString(kKeyboardGuideKey).value_or(QString()) == QLatin1String("true");
}

void ProjectController::loadKeyboardGuidePreference()
{
    const bool show = !getKeyboardGuideDontShowPreference();
    if (show != _showKeyboardGuide) {
        _showKeyboardGuide = show;
        emit showKeyboardGuideChanged();
    }
}

void ProjectController::initializePaths()
{
    const QString dir = PlatformPaths::applicationSupport() + QStringLiteral("/bin/colmap");
    if (dir != _colmapDir) {
        _colmapDir = dir;
        emit colmapDirChanged();
    }
}

// ---------------------------------------------------------------------------------------------
// State setters

void ProjectController::setProjectPath(const QString &path)
{
    // Setting the same path again sends no signal and so causes no queue refresh.
    if (_projectPath == path)
        return;
    _projectPath = path;
    emit projectPathChanged();
}

void ProjectController::setIdentity(const QString &name, qint64 id, bool is360Panorama, bool is360V2Pipeline)
{
    // Four values share one signal, sent once after all of them are stored, so a listener does not
    // see a mix of old and new.
    if (_projectName == name && _projectId == id && _is360Panorama == is360Panorama
        && _is360V2Pipeline == is360V2Pipeline)
        return;
    _projectName = name;
    _projectId = id;
    _is360Panorama = is360Panorama;
    _is360V2Pipeline = is360V2Pipeline;
    emit identityChanged();
}

void ProjectController::setIsStarting(bool starting)
{
    if (_isStarting == starting)
        return;
    _isStarting = starting;
    emit isStartingChanged();
}

void ProjectController::setShowResultWhileRunning(bool show)
{
    if (_showResultWhileRunning == show)
        return;
    _showResultWhileRunning = show;
    emit showResultWhileRunningChanged();
}

// ---------------------------------------------------------------------------------------------
// Training choice

int ProjectController::customStartOption() const
{
    // One past the last built-in: with three built-ins, options 0 to 2 are theirs and 3 means
    // custom settings.
    return int(BuiltInPresets::forPlatform().size());
}

// Sets the three parts together so that they agree: applied settings go with the custom option,
// and no applied settings means that a built-in is chosen.
void ProjectController::setTrainingChoice(std::optional<AppliedTrainingSettings> applied, int startOption,
                                          int lastBuiltInIndex)
{
    _appliedTraining = std::move(applied);
    _startOption = startOption;
    _lastBuiltInIndex = lastBuiltInIndex;
    emit trainingChoiceChanged();
}

// Applied settings win over the built-in index. Without built-ins it falls back to default
// settings with no preset id.
std::pair<std::optional<QString>, TrainingSettings> ProjectController::currentTraining() const
{
    if (_appliedTraining)
        return {_appliedTraining->presetId(), _appliedTraining->settings()};
    const QList<TrainingPreset> builtIns = BuiltInPresets::forPlatform();
    if (builtIns.isEmpty())
        return {std::nullopt, TrainingSettings()};
    // The index may lie past the end when there are few built-ins: with one built-in, the reset
    // value 1 becomes 0.
    const int index = std::clamp(_lastBuiltInIndex, 0, int(builtIns.size()) - 1);
    return {builtIns[index].id(), builtIns[index].settings()};
}

// Settings that exactly match a built-in are stored as that built-in, the rest as custom. The
// choice changes at once; the returned future tells whether it was also written to the project.
QFuture<bool> ProjectController::applyTraining(const std::optional<QString> &presetId, const TrainingSettings &settings)
{
    const int index = BuiltInPresets::exactIndex(presetId.value_or(QString()), settings);
    if (index < 0) {
        AppliedTrainingSettings applied(presetId, settings, QDateTime::currentDateTime());
        // The last built-in index is carried along unchanged, since custom settings do not replace
        // it.
        setTrainingChoice(applied, customStartOption(), _lastBuiltInIndex);
        return rememberTraining(applied);
    }
    setTrainingChoice(std::nullopt, index, index);
    return rememberBuiltIn(index);
}

// Steps through the built-ins in a circle, with three of them 0, 1, 2 and back to 0. Custom
// settings would be lost by this, so the user is asked first and, on agreeing, starts at 0.
QCoro::Task<> ProjectController::changeStartOption()
{
    if (!_appliedTraining) {
        int next = _startOption + 1;
        if (next >= customStartOption())
            next = 0;
        setTrainingChoice(std::nullopt, next, next);
    } else {
        ChoiceDialogService *dialogs = _parts.dialogs;
        if (!dialogs)
            co_return;
        QPointer<ProjectController> self(this);
        const QList<ChoiceButton> buttons{{Translations::text(QStringLiteral("cancel")), QVariant(), false, false},
                                          {Translations::text(QStringLiteral("ok")), QVariant(true), true, false}};
        const QList<ChoiceText> body{choiceText(Translations::text(QStringLiteral("project_change_options_message")))};
        auto asking = dialogs->showChoiceDialog(Translations::text(QStringLiteral("project_change_options_title")),
                                                body, buttons);
        const QVariant answer = co_await std::move(asking);
        // Cancel carries an invalid QVariant, which reads as false, so the custom settings stay.
        if (!self || !answer.toBool())
            co_return;
        setTrainingChoice(std::nullopt, 0, 0);
    }
    // The choice already holds in memory, so nothing waits for the write or reports its result
    // here.
    QFuture<bool> remembered = rememberBuiltIn(_startOption);
    Q_UNUSED(remembered);
}

// Puts the project's stored training choice back without writing to the metadata. A built-in needs
// just its index, while custom settings are checked against the schema first.
QCoro::Task<> ProjectController::restoreTraining()
{
    const TrainingRestore restore =
        TrainingRestore::decide(_metadata ? _metadata->trainingSettings() : std::nullopt);
    if (restore.builtInIndex) {
        setTrainingChoice(std::nullopt, *restore.builtInIndex, *restore.builtInIndex);
        co_return;
    }
    // Refers into the local restore value, which lives until the coroutine ends.
    const AppliedTrainingSettings &stored = *restore.customSettings;
    const TrainingSettingsSchema *schema = loadTrainingSchema();
    if (!schema) {
        logQuietly(int(LogLevel::Error),
                   QStringLiteral("restore training settings failed: the training settings schema cannot be loaded"));
        // The stored settings are not applied without a check, so the choice set before stays in
        // force.
        co_return;
    }
    // Opened here because trainingButtonLabel reads the repository but does not open it; the
    // notification at the end then makes the label look again.
    loadPresetRepository();
    const SanitizeResult cleaned = schema->sanitize(stored.settings(), /*keepProjectPaths=*/true);
    for (const QString &message : cleaned.messages)
        logQuietly(int(LogLevel::Warning), QStringLiteral("restore training settings: ") + message);
    // Keeps the original preset id and date, so restoring does not look like a new choice made
    // now.
    setTrainingChoice(AppliedTrainingSettings(stored.presetId(), cleaned.settings, stored.appliedAt()),
                      customStartOption(), _lastBuiltInIndex);
    notifyPresetsChanged();
}

// Builds the launch plan from the choice in force now. A missing schema or a TrainingArgsError
// comes back as text in the result; other exceptions pass on to the awaiting caller.
QCoro::Task<TrainingLaunchResult> ProjectController::planTrainingLaunch()
{
    TrainingLaunchResult result;
    const TrainingSettingsSchema *schema = loadTrainingSchema();
    if (!schema) {
        result.error = QStringLiteral("the training settings schema cannot be loaded");
        co_return result;
    }
    const std::pair<std::optional<QString>, TrainingSettings> current = currentTraining();
    const TrainingArgsBuilder builder(*schema);
    try {
        result.plan = builder.plan(/*isCustom=*/_appliedTraining.has_value(), QDateTime::currentDateTime(),
                                   current.first, _projectPath, current.second);
    } catch (const TrainingArgsError &error) {
        result.error = QString::fromStdString(error.what());
    }
    co_return result;
}

// Raises the version so that bindings on it are evaluated again, and returns the number from
// before: at 4 it becomes 5 and 4 is returned.
int ProjectController::notifyPresetsChanged()
{
    const int previous = _presetsVersion++;
    emit presetsVersionChanged();
    emit trainingChoiceChanged();  // the button label reads the preset store
    return previous;
}

void ProjectController::bumpMaskSetsVersion()
{
    ++_maskSetsVersion;
    emit maskSetsVersionChanged();
}

const TrainingSettingsSchema *ProjectController::loadTrainingSchema()
{
    // Loaded on first use and then kept. A failed load leaves it empty, so the next call tries
    // again. The returned pointer refers to the controller's own copy, so callers must not free
    // it.
    if (!_trainingSchema)
        _trainingSchema = TrainingSettingsSchema::loadWindows();
    return _trainingSchema ? &*_trainingSchema : nullptr;
}

TrainingPresetRepository *ProjectController::loadPresetRepository()
{
    // Opened on first use; the controller keeps ownership and the caller gets a borrowed pointer,
    // null if opening gave nothing.
    if (!_presetRepository)
        _presetRepository = TrainingPresetRepository::open();
    return _presetRepository.get();
}

// Empty while a built-in is chosen. Otherwise the label is made by comparing the applied settings
// with the stored preset of the same id, or with none if the repository is not open yet or lacks
// it.
QString ProjectController::trainingButtonLabel() const
{
    if (!_appliedTraining)
        return {};
    std::optional<TrainingPreset> preset;
    if (_presetRepository)
        preset = _presetRepository->byId(_appliedTraining->presetId());
    return _appliedTraining->labelAgainst(preset ? &*preset : nullptr);
}

// Saves a built-in in the same form as custom settings, with its id, its full settings and the
// present time. An index outside the list writes nothing and gives false.
QFuture<bool> ProjectController::rememberBuiltIn(int index)
{
    const QList<TrainingPreset> builtIns = BuiltInPresets::forPlatform();
    if (index < 0 || index >= builtIns.size())
        return finishedFuture(false);
    const TrainingPreset &preset = builtIns[index];
    return rememberTraining(AppliedTrainingSettings(preset.id(), preset.settings(), QDateTime::currentDateTime()));
}

QFuture<bool> ProjectController::rememberTraining(const AppliedTrainingSettings &applied)
{
    // Until the metadata is loaded there is nowhere to write, so the result is false and the
    // choice stays in memory alone.
    if (!_metadata)
        return finishedFuture(false);
    _metadata->setTrainingSettings(applied);
    // The file's write chain keeps the writes in the order of the changes; a failed write leaves
    // the file as it was and the next one still runs.
    _metadataSaveChain = _metadata->save();
    return _metadataSaveChain;
}

} // namespace zorv
