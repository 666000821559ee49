/*
 * Settles, at the start of a modeling run, which frames and masks it uses and where its camera
 * alignment comes from. resolveInputs merges what the job recorded with what the project holds
 * now; resolveMode then narrows the requested mode to reuse, restore or realign, handing the
 * choice to resolveAuto or restorableEntry for standard jobs. The remaining functions clear old
 * COLMAP output, mark the history's current entry and shape the options passed on. Nothing is kept
 * between calls, so the answers follow the disk: a mode must be resolved before deleteColmapData
 * removes colmap/sparse, or hasAlignedData no longer finds the model.
 */
#include "modeling/alignment_handoff.h"
#include "system/command_service.h"

#include "alignment/alignment_history.h"
#include "inputs/frame_selection.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"
#include "modeling/engine_launch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zorv {

namespace {

} // namespace

// The alignment flag comes from whether the settings yield a mask folder for alignment, not from a
// stored switch. A purpose other than Keep maps to "ignore".
JobMaskUse AlignmentHandoff::liveMasks(const QString &project, const std::optional<QString> &legacyMaskMode)
{
    const MaskSettings settings = MaskSettings::load(project, legacyMaskMode);
    JobMaskUse use;
    use.alignMasks = MaskSettings::alignMaskPath(project).has_value();
    use.modeling = settings.modeling;
    use.engineMode = settings.purpose == MaskPurpose::Keep ? QStringLiteral("segment") : QStringLiteral("ignore");
    return use;
}

// Combines three sources: the job's recorded mask use, the mask set it names, and the project's
// present masks. The mask switches alone are not enough, since both result flags also need at
// least one mask file: a job with modeling on and a count of 0 gets modelingMasks false.
JobInputs AlignmentHandoff::resolveInputs(const JobInputsRequest &job, const std::optional<QString> &legacyMaskMode,
                                          const MaskSetLookup &maskSets)
{
    const QString &project = job.projectPath;
    JobInputs inputs;
    inputs.masks = job.masks.value_or(liveMasks(project, legacyMaskMode));

    std::optional<MaskSetInfo> set;
    if (job.maskSetId && !job.is360 && maskSets)
        set = maskSets(project, *job.maskSetId);
    // The lookup answers none for a set that is gone, and an empty lookup function leaves the set
    // unresolved too. Both are reported here, so the caller can tell a lost set from a job that
    // named none.
    inputs.maskSetMissing = job.maskSetId.has_value() && !job.is360 && !set;
    // A job that recorded its masks but no set was queued with masks off: what the project holds
    // now must not sneak into it.
    const bool queuedWithoutMasks = !job.is360 && job.masks && !job.maskSetId;

    inputs.maskDir = set ? set->masksDir : TrainingMaskService::maskInputDir(project);
    int count = 0;
    // The count comes from the kept set when there is one, and stays 0 for a standard job queued
    // without masks, which turns both flags below off. Other jobs, 360 ones included, count the
    // project's own masks.
    if (set)
        count = EngineLaunch::countFiles(set->masksDir);
    else if (!queuedWithoutMasks)
        count = TrainingMaskService::countImported(project);

    if (!job.is360)
        inputs.frames = job.frames ? *job.frames : FrameInclusion::included(project);
    // A kept set is enough by itself. Without one, the project's settings must still give an
    // alignment mask folder now, even if the job recorded alignment masks when it was queued.
    inputs.alignMasks = inputs.masks.alignMasks && count > 0 && (set || MaskSettings::alignMaskPath(project));
    inputs.modelingMasks = inputs.masks.modeling && count > 0;
    if (set) {
        inputs.maskSetId = set->id;
        inputs.maskSetLabel = QStringLiteral("M") + QString::number(set->number);
        inputs.maskStamp = set->stamp;
    }
    return inputs;
}

QCoro::Task<std::pair<AlignMode, std::optional<AlignmentEntry>>> AlignmentHandoff::resolveAuto(QString project,
                                                                                                AlignmentInputs inputs,
                                                                                                Sink jobLog)
{
    const Result<AlignmentHistory> loaded = co_await AlignmentHistory::load(project);
    // A history that fails to load counts as an empty one, so the job goes on without it instead
    // of failing.
    const AlignmentHistory history = loaded.value.value_or(AlignmentHistory{});
    const std::optional<AlignmentEntry> current = history.current();
    // The history entry alone does not prove the model is still on disk, so a match also needs a
    // cameras.bin under colmap/sparse.
    if (hasAlignedData(project) && current && inputs.matches(*current)) {
        sendLine(jobLog, QStringLiteral("♻️ Alignment ") + QString::number(current->number)
                        + QStringLiteral(" already matches this job's frames and settings — using it as is"));
        co_return std::pair{AlignMode::Reuse, std::optional<AlignmentEntry>()};
    }
    const std::optional<AlignmentEntry> entry = history.matchFor(inputs);
    if (!entry || AlignmentHistory::missingInputs(*entry, inputs) != 0) {
        sendLine(jobLog, QStringLiteral("🆕 No kept alignment matches this job's frames and settings — aligning"));
        co_return std::pair{AlignMode::Realign, std::optional<AlignmentEntry>()};
    }
    sendLine(jobLog, QStringLiteral("♻️ Alignment ") + QString::number(entry->number)
                    + QStringLiteral(" matches this job's frames and settings — restoring it (no feature matching)"));
    co_return std::pair{AlignMode::Restore, entry};
}

QCoro::Task<std::optional<AlignmentEntry>> AlignmentHandoff::restorableEntry(QString project,
                                                                             std::optional<QString> restoreAlignmentId,
                                                                             Sink jobLog)
{
    std::optional<AlignmentEntry> entry;
    if (restoreAlignmentId) {
        const Result<AlignmentHistory> loaded = co_await AlignmentHistory::load(project);
        if (loaded.value)
            entry = loaded.value->byId(*restoreAlignmentId);
    }
    if (!entry) {
        sendLine(jobLog, QStringLiteral("⚠️ The kept alignment was not found. Aligning again."));
        co_return std::nullopt;
    }
    // The scan covers exactly the frames the kept alignment was made from, not the job's present
    // selection, so missingInputs reports those changed or removed since. One such image is enough
    // to give the entry up.
    QStringList frames;
    for (auto it = entry->files.begin(); it != entry->files.end(); ++it)
        frames << toQt(it.key());
    const QStringList noArguments;
    const AlignmentInputs scan = co_await AlignmentInputs::scan(project, noArguments, frames);
    const int missing = AlignmentHistory::missingInputs(*entry, scan);
    if (missing < 1)
        co_return entry;
    sendLine(jobLog, QStringLiteral("⚠️ ") + QString::number(missing) + QStringLiteral(" images used by alignment ")
                    + QString::number(entry->number) + QStringLiteral(" were changed or removed. Aligning again."));
    co_return std::nullopt;
}

// Auto never leaves this function, and Restore leaves it only together with an entry. A requested
// Reuse passes through unchanged, without a check that aligned data exists.
QCoro::Task<std::pair<AlignMode, std::optional<AlignmentEntry>>> AlignmentHandoff::resolveMode(
    QString jobId, QString project, bool is360, AlignMode mode, std::optional<QString> restoreAlignmentId,
    std::optional<AlignmentInputs> inputs, Sink jobLog, Sink sessionLog)
{
    std::optional<AlignmentEntry> entry;
    if (!is360 && mode != AlignMode::Reuse && inputs) {
        if (mode == AlignMode::Auto) {
            const auto decided = co_await resolveAuto(project, *inputs, jobLog);
            mode = decided.first;
            entry = decided.second;
        } else if (mode == AlignMode::Restore) {
            entry = co_await restorableEntry(project, restoreAlignmentId, jobLog);
        }
    }
    // resolveAuto never answers Auto, so this is reached by 360 jobs and by jobs without scanned
    // inputs. With no history to compare, the presence of a model decides.
    if (mode == AlignMode::Auto)
        mode = hasAlignedData(project) ? AlignMode::Reuse : AlignMode::Realign;
    // Covers a restore whose entry was lost or changed, and a 360 job that asked for one: its
    // entry is never looked up, so it aligns again.
    if (mode == AlignMode::Restore && !entry)
        mode = AlignMode::Realign;
    QString line = QStringLiteral("modeling job ") + jobId + QStringLiteral(" alignment: ") + alignModeName(mode);
    if (entry)
        line += QLatin1Char(' ') + entry->id;
    sendLine(sessionLog, line);
    co_return std::pair{mode, entry};
}

// Looks one level down, as in colmap/sparse/0/cameras.bin. A model lying directly in colmap/sparse
// does not count, and a missing folder gives an empty list and so false.
bool AlignmentHandoff::hasAlignedData(const QString &project)
{
    const QFileInfoList models = QDir(project + QStringLiteral("/colmap/sparse")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &model : models) {
        if (QFileInfo(model.filePath() + QStringLiteral("/cameras.bin")).isFile())
            return true;
    }
    return false;
}

// Stops at the first failure, so what came earlier in the lists is already gone by then. The
// working masks in colmap/mask_input are not listed and survive, while the engine masks in
// colmap/masks are deleted and have to be built after this step.
std::optional<QString> AlignmentHandoff::deleteColmapData(const QString &project, bool is360, bool is360V2)
{
    const QString colmap = project + QStringLiteral("/colmap/");
    QStringList folders{QStringLiteral("distorted")};
    if (!is360 || is360V2)
        folders << QStringLiteral("images");  // a 360 rig project keeps its extracted views there
    if (is360 && is360V2)
        folders << QStringLiteral("panorama");
    folders << QStringLiteral("masks") << QStringLiteral("sparse") << QStringLiteral("stereo");
    QStringList files{QStringLiteral("run-colmap-geometric.sh"), QStringLiteral("run-colmap-photometric.sh")};
    if (is360)
        files << QStringLiteral("database.db");  // a standard project keeps its feature database

    for (const QString &name : std::as_const(folders)) {
        const QString path = colmap + name;
        const QFileInfo info(path);
        // exists() follows links and is false for a link whose target is gone, so the link test
        // keeps a dangling link from being passed over.
        if (!info.exists() && !info.isSymLink())
            continue;
        // isDir() is also true for a link to a folder. Removing that recursively would empty the
        // folder it points to, so a link is deleted as a single file and its target stays.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!removed)
            return QStringLiteral("could not delete colmap/") + name;
    }
    for (const QString &name : std::as_const(files)) {
        const QString path = colmap + name;
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        if (!QFile::remove(path))
            return QStringLiteral("could not delete colmap/") + name;
    }
    return std::nullopt;
}

StoredText AlignmentHandoff::colmapNotClearedReason(const QString &error)
{
    return StoredText::of(QStringLiteral("queue_reason_alignment_not_cleared"),
                          QStringLiteral("The previous alignment could not be cleared: {error}"),
                          {{QStringLiteral("error"), error}});
}

void AlignmentHandoff::setCurrentAlignment(const QString &project, bool is360, const std::optional<QString> &id,
                                           const Sink &sessionWarning)
{
    if (is360)
        return;
    QString error;
    if (!AlignmentHistory::setCurrent(project, id, &error))
        sendLine(sessionWarning, QStringLiteral("failed to mark current alignment: ") + error);
}

// Works on copies, so the user's other extractor options are kept: {"feature_extractor":{"a":1}}
// comes back with "a" and the mask path side by side. An empty or non-string mask path counts as
// unset and is overwritten, and options that are not an object are replaced by a new one.
std::optional<Json> AlignmentHandoff::withAlignMasks(const std::optional<Json> &advanced,
                                                     const std::optional<QString> &maskFolder)
{
    if (!maskFolder)
        return advanced;
    Json extractor = Json::object();
    if (advanced && advanced->is_object()) {
        const auto it = advanced->find("feature_extractor");
        if (it != advanced->end() && it->is_object()) {
            extractor = *it;
            const auto mask = extractor.find("ImageReader.mask_path");
            if (mask != extractor.end() && mask->is_string() && !mask->get<std::string>().empty())
                return advanced;
        }
    }
    Json result = advanced && advanced->is_object() ? *advanced : Json::object();
    extractor["ImageReader.mask_path"] = toStd(*maskFolder);
    result["feature_extractor"] = extractor;
    return result;
}

// With a settings file the answer can be none, which means no alignment masks. Without one the
// path is returned whether or not the folder exists.
std::optional<QString> AlignmentHandoff::align360MaskPath(const QString &project)
{
    if (QFileInfo::exists(MaskSettings::path(project)))
        return MaskSettings::alignMaskPath(project);
    return project + QStringLiteral("/colmap/masks");
}

std::optional<Json> AlignmentHandoff::panoramaAlignOptions(bool customized, const TrainingLaunchPlan &plan)
{
    if (!customized)
        return std::nullopt;
    return plan.settings.align();
}

std::optional<QString> AlignmentHandoff::maskModeFor(const JobInputs &inputs)
{
    // Tests the resolved flag, not masks.modeling, so a job with masks switched on but no mask
    // files gets no mode.
    if (!inputs.modelingMasks)
        return std::nullopt;
    return inputs.masks.engineMode;
}

// A missing argument, unreadable JSON or a value that is not an object all end as none, the same
// as having no undistorter options.
std::optional<Json> AlignmentHandoff::undistorterOptions(const QStringList &colmapArgs)
{
    const std::optional<QString> text = EngineLaunch::argValue(colmapArgs, QStringLiteral("--advanced_options"));
    if (!text)
        return std::nullopt;
    const std::optional<Json> advanced = parseJson(text->toUtf8());
    if (!advanced || !advanced->is_object())
        return std::nullopt;
    const auto it = advanced->find("image_undistorter");
    if (it == advanced->end() || !it->is_object())
        return std::nullopt;
    return *it;
}

} // namespace zorv
