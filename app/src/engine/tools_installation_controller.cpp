/*
 * Drives a three-page installer wizard and the run behind its last page. The screen opens it once
 * to fill the step list, then presses one main button: two consent pages come first, then the
 * installation starts as a coroutine. The run walks four steps in list order, marking rows in the
 * step model and adding lines to the log while it awaits other services. A failed step does not
 * stop the later ones; the failure is remembered and decides how the run ends. The job state tells
 * the screen whether the run is active, and the button rules read it together with the page and
 * the finished flag.
 */
#include "engine/tools_installation_controller.h"

#include "core/navigator.h"
#include "engine/installation_manager.h"
#include "engine/asset_updater.h"
#include "system/command_service.h"
#include "core/app_exit.h"
#include "core/file_util.h"
#include "core/platform_paths.h"
#include "core/qml_screen.h"
#include "core/translations.h"

#include <QFile>
#include <QPointer>

namespace zorv {

namespace {

// Row order is a contract: runInstallation() addresses these rows by the fixed indexes 0 to 3, and
// completeStep() treats the last row as the end of the list. Adding or moving a row means changing
// the indexes there too.
QList<InstallationStep> installationSteps()
{
    return {{QStringLiteral("Tool Environment Setup"), QStringLiteral("Setting up tool environment")},
            {QStringLiteral("install_step_colmap"), QStringLiteral("Installing COLMAP, ffmpeg, exiftool")},
            {QStringLiteral("install_step_panorama_tools"), QStringLiteral("install_step_panorama_tools_desc")},
            {QStringLiteral("install_step_main_processor"), QStringLiteral("install_step_main_processor_desc")}};
}

} // namespace

// ---------------------------------------------------------------- step model

InstallationStepModel::InstallationStepModel(QObject *parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent is one of the rows, and rows have no children, so it must answer 0.
int InstallationStepModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_steps.size());
}

// A valid index has a row of 0 or more, so just the upper bound needs its own check; it covers an
// index kept from a longer list. Unknown roles give an empty value.
QVariant InstallationStepModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _steps.size())
        return {};
    const InstallationStep &step = _steps.at(index.row());
    switch (role) {
    case TitleRole: return step.title;
    case DescriptionRole: return step.description;
    case DoneRole: return step.done;
    case InProgressRole: return step.inProgress;
    default: return {};
    }
}

// The QML delegates bind to these names as text, so renaming one here breaks the delegate at run
// time without a compile error.
QHash<int, QByteArray> InstallationStepModel::roleNames() const
{
    return {{TitleRole, "title"}, {DescriptionRole, "description"}, {DoneRole, "done"}, {InProgressRole, "inProgress"}};
}

// The swap has to sit between the begin and end calls: attached views drop their rows and read
// them anew, and would otherwise keep indexes into the old list.
void InstallationStepModel::setSteps(QList<InstallationStep> steps)
{
    beginResetModel();
    _steps = std::move(steps);
    endResetModel();
}

// Changes one row in place, so views keep their delegates and scroll position. A row outside the
// list is ignored, and an unchanged state sends no signal.
void InstallationStepModel::setStepState(int row, bool done, bool inProgress)
{
    if (row < 0 || row >= _steps.size())
        return;
    InstallationStep &step = _steps[row];
    if (step.done == done && step.inProgress == inProgress)
        return;
    step.done = done;
    step.inProgress = inProgress;
    // Title and description are fixed once set, so just the two state roles are announced.
    emit dataChanged(index(row), index(row), {DoneRole, InProgressRole});
}

// ---------------------------------------------------------------- controller

ToolsInstallationController::ToolsInstallationController(CommandService &commands, std::function<void()> onComplete,
                                                         ToolsInstallationDependencies dependencies, QObject *parent)
    : QObject(parent), _onComplete(std::move(onComplete)), _commands(commands), _deps(std::move(dependencies)),
      _job(new JobState(this))
{
    // Back, cancel and the main button are computed from the job's running flag but are announced
    // through stateChanged. Without this forwarding the screen would keep stale buttons when a run
    // starts or ends.
    connect(_job, &JobState::runningChanged, this, &ToolsInstallationController::stateChanged);
    // Checked in debug builds alone; runInstallation() uses the pointer without another test.
    Q_ASSERT(_deps.mamba);
    // Filled in here so that cancel() can call it without a test for an empty function.
    if (!_deps.exit)
        _deps.exit = [] { exitApp(); };
    // toolNames is a CONSTANT property, so the list must be complete when the constructor ends; a
    // later change would not reach QML. The description is left empty because toolNames() reads
    // just the title.
    _tools = {{QStringLiteral("ffmpeg"), {}}, {QStringLiteral("exiftool"), {}}, {QStringLiteral("COLMAP"), {}}};
}

QStringList ToolsInstallationController::toolNames() const
{
    QStringList names;
    for (const InstallationStep &tool : _tools)
        names << tool.title;
    return names;
}

QStringList ToolsInstallationController::prerequisiteNames() const
{
    QStringList names;
    for (const PrerequisiteSoftware &program : _prerequisites)
        names << program.name;
    return names;
}

// The order of the tests matters. completeStep() sets the finished flag while the job is still
// running, so running has to be asked before finished, or the label would change before the run
// has ended.
QString ToolsInstallationController::mainButtonKey() const
{
    if (_page < 2)
        return QStringLiteral("continue_button");
    if (_job->running())
        return QStringLiteral("install_in_progress");
    return _finished ? QStringLiteral("install_title") : QStringLiteral("install_button");
}

void ToolsInstallationController::setLicenceAccepted(bool accepted)
{
    // An unchanged value sends no signal, which keeps a two-way binding with the check box from
    // echoing back and forth.
    if (accepted == _licenceAccepted)
        return;
    _licenceAccepted = accepted;
    emit stateChanged();
}

void ToolsInstallationController::setToolsAccepted(bool accepted)
{
    if (accepted == _toolsAccepted)
        return;
    _toolsAccepted = accepted;
    emit stateChanged();
}

void ToolsInstallationController::event(const QString &name, const QVariantMap &params)
{
    _deps.analytics.ga(name, params);
    _deps.analytics.amplitude(name, params);
}

// Must run before the installation starts: the step model is empty until here, and beginStep()
// reads the previous row without a bounds check. Calling it again puts all rows back to not done,
// but leaves the page, the consents and the log as they are.
void ToolsInstallationController::open()
{
    if (_deps.navigator)
        _deps.navigator->recordScreenView(QStringLiteral("InstallationScreen"));
    _deps.analytics.amplitude(QStringLiteral("install_screen_open"));
    _steps.setSteps(installationSteps());
    _prerequisites.clear();
    emit stateChanged();
}

// Does what the button means on the current page. The first two pages either request an alert and
// stay, or report the event and move on by one; the last page falls out of the switch to the run
// logic below.
void ToolsInstallationController::pressMain()
{
    switch (_page) {
    case 0:
        if (!_licenceAccepted) {
            emit alertRequested(QStringLiteral("warning_license_title"), QStringLiteral("warning_license_message"));
            return;
        }
        event(QStringLiteral("go_to_agree_install_tool"));
        _page = 1;
        emit stateChanged();
        return;
    case 1:
        if (!_toolsAccepted) {
            emit alertRequested(QStringLiteral("warning_tools_title"), QStringLiteral("warning_tools_message"));
            return;
        }
        event(QStringLiteral("go_to_install_screen"));
        _page = 2;
        emit stateChanged();
        return;
    default:
        break;
    }
    // The button is disabled during a run, but QML can still invoke this method; the guard keeps a
    // second run from starting beside the first.
    if (_job->running())
        return;
    if (_finished) {
        event(QStringLiteral("start_zorv_studio"));
        if (_onComplete)
            _onComplete();
        return;
    }
    // The prerequisites add no condition: the list is informational.
    if (!_licenceAccepted || !_toolsAccepted) {
        // Checked again although the earlier pages required both consents, because the setters
        // stay callable on the last page.
        emit alertRequested(QStringLiteral("warning_prerequisites_title"), QStringLiteral("warning_prerequisites_message"));
        return;
    }
    event(QStringLiteral("start_install"));
    // The returned task is dropped on purpose of the call style: a QCoro task starts at once and
    // goes on without its handle, so control comes back here at the first suspension.
    runInstallation();
}

// backVisible() also demands a page above 0, so the decrement cannot go below the first page.
void ToolsInstallationController::goBack()
{
    if (!backVisible())
        return;
    --_page;
    emit stateChanged();
}

void ToolsInstallationController::cancel()
{
    if (_job->running())
        return;
    event(QStringLiteral("cancel_install_exit"), {{QStringLiteral("where_step"), _page}});
    _deps.exit();
}

// Checks nothing itself; the signal makes the screen read the prerequisite properties again.
void ToolsInstallationController::refreshPrerequisites()
{
    emit stateChanged();
}

void ToolsInstallationController::appendLog(const QString &line)
{
    _logText += line + QLatin1Char('\n');
    emit logTextChanged();
}

// Moves the in-progress mark to the given row. The row left behind keeps its done flag: if step 0
// failed, beginStep(1) leaves row 0 neither done nor in progress, while a completed row 0 stays
// done.
void ToolsInstallationController::beginStep(int index)
{
    if (_currentStep >= 0 && _currentStep != index)
        _steps.setStepState(_currentStep, _steps.steps().at(_currentStep).done, /*inProgress=*/false);
    _currentStep = index;
    _steps.setStepState(index, /*done=*/false, /*inProgress=*/true);
    emit stateChanged();
}

void ToolsInstallationController::completeStep(int index)
{
    _steps.setStepState(index, /*done=*/true, /*inProgress=*/false);
    // With four rows this holds for index 3, whatever the earlier steps gave.
    if (index == _steps.rowCount() - 1)
        _finished = true;
    emit stateChanged();
}

// Copies the bundled program out to the application support folder and makes it executable. The
// old binary's removal is awaited to its end before the new file is written. An unreadable asset
// or a failed write returns early with a text that names the path, which runInstallation() logs.
QCoro::Task<QString> ToolsInstallationController::placeMainProcessor(InstallLogCallback log)
{
    auto cleanup = AssetUpdater::removeLegacyPreprocessingBinary();
    co_await std::move(cleanup);
    QFile asset(_deps.mainProcessorAsset);
    if (!asset.open(QIODevice::ReadOnly))
        co_return QStringLiteral("the main processor is not available (") + _deps.mainProcessorAsset + QLatin1Char(')');
    const QString target = PlatformPaths::applicationSupport() + QStringLiteral("/brush_app");
    QString error;
    if (!writeFileAtomic(target, asset.readAll(), &error))
        co_return QStringLiteral("cannot write ") + target + QStringLiteral(": ") + error;

    // The bytes come out of an asset and carry no file mode, so the execute permission has to be
    // granted separately, after the write.
    log(QStringLiteral("📦 Granting script 2 execution permission"));
    // Run directly: the path is the program's own, but no shell ever sees it.
    auto chmodRun = _commands.runCommandWithRealtimeOutput(QStringLiteral("chmod"), {QStringLiteral("+x"), target}, log);
    const CommandResult chmod = co_await std::move(chmodRun);
    // A start failure has already been logged by the runner ("⚠️ Error occur: ...").
    if (chmod.exitCode == 0)
        log(QStringLiteral("✅ Script 2 execution permission granted!"));
    else
        log(QStringLiteral("❌ Script 2 execution permission failed (exit code: %1)").arg(chmod.exitCode));
    co_return QString();
}

// Runs the four steps one after the other and hands the collected result to endRun(). The
// controller can be destroyed while a step is awaited, and the coroutine would still resume, so
// each await here is followed by a test of the guarded pointer before a member is touched.
QCoro::Task<> ToolsInstallationController::runInstallation()
{
    QPointer<ToolsInstallationController> self(this);
    // Captures the guarded pointer, not this, since a service may still report a line after the
    // controller has gone; such a line is dropped.
    const InstallLogCallback log = [self](const QString &line) {
        if (self)
            self->appendLog(line);
    };
    MambaEnvService *mamba = _deps.mamba;
    bool failed = false;
    // Comes before the first await, so a second press of the button already finds the job running.
    _job->begin();
    emit stateChanged();

    beginStep(0);
    log(QStringLiteral("📦 Setting up tool environment (micromamba)..."));
    auto micromamba = mamba->installMicromambaBinary(log);
    const QString micromambaError = co_await std::move(micromamba);
    if (!self)
        co_return;
    // An empty text means success here and for placeMainProcessor(); the environment steps below
    // answer with a bool instead.
    if (micromambaError.isEmpty()) {
        log(QStringLiteral("✅ Tool environment ready!"));
        completeStep(0);
    } else {
        log(QStringLiteral("❌ Failed to set up tool environment: ") + micromambaError);
        failed = true;
    }

    // The two environment steps: skipped while the environments are current.
    struct EnvironmentStep {
        // A pointer to member function, so one loop body can serve both creation methods.
        QCoro::Task<bool> (MambaEnvService::*create)(InstallLogCallback);
        QString skipped;
        QString announced;  // logged before the creation; may be empty
        QString failure;
    };
    const EnvironmentStep environmentSteps[] = {
        {&MambaEnvService::createEnv, QStringLiteral("✅ COLMAP/ffmpeg/exiftool already up to date — skipping"), QString(),
         QStringLiteral("❌ COLMAP/ffmpeg/exiftool installation failed")},
        {&MambaEnvService::createPyEnv, QStringLiteral("✅ 360 panorama tools already up to date — skipping"),
         QStringLiteral("📦 Installing 360 panorama tools (this download is large)..."),
         QStringLiteral("❌ 360 panorama tools installation failed")}};
    for (int index = 1; index <= 2; ++index) {
        // List rows 1 and 2 use table entries 0 and 1. The table lives in the coroutine's frame,
        // so this reference stays valid across the await below.
        const EnvironmentStep &step = environmentSteps[index - 1];
        beginStep(index);
        if (mamba->isEnvUpToDate()) {
            log(step.skipped);
            completeStep(index);
            continue;
        }
        if (!step.announced.isEmpty())
            log(step.announced);
        auto creation = (mamba->*step.create)(log);
        const bool created = co_await std::move(creation);
        if (!self)
            co_return;
        if (created) {
            completeStep(index);
        } else {
            log(step.failure);
            failed = true;
        }
    }

    beginStep(3);
    auto placement = placeMainProcessor(log);
    const QString placementError = co_await std::move(placement);
    if (!self)
        co_return;
    if (placementError.isEmpty()) {
        completeStep(3);
    } else {
        // Ends the run like a failed step.
        log(QStringLiteral("⚠️ Error during execution: ") + placementError);
        failed = true;
    }
    endRun(failed);
}

// Completion is recorded for a run without a failed step. The job is finished last, so whoever
// listens to it finds the flag, the record and the alert already in place. No stateChanged is
// emitted here: the refresh relies on the job's running signal, which the constructor forwards.
void ToolsInstallationController::endRun(bool failed)
{
    _finished = true;
    if (!failed) {
        InstallationManager::markInstallationComplete();
        emit alertRequested(QStringLiteral("install_complete_title"), QStringLiteral("install_complete_message"));
        _job->finish(JobOutcome::success());
    } else {
        appendLog(QStringLiteral("❌ Installation did not complete. Please retry."));
        emit alertRequested(QStringLiteral("install_failed_title"), QStringLiteral("install_failed_message"));
        // The job outcome takes translated text, unlike the alert above, which takes keys.
        _job->finish(JobOutcome::failure(Translations::text(QStringLiteral("install_failed_message"))));
    }
}

QUrl ToolsInstallationController::pageUrl()
{
    return qmlScreenUrl(u"engine/InstallationScreen.qml");
}


} // namespace zorv
