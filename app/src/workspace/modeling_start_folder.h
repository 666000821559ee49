#pragma once

#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_history.h"
#include "alignment/alignment_inputs.h"
#include "masks/mask_sets.h"
#include "modeling/alignment_handoff.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorv {

class ProjectMetadata;

// The project folder as a start reads and prepares it: what was aligned, which frames and masks
// a new job would take, the photos turned upright and the working masks frozen before the job is
// queued. `project` is the project's folder. Called on the UI thread.
class StartFolder
{
public:
    using Log = std::function<void(const QString &line)>;

    virtual ~StartFolder() = default;
    // Some folder of "colmap/sparse" holds an earlier alignment's cameras.
    [[nodiscard]] virtual bool hasAlignedData(const QString &project) const = 0;
    // Photos stored sideways are rewritten upright with their masks and prompts; job-log lines go
    // to `log`. Never fails to its caller.
    virtual QCoro::Task<> turnPhotosUpright(QString project, Log log) = 0;
    // Writes the mask settings from the legacy mask mode when they are missing.
    virtual void migrateMaskSettings(const QString &project, const std::optional<QString> &legacyMaskMode) = 0;
    // The masks a new job would use, as the project's settings and working masks stand now.
    [[nodiscard]] virtual JobMaskUse liveMasks(const QString &project,
                                               const std::optional<QString> &legacyMaskMode) const = 0;
    // Mask files imported into the project; 0 without any.
    [[nodiscard]] virtual int importedMasks(const QString &project) const = 0;
    // The input-relative frames not set aside, in frame-list order.
    [[nodiscard]] virtual QStringList includedFrames(const QString &project) const = 0;
    // The working masks' stamp (MaskSets::stampOf); empty without working masks.
    [[nodiscard]] virtual QString maskStamp(const QString &project) const = 0;
    // A 360 project's frames added or removed since its alignment; none when it cannot be told.
    [[nodiscard]] virtual std::optional<PanoramaFrameDiff> panoramaChanges(const QString &project,
                                                                           bool equirectangular) const = 0;
    // Why the 360 panoramas of the project's input cannot be aligned as they are (names whose cut
    // views would collide on the installed COLMAP), translated; none when they can.
    virtual QCoro::Task<std::optional<QString>> panoramaInputsError(QString project) = 0;
    // Why a LiDAR initialisation named in `trainingArgs` cannot run, translated; none when it can.
    [[nodiscard]] virtual std::optional<QString> lidarInitError(const QString &project,
                                                                const QStringList &trainingArgs) const = 0;
    // Freezes the working masks into a kept set; none without working masks. Throws
    // std::runtime_error when the set cannot be written.
    virtual QCoro::Task<std::optional<MaskSet>> freezeMasks(QString project) = 0;
    // Stores the project's metadata through its own write chain; not awaited.
    virtual void saveMetadata(const ProjectMetadata &metadata) = 0;
};

// The project's kept alignments as a start compares and restores them.
class StartAlignments
{
public:
    virtual ~StartAlignments() = default;
    // What an alignment would be made from now (AlignmentInputs::scan): `frames` none takes the
    // included frames; `alignMasks` none counts as aligning without masks.
    virtual QCoro::Task<AlignmentInputs> scanInputs(QString project, QStringList alignmentArgs,
                                                    std::optional<QStringList> frames, std::optional<bool> alignMasks,
                                                    std::optional<QString> maskStamp) = 0;
    virtual QCoro::Task<Result<AlignmentHistory>> loadHistory(QString project) = 0;
    // The frame moves that make the frames in use those of `entry` again.
    [[nodiscard]] virtual FrameSyncPlan planFrameSync(const QString &project, const AlignmentEntry &entry,
                                                      const AlignmentInputs &inputs) const = 0;
    // Carries `plan` out; answers how many moves failed.
    virtual QCoro::Task<int> applyFrameSync(QString project, FrameSyncPlan plan) = 0;
};

} // namespace zorv
