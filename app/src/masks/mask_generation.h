#pragma once

#include "core/json.h"
#include "masks/mask_editor_session.h"
#include "masks/sam_protocol.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zorv {

class SamBackend;
class SamJob;

// How much of a sequence a generation has to redo, in this order.
enum class MaskUpdateKind { Create, All, From, UpToDate, Compose };

// What a generation needs for one sequence: create (0, n), all (0, n), from (s, n - s),
// upToDate (0, 0), compose (0, n), n being the sequence's frame count.
struct MaskUpdatePlan {
    MaskUpdateKind kind = MaskUpdateKind::Create;
    int start = 0;  // first frame to redo
    int count = 0;  // frames to redo

    bool operator==(const MaskUpdatePlan &) const = default;

    // The plan for the editor's current state against what the sequence's masks were made from.
    [[nodiscard]] static MaskUpdatePlan forSession(const MaskEditorSession &session, const MaskSequence &sequence);
    // `made`: the stored snapshot (none when never generated or the masks were removed); `now`:
    // the editor's. `composeTest`: every frame has its cache file; `redoFromTest`: that frame has.
    [[nodiscard]] static MaskUpdatePlan decide(const std::function<bool()> &composeTest,
                                               const std::function<bool(int)> &redoFromTest,
                                               const std::optional<Json> &made, const Json &now,
                                               const MaskSequence &sequence);
};

// Frames whose mask coverage stands out from their nearest neighbours' (the frames to check).
struct MaskReview {
    // Indices of the frames to flag; `coverage` has one entry per frame, none where unknown.
    [[nodiscard]] static QSet<int> flags(const QList<std::optional<double>> &coverage);
};

// The outcome of one generation run.
struct MaskGenerationResult {
    QList<std::pair<MaskSequence, SamJobResult>> results;  // the sequences that finished
    bool cancelled = false;
    std::optional<QString> error;
    int found = 0;   // objects that text scans added visible
    int hidden = 0;  // objects that text scans added hidden

    [[nodiscard]] int written() const;
    [[nodiscard]] int emptyFrames() const;
};

// Turns the editor's prompts into one mask per frame: per sequence, the segmentation server
// propagates the prompts into a work folder, and the masks then replace (or, from a start frame,
// update) the sequence's working masks. Keeps per sequence what the masks were made from
// ("_made.json") and how much of each frame they cover ("_coverage.json") in its cache folder.
// One instance serves one run; UI thread only.
class MaskGeneration
{
public:
    // Called with the running total of objects the run's text scans added.
    using FoundCallback = std::function<void(int total)>;
    // Called with the sequence's position in the run, frames done and frames in total.
    using ProgressCallback = std::function<void(int sequenceIndex, int done, int total)>;

    MaskGeneration(std::shared_ptr<SamBackend> backend, MaskEditorSession *session);
    ~MaskGeneration();

    // <project>/colmap/sam_work, and a sequence's own folder in it (the root sequence uses it).
    [[nodiscard]] static QString workDir(const QString &project);
    [[nodiscard]] static QString sequenceWorkDir(const QString &project, const QString &seq);
    // <project>/colmap/sam_cache, and a sequence's folder in it ("_root" for the root sequence).
    [[nodiscard]] static QString cacheRoot(const QString &project);
    [[nodiscard]] static QString cacheDir(const QString &project, const QString &seq);
    // The sequence's working-masks folder.
    [[nodiscard]] static QString maskDir(const QString &project, const QString &seq);
    // Deletes the cache root; false when it exists and cannot be deleted.
    static bool clearCache(const QString &project);
    // The working mask of the image: "<file name>.png", else "<name without extension>.png".
    [[nodiscard]] static std::optional<QString> existingMask(const QString &project, const MaskSequence &sequence,
                                                             const QString &imagePath);
    // Files directly in the sequence's working-masks folder.
    [[nodiscard]] static int existingCount(const QString &project, const MaskSequence &sequence);
    // The stored snapshot; none when missing, unreadable or not an object.
    [[nodiscard]] static std::optional<Json> loadMade(const QString &project, const MaskSequence &sequence);
    // One entry per frame, in frame order; none where nothing is stored.
    [[nodiscard]] static QList<std::optional<double>> loadCoverage(const QString &project, const MaskSequence &sequence);
    [[nodiscard]] static bool canCompose(const QString &project, const MaskSequence &sequence);
    [[nodiscard]] static bool canRedoFrom(const QString &project, const MaskSequence &sequence, int frame);
    // Replaces the sequence's working masks with the files of `workFolder`. Only the files directly
    // in the sequence's folder go: its sub-folders hold the masks of other sequences.
    // Empty on success, else the failure.
    [[nodiscard]] static QString commit(const QString &project, const QString &seq, const QString &workFolder);
    // Moves the files of `workFolder` over those of the same name; other masks stay.
    [[nodiscard]] static QString merge(const QString &project, const QString &seq, const QString &workFolder);
    [[nodiscard]] static bool saveMade(const QString &project, const MaskSequence &sequence, const Json &snapshot);
    // Only when `coverage` has one entry per frame; `mergeStored` keeps the stored values of frames
    // this list has none for.
    static bool saveCoverage(const QString &project, const MaskSequence &sequence,
                             const QList<std::optional<double>> &coverage, bool mergeStored);

    // Runs the sequences in order; stops at the first failure or a cancel. `modelDir` is the text
    // detector's folder (only while scanning and not composing); `start` updates from that frame.
    QCoro::Task<MaskGenerationResult> run(QList<MaskSequence> sequences, bool compose, FoundCallback found,
                                          ProgressCallback progress, std::optional<QString> modelDir,
                                          std::optional<int> start);
    // No further sequence starts; a running job is cancelled on the server. Safe at any time.
    QCoro::Task<void> cancel();
    [[nodiscard]] bool isCancelled() const { return _cancelled; }

private:
    std::shared_ptr<SamBackend> _backend;
    QPointer<MaskEditorSession> _session;
    std::shared_ptr<SamJob> _job;  // the job running now
    bool _cancelled = false;
};

} // namespace zorv
