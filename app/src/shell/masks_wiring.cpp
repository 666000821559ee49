/*
 * Connects the mask features (kept sets, settings, training-mask build and editor) to the modeling
 * runner, the alignment history, the results and the dialogs, which see them through interfaces or
 * plain functions. The adapters hold no mask data: they ask MaskSets, MaskSettings or
 * TrainingMaskService on each call and reshape the answer into the caller's types. Longer work
 * runs as coroutines, either returned to the caller to await or started here and left to finish
 * alone. Those take their arguments by value, and what may vanish during a wait, such as the
 * project session, is checked again afterwards.
 */
#include "shell/masks_wiring.h"

#include "core/json.h"
#include "core/log_manager.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "engine/runtime_version_service.h"
#include "masks/mask_editor_dialog.h"
#include "masks/sam_runtime_service.h"
#include "shell/process_services.h"
#include "masks/mask_sets.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/queue_notices.h"
#include "modeling/queue_text.h"
#include "projects/project_controller.h"
#include "projects/project_database_controller.h"
#include "results/result_actions.h"
#include "results/result_explorer_controller.h"
#include "system/command_service.h"
#include "system/tool_paths.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace zorv {

namespace {

// Runs the training-mask build and turns its failure type into the one the modeling side knows.
// Only MaskBuildFailure is translated; another exception passes to the awaiting caller unchanged.
QCoro::Task<EngineMaskBuild> buildStudioEngineMasks(QString maskFolder, std::function<void(const QString &)> jobLog,
                                                    QString project, std::optional<Json> undistorterOptions)
{
    try {
        // The project and the mask folder trade places between this function's parameters and this
        // call. Both are QString, so a mix-up would still compile.
        auto building = TrainingMaskService::buildEngineMasks(project, jobLog, maskFolder, undistorterOptions,
                                                              studioCommands());
        const MaskBuildResult built = co_await std::move(building);
        // Filled by position, so the order must follow the fields of EngineMaskBuild.
        co_return EngineMaskBuild{built.count, built.undistorted, built.normalized, built.reused};
    } catch (const MaskBuildFailure &failure) {
        const QString words = QString::fromUtf8(failure.what());
        // A failure without a translation key has only its own text, which is stored as it stands.
        if (failure.key.isEmpty())
            throw EngineMaskBuildFailure(StoredText(words));
        QueueTextArgs args;
        for (auto it = failure.args.cbegin(); it != failure.args.cend(); ++it)
            args.append({it.key(), it.value().toString()});
        // Keeps the key and its arguments beside the English wording, so the stored failure is
        // more than a finished sentence in one language.
        throw EngineMaskBuildFailure(
            StoredText::of(failure.key, Translations::instance().english(failure.key, failure.args), args));
    }
}

// Mask messages share the queue's notice host and stay for 4000 ms, whether error or information.
void showMaskNotice(const QString &text, bool error)
{
    QueueNotice notice;
    notice.message = text;
    notice.severity = error ? QStringLiteral("error") : QStringLiteral("info");
    notice.durationMs = 4000;
    QueueNoticeHost::instance().show(std::move(notice));
}

// Asks, then puts the set's masks and prompts back as the working ones.
QCoro::Task<void> loadStudioMaskSet(QPointer<ProjectController> session, QString id)
{
    if (!session)
        co_return;
    // Copied before the first wait: it names the project the user is asked about, and the later
    // steps compare with it and load into it.
    const QString project = session->projectPath();
    const std::optional<MaskSet> set = MaskSets::byId(project, id);
    // The set may have been removed since the caller listed it, so the user is told before any
    // question is asked.
    if (!set) {
        showMaskNotice(t(QStringLiteral("mask_set_missing")), /*error=*/true);
        co_return;
    }
    const QVariantMap args{{QStringLiteral("label"), set->label()}};
    auto asking = DialogUtil::showConfirmDialog(nullptr, t(QStringLiteral("mask_set_load_title"), args),
                                                t(QStringLiteral("mask_set_load_message"), args), t(QStringLiteral("cancel")),
                                                t(QStringLiteral("mask_set_load_confirm")));
    const bool confirmed = co_await std::move(asking);
    // While the question was open the session may have been deleted or switched to another
    // project. The load is then dropped without a notice, so an answer given for one project does
    // not act after a switch to another.
    if (!confirmed || !session || session->projectPath() != project)
        co_return;
    // The failure text is carried out of the handler, so logging and the notice happen in one
    // place below, and a failed load leaves the version untouched.
    QString error;
    try {
        auto loading = MaskSets::loadIntoWorking(project, *set);
        co_await std::move(loading);
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (!error.isEmpty()) {
        LogManager::instance().warning(QStringLiteral("mask set: load of ") + set->label() + QStringLiteral(" failed: ") + error);
        showMaskNotice(t(QStringLiteral("mask_set_load_failed"), {{QStringLiteral("error"), error}}), /*error=*/true);
        co_return;
    }
    LogManager::instance().info(QStringLiteral("mask set: loaded ") + set->label() + QStringLiteral(" into the working masks"));
    // The load was awaited too, so the session may be gone by now. The masks are in place either
    // way, and the notice is shown regardless.
    if (session)
        session->bumpMaskSetsVersion();
    showMaskNotice(t(QStringLiteral("mask_set_loaded"), args), /*error=*/false);
}

// The project of the modeling job running now, named as the queue names it.
std::optional<RunningModelingProject> runningModelingProject()
{
    const ModelingQueueService *queue = ServiceContainer::instance().find<ModelingQueueService>();
    // No queue service and no current job both end as an empty reference, so the caller gets none
    // in either case.
    const ModelingJobRef job = queue ? queue->currentJob() : ModelingJobRef();
    if (!job)
        return std::nullopt;
    return RunningModelingProject{
        job->projectPath, ModelingQueueUi::displayName(*job, ServiceContainer::instance().find<ProjectDatabaseController>())};
}

// Waits for the editor to close, then calls done whether or not the masks changed; the change flag
// is only logged. An exception from the editor would skip done.
QCoro::Task<> runMaskEditorThen(QString projectDir, bool preprocessingAllowed, std::optional<QString> legacyMaskMode,
                                bool wrap, std::function<void()> done)
{
    // The caller supplies no item here, so the editor opens over the dialog host's overlay. The
    // last argument is the function itself, not its result, so the editor can ask for the running
    // project when it needs it.
    auto editing = MaskEditorDialog::show(studioDialogHost().overlayContext(), preprocessingAllowed, legacyMaskMode,
                                          projectDir, wrap, ServiceContainer::instance().find<ChoiceDialogService>(), MaskEditorEngine::studio(studioSamRuntime()),
                                          &runningModelingProject);
    const bool changed = co_await std::move(editing);
    LogManager::instance().info(QStringLiteral("mask editor closed (changed: %1)").arg(changed ? u"yes" : u"no"));
    if (done)
        done();
}

} // namespace

// The result says only that the editor has closed; whether masks changed is not passed on.
QCoro::Task<> openMaskEditorFor(QQuickItem *context, QVariantMap options)
{
    const QVariant mode = options.value(QStringLiteral("legacyMaskMode"));
    // A missing or null entry means no legacy mode, while an empty string still counts as one.
    const std::optional<QString> legacyMaskMode =
        mode.isValid() && !mode.isNull() ? std::optional<QString>(mode.toString()) : std::nullopt;
    // Entries left out fall back to preprocessing allowed, an empty project folder and no wrap.
    // Options holding just "wrap" set to true therefore give true, an empty string and true.
    auto editing = MaskEditorDialog::show(context, options.value(QStringLiteral("preprocessingAllowed"), true).toBool(),
                                          legacyMaskMode, options.value(QStringLiteral("projectDir")).toString(),
                                          options.value(QStringLiteral("wrap")).toBool(), ServiceContainer::instance().find<ChoiceDialogService>(),
                                          MaskEditorEngine::studio(studioSamRuntime()), &runningModelingProject);
    co_await std::move(editing);
}

void openMaskEditorThen(QString projectDir, bool preprocessingAllowed, std::optional<QString> legacyMaskMode, bool wrap,
                        std::function<void()> done)
{
    // Starts the coroutine without making the caller wait for the editor. The completion handler
    // is empty because runMaskEditorThen calls done itself.
    QCoro::connect(runMaskEditorThen(std::move(projectDir), preprocessingAllowed, std::move(legacyMaskMode), wrap,
                                     std::move(done)),
                   QCoreApplication::instance(), [] {});
}

// Looks the set up anew for each call and gives none for an unknown id. The folder is worked out
// from the project and the set's id.
std::optional<MaskSetInfo> StudioRunnerMasks::maskSet(const QString &project, const QString &id) const
{
    const std::optional<MaskSet> set = MaskSets::byId(project, id);
    if (!set)
        return std::nullopt;
    return MaskSetInfo{set->id, set->number, MaskSets::masksDir(project, set->id), set->stamp};
}

QCoro::Task<int> StudioRunnerMasks::fillMissingAlignmentMasks(QString project, std::optional<QStringList> frames,
                                                              QString maskFolder)
{
    return MaskSettings::fillMissingForAlignment(std::move(project), std::move(frames), std::move(maskFolder));
}

QCoro::Task<EngineMaskBuild> StudioRunnerMasks::buildEngineMasks(QString maskFolder,
                                                                 std::function<void(const QString &)> jobLog,
                                                                 QString project, std::optional<Json> undistorterOptions)
{
    return buildStudioEngineMasks(std::move(maskFolder), std::move(jobLog), std::move(project),
                                  std::move(undistorterOptions));
}

namespace {

// The project's mask settings and kept sets, read from its files.
class StudioMaskLookup final : public AlignmentMaskLookup
{
public:
    [[nodiscard]] bool alignMasksInUse(const QString &project) const override
    {
        // Masks count as in use when the settings yield an alignment mask path; the path itself is
        // not passed on.
        return MaskSettings::alignMaskPath(project).has_value();
    }
    [[nodiscard]] std::optional<int> setNumber(const QString &project, const QString &id) const override
    {
        const std::optional<MaskSet> set = MaskSets::byId(project, id);
        return set ? std::optional<int>(set->number) : std::nullopt;
    }
    // The number of the kept set that matches the working masks, or none when no set matches.
    [[nodiscard]] std::optional<int> workingSetNumber(const QString &project) const override
    {
        const std::optional<MaskSet> set = MaskSets::matchingWorking(project);
        return set ? std::optional<int>(set->number) : std::nullopt;
    }
};

} // namespace

std::shared_ptr<const AlignmentMaskLookup> studioMaskLookup()
{
    return std::make_shared<StudioMaskLookup>();
}

namespace {

// Finds the project session on each call instead of keeping it, so answers follow the project open
// at that moment. The container is held by reference and must outlive this object.
class StudioResultMaskSets final : public ResultMaskSets
{
public:
    explicit StudioResultMaskSets(ServiceContainer &services) : _services(services) {}

    [[nodiscard]] std::optional<QString> workingStamp(const QString &projectPath) const override
    {
        // An empty stamp becomes none, so callers need to test for just one kind of absence.
        const QString stamp = MaskSets::stampOf(projectPath);
        return stamp.isEmpty() ? std::nullopt : std::optional<QString>(stamp);
    }
    [[nodiscard]] QString label(const QString &maskSetId) const override
    {
        const ProjectController *session = _services.find<ProjectController>();
        // Without a session there is no project to search, so the label comes back empty, just as
        // for an unknown id.
        const std::optional<MaskSet> set = session ? MaskSets::byId(session->projectPath(), maskSetId) : std::nullopt;
        return set ? set->label() : QString();
    }
    void load(const QString &maskSetId) override
    {
        QPointer<ProjectController> session = _services.find<ProjectController>();
        // The coroutine gets its own copies of the guarded session pointer and the id and uses
        // nothing of this object, so a load can finish after this object is gone. With no session
        // it ends at once, without a notice.
        QCoro::connect(loadStudioMaskSet(session, maskSetId), QCoreApplication::instance(), [] {});
    }

private:
    ServiceContainer &_services;
};

} // namespace

std::shared_ptr<ResultMaskSets> studioResultMaskSets(ServiceContainer &services)
{
    return std::make_shared<StudioResultMaskSets>(services);
}

} // namespace zorv
