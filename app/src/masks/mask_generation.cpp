/*
 * Works out how much of a sequence's masks has to be remade, has the SAM backend make them, and
 * keeps the records that later plans and reviews read. A plan compares the record of what the
 * present masks were made from with the session's current snapshot, and picks the smallest update
 * that covers the difference. A run takes the sequences one by one: it clears the work folder,
 * awaits the job, moves the masks into place, then stores coverage and, last, the new record. The
 * running job and a cancel flag are shared between the run and its cancellation. The session can
 * go away during an await, so it is tested again before later use.
 */
#include "masks/mask_generation.h"

#include "core/file_util.h"
#include "core/logging.h"
#include "masks/sam_client.h"
#include "masks/training_mask_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace zorv {

using namespace Qt::StringLiterals;



namespace {

// The records and the cache files are keyed by this bare file name, so they do not depend on a
// frame's position in the sequence.
QString sequenceFrameName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString madePath(const QString &project, const QString &seq)
{
    return MaskGeneration::cacheDir(project, seq) + u"/_made.json"_s;
}

QString coveragePath(const QString &project, const QString &seq)
{
    return MaskGeneration::cacheDir(project, seq) + u"/_coverage.json"_s;
}

// The image's extension stays in the name: "0007.jpg" is cached as "0007.jpg.npz". `frame` must be
// a valid index, as it is not checked here.
QString cacheFileOf(const QString &project, const MaskSequence &sequence, int frame)
{
    return MaskGeneration::cacheDir(project, sequence.seq) + u'/' + sequenceFrameName(sequence.frames[frame])
        + u".npz"_s;
}

// The JSON text a plan compares; absent and null compare equal.
std::string comparedText(const Json &object, const char *key)
{
    if (!object.is_object())
        return "null";
    const auto it = object.find(key);
    return it == object.end() ? "null" : canonicalJson(*it);
}

// Missing or non-object members yield one shared empty object, so callers can iterate the result
// without a test. Otherwise the reference points into `object`, which must outlive it.
const Json &objectMember(const Json &object, const std::string &key)
{
    static const Json empty = Json::object();
    if (!object.is_object())
        return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

// Deletes the files directly in `path`, leaving its sub-folders; true when none is left.
bool removeFilesIn(const QString &path)
{
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    bool removed = true;
    // The removal stands before `&& removed`, so one failure does not stop the attempt on the
    // remaining files. A missing folder lists no files and counts as success.
    for (const QFileInfo &file : files)
        removed = QFile::remove(file.absoluteFilePath()) && removed;
    return removed;
}

// Unlike removeFilesIn() this takes the sub-folders too. A folder that does not exist counts as
// removed.
bool removeGenerationFolder(const QString &path)
{
    QDir dir(path);
    return !dir.exists() || dir.removeRecursively();
}

// Moves every file directly in `from` into `to` (created), replacing files of the same name.
QString moveFilesInto(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return u"could not create "_s + to;
    const QFileInfoList files = QDir(from).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &file : files) {
        const QString target = to + u'/' + file.fileName();
        // QFile::rename does not overwrite, so an existing target has to go first.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            return u"could not replace "_s + target;
        if (!QFile::rename(file.absoluteFilePath(), target))
            return u"could not move "_s + file.fileName() + u" into "_s + to;
    }
    return {};
}

QString sequenceLabel(const MaskSequence &sequence)
{
    return sequence.label();
}

} // namespace

// ---- plan --------------------------------------------------------------------------------

MaskUpdatePlan MaskUpdatePlan::forSession(const MaskEditorSession &session, const MaskSequence &sequence)
{
    const QString &project = session.projectDir();
    // The record counts only while the mask folder still holds files. If the masks were deleted by
    // hand, the plan is Create even though the record is still there.
    const std::optional<Json> made = MaskGeneration::existingCount(project, sequence) > 0
        ? MaskGeneration::loadMade(project, sequence)
        : std::nullopt;
    const Json now = session.snapshotFor(sequence);
    // The cache tests are passed as functions, so the disk is searched only if the decision comes
    // to depend on them.
    return decide([&] { return MaskGeneration::canCompose(project, sequence); },
                  [&](int frame) { return MaskGeneration::canRedoFrom(project, sequence, frame); }, made, now,
                  sequence);
}

MaskUpdatePlan MaskUpdatePlan::decide(const std::function<bool()> &composeTest,
                                      const std::function<bool(int)> &redoFromTest, const std::optional<Json> &made,
                                      const Json &now, const MaskSequence &sequence)
{
    const int n = int(sequence.frames.size());
    const MaskUpdatePlan all{MaskUpdateKind::All, 0, n};
    if (!made)
        return {MaskUpdateKind::Create, 0, n};
    // A difference in any of these settings means the whole sequence is made again, whatever the
    // prompts say.
    for (const char *key : {"keep", "dilate", "scan", "rects", "polygons"}) {
        if (comparedText(*made, key) != comparedText(now, key))
            return all;
    }
    const Json &oldObjects = objectMember(*made, "objects");
    const Json &newObjects = objectMember(now, "objects");
    for (const auto &[id, prompts] : newObjects.items()) {
        if (!oldObjects.contains(id))
            return all;
    }
    // A changed hidden list or a removed object is only noted here. If no prompt changed as well,
    // the masks can be composed again from the cache without a full run.
    bool shownChanged = comparedText(*made, "hidden") != comparedText(now, "hidden");
    for (const auto &[id, prompts] : oldObjects.items()) {
        if (!newObjects.contains(id))
            shownChanged = true;
    }

    std::map<std::string, int> positions;
    // emplace keeps the first position if a file name occurs twice.
    for (int i = 0; i < n; ++i)
        positions.emplace(toStd(sequenceFrameName(sequence.frames[i])), i);
    const auto positionOf = [&positions](const std::string &name) {
        const auto it = positions.find(name);
        return it == positions.end() ? 0 : it->second;  // a name that is no frame counts as the first
    };

    std::optional<int> earliest;
    for (const auto &[id, newPrompts] : newObjects.items()) {
        const Json &oldPrompts = objectMember(oldObjects, id);
        const Json &current = newPrompts.is_object() ? newPrompts : objectMember(newObjects, id);
        // The names of both sides are joined, so a prompt that was added or removed counts as a
        // change just like an edited one.
        std::set<std::string> names;
        for (const auto &[name, prompt] : oldPrompts.items())
            names.insert(name);
        for (const auto &[name, prompt] : current.items())
            names.insert(name);
        std::optional<int> changedAt;
        for (const std::string &name : names) {
            if (comparedText(oldPrompts, name.c_str()) == comparedText(current, name.c_str()))
                continue;
            const int position = positionOf(name);
            // The set is ordered by name, not by position, so the smallest position has to be
            // tracked.
            changedAt = changedAt ? std::min(*changedAt, position) : position;
        }
        if (!changedAt)
            continue;
        // Redoing from a frame needs an older prompt of the same object before it. With prompts on
        // frames 10 and 40 of 100, an edit on 40 gives firstOld 10 and may become From 40 with 60
        // frames; an edit on 10 gives All. An object with no old prompts keeps firstOld = n and
        // also gives All.
        int firstOld = n;
        for (const auto &[name, prompt] : oldPrompts.items())
            firstOld = std::min(firstOld, positionOf(name));
        if (firstOld >= *changedAt)
            return all;
        // Across objects the earliest change decides, since the redo has to cover the changes of
        // every object.
        earliest = earliest ? std::min(*earliest, *changedAt) : *changedAt;
    }

    // No prompt differs: either nothing changed at all, or only the choice of shown objects did.
    // Composing needs a cache file for every frame, else everything is made again.
    if (!earliest) {
        if (!shownChanged)
            return {MaskUpdateKind::UpToDate, 0, 0};
        return composeTest() ? MaskUpdatePlan{MaskUpdateKind::Compose, 0, n} : all;
    }
    // From covers only the frames from the change to the end. If the shown objects changed too,
    // the earlier masks would need an update as well, so that case goes to All.
    if (!shownChanged && redoFromTest(*earliest))
        return {MaskUpdateKind::From, *earliest, n - *earliest};
    return all;
}

// ---- review ------------------------------------------------------------------------------

QSet<int> MaskReview::flags(const QList<std::optional<double>> &coverage)
{
    QSet<int> flagged;
    const int n = int(coverage.size());
    for (int i = 0; i < n; ++i) {
        if (!coverage[i])
            continue;
        const double v = *coverage[i];
        // The nearest four other frames with a value, walking outwards.
        QList<double> neighbours;
        // Near either end the search goes on along the one side that remains, so frame 0 is
        // compared with frames 1 to 4 if they all have values.
        for (int distance = 1; distance < n && neighbours.size() < 4; ++distance) {
            for (const int j : {i - distance, i + distance}) {
                if (j >= 0 && j < n && coverage[j] && neighbours.size() < 4)
                    neighbours.append(*coverage[j]);
            }
        }
        // A single neighbour is too little to tell which of the two values is the odd one.
        if (neighbours.size() < 2)
            continue;
        std::sort(neighbours.begin(), neighbours.end());
        const qsizetype mid = neighbours.size() / 2;
        // The median lets one odd neighbour pass without shifting the reference much; with an even
        // count the two middle values are averaged.
        const double m = neighbours.size() % 2 ? neighbours[mid] : (neighbours[mid - 1] + neighbours[mid]) / 2.0;
        // An empty mask has its own, lower threshold: beside a median of 0.001 it is flagged,
        // although the difference is below the 0.002 asked for in the other branch.
        if (v == 0.0) {
            if (m > 0.0005)
                flagged.insert(i);
        } else if (m > 0 && (v > 2.5 * m || v < m / 2.5) && std::abs(v - m) > 0.002) {
            // With a median of 0.11, values above 0.275 or below 0.044 get here. The minimum
            // difference keeps tiny masks out: 0.0025 beside 0.0009 is more than 2.5 times as
            // much, but only 0.0016 apart.
            flagged.insert(i);
        }
    }
    return flagged;
}

// ---- result ------------------------------------------------------------------------------

int MaskGenerationResult::written() const
{
    // Only sequences that run() carried through to the end are in `results`, so after a cancelled
    // or failed run this still tells what was completed.
    int total = 0;
    for (const auto &[sequence, result] : results)
        total += result.written;
    return total;
}

int MaskGenerationResult::emptyFrames() const
{
    int total = 0;
    for (const auto &[sequence, result] : results)
        total += result.emptyFrames;
    return total;
}

// ---- folders and records -----------------------------------------------------------------

MaskGeneration::MaskGeneration(std::shared_ptr<SamBackend> backend, MaskEditorSession *session)
    : _backend(std::move(backend))
    , _session(session)
{
}

MaskGeneration::~MaskGeneration() = default;

QString MaskGeneration::workDir(const QString &project)
{
    return project + u"/colmap/sam_work"_s;
}

// The unnamed root sequence works in the shared work folder itself, so clearing its folder also
// clears those of the named sequences. This fits run(), which moves one sequence's masks out
// before it starts the next.
QString MaskGeneration::sequenceWorkDir(const QString &project, const QString &seq)
{
    return seq.isEmpty() ? workDir(project) : workDir(project) + u'/' + seq;
}

QString MaskGeneration::cacheRoot(const QString &project)
{
    return project + u"/colmap/sam_cache"_s;
}

// The root sequence gets a folder of its own, "_root", so its files do not lie among the folders
// of the other sequences.
QString MaskGeneration::cacheDir(const QString &project, const QString &seq)
{
    return cacheRoot(project) + u'/' + (seq.isEmpty() ? u"_root"_s : seq);
}

QString MaskGeneration::maskDir(const QString &project, const QString &seq)
{
    const QString root = TrainingMaskService::maskInputDir(project);
    return seq.isEmpty() ? root : root + u'/' + seq;
}

// The generation records lie in the cache folders too, so after this the next plan is Create and
// the review has no coverage to show.
bool MaskGeneration::clearCache(const QString &project)
{
    return removeGenerationFolder(cacheRoot(project));
}

std::optional<QString> MaskGeneration::existingMask(const QString &project, const MaskSequence &sequence,
                                                    const QString &imagePath)
{
    const QString folder = maskDir(project, sequence.seq);
    const QFileInfo image(imagePath);
    // The name with the full image name comes first: for "0007.jpg", "0007.jpg.png" wins over
    // "0007.png". Only the last extension is cut, so "a.b.jpg" also matches "a.b.png".
    for (const QString &name : {image.fileName() + u".png"_s, image.completeBaseName() + u".png"_s}) {
        const QString candidate = folder + u'/' + name;
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

// Counts every file directly in the folder, whatever its type; a missing folder gives 0.
int MaskGeneration::existingCount(const QString &project, const MaskSequence &sequence)
{
    return int(QDir(maskDir(project, sequence.seq)).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden).size());
}

std::optional<Json> MaskGeneration::loadMade(const QString &project, const MaskSequence &sequence)
{
    std::optional<Json> made = readJsonFile(madePath(project, sequence.seq));
    if (!made || !made->is_object())
        return std::nullopt;
    return made;
}

// The list always has one entry per frame, in frame order, so callers can index it by frame.
// Frames without a stored number, or a missing record, leave entries empty.
QList<std::optional<double>> MaskGeneration::loadCoverage(const QString &project, const MaskSequence &sequence)
{
    QList<std::optional<double>> coverage(sequence.frames.size());
    const std::optional<Json> stored = readJsonFile(coveragePath(project, sequence.seq));
    if (!stored || !stored->is_object())
        return coverage;
    for (qsizetype i = 0; i < sequence.frames.size(); ++i) {
        const auto it = stored->find(toStd(sequenceFrameName(sequence.frames[i])));
        if (it != stored->end() && it->is_number())
            coverage[i] = it->get<double>();
    }
    return coverage;
}

bool MaskGeneration::canCompose(const QString &project, const MaskSequence &sequence)
{
    // Without this test an empty sequence would pass the loop and count as composable.
    if (sequence.frames.isEmpty())
        return false;
    for (int i = 0; i < sequence.frames.size(); ++i) {
        if (!QFileInfo::exists(cacheFileOf(project, sequence, i)))
            return false;
    }
    return true;
}

// Only the cache file of the starting frame is required, not those of the frames around it.
bool MaskGeneration::canRedoFrom(const QString &project, const MaskSequence &sequence, int frame)
{
    return frame >= 0 && frame < sequence.frames.size() && QFileInfo::exists(cacheFileOf(project, sequence, frame));
}

QString MaskGeneration::commit(const QString &project, const QString &seq, const QString &workFolder)
{
    // Only the files directly in the folder go, for every sequence: a sub-folder holds the masks of
    // another sequence (the root's "cam", or "cam"'s "cam/sub").
    const QString target = maskDir(project, seq);
    // The old masks go first, so that none stays behind for a frame the new run wrote no mask for.
    // If one cannot be deleted, the new masks stay in the work folder.
    if (!removeFilesIn(target))
        return u"could not delete the masks in "_s + target;
    return moveFilesInto(workFolder, target);
}

// Deletes nothing beforehand: a partial run brings masks for some frames only, and those of the
// other frames must stay.
QString MaskGeneration::merge(const QString &project, const QString &seq, const QString &workFolder)
{
    return moveFilesInto(workFolder, maskDir(project, seq));
}

bool MaskGeneration::saveMade(const QString &project, const MaskSequence &sequence, const Json &snapshot)
{
    return writeFileAtomic(madePath(project, sequence.seq), dumpJson(snapshot, -1));
}

bool MaskGeneration::saveCoverage(const QString &project, const MaskSequence &sequence,
                                  const QList<std::optional<double>> &coverage, bool mergeStored)
{
    // Values are matched to file names by position, so a list of another length is refused and
    // nothing is written.
    if (coverage.size() != sequence.frames.size())
        return false;
    const QString path = coveragePath(project, sequence.seq);
    Json map = Json::object();
    // After a partial run the stored values are the base, and frames without a new value keep
    // their old one. Otherwise the record starts empty, and a frame without a value is simply
    // absent from it.
    if (mergeStored) {
        if (std::optional<Json> stored = readJsonFile(path); stored && stored->is_object())
            map = std::move(*stored);
    }
    for (qsizetype i = 0; i < coverage.size(); ++i) {
        if (coverage[i])
            map[toStd(sequenceFrameName(sequence.frames[i]))] = *coverage[i];
    }
    return writeFileAtomic(path, dumpJson(map, -1));
}

// ---- run ---------------------------------------------------------------------------------

QCoro::Task<MaskGenerationResult> MaskGeneration::run(QList<MaskSequence> sequences, bool compose, FoundCallback found,
                                                      ProgressCallback progress, std::optional<QString> modelDir,
                                                      std::optional<int> start)
{
    MaskGenerationResult result;
    if (!_session) {
        result.error = u"the mask editor closed"_s;
        co_return result;
    }
    // A copy, because the path is still needed after awaits during which the session may have
    // closed.
    const QString project = _session->projectDir();
    int foundTotal = 0;
    for (int index = 0; index < sequences.size(); ++index) {
        const MaskSequence sequence = sequences[index];
        // Catches a cancel that came between two jobs. It leaves the loop instead of returning, so
        // the work folder is still removed at the end.
        if (_cancelled) {
            result.cancelled = true;
            break;
        }
        if (!_session) {
            result.error = u"the mask editor closed"_s;
            co_return result;
        }
        const QString work = sequenceWorkDir(project, sequence.seq);
        // A full run empties this folder, the records included, so if it stops early the next plan
        // finds no record and answers Create. With `start` or `compose` the files stay, because
        // those runs build on the cached frames.
        const QString cache = cacheDir(project, sequence.seq);
        // The cache folder keeps its sub-folders: they are the caches and records of nested sequences.
        if (!removeGenerationFolder(work) || (!start && !compose && !removeFilesIn(cache))) {
            result.error = sequenceLabel(sequence) + u": could not clear the work folders"_s;
            co_return result;
        }
        std::optional<SamPropagateRequest> request =
            _session->requestFor(sequence, work, cache, compose, modelDir, start);
        // A sequence for which the session has no request is skipped: it is no error and gets no
        // entry in the results.
        if (!request)
            continue;

        std::shared_ptr<SamJob> job;
        std::optional<QString> sendError;
        try {
            auto sending = _backend->propagate(std::move(*request));
            job = co_await std::move(sending);
        } catch (const SamServerException &error) {
            sendError = error.message();
        } catch (const std::exception &error) {
            sendError = QString::fromUtf8(error.what());
        }
        if (sendError || !job) {
            // An exception and a missing job end the same way; "no job" is the text when nothing
            // was thrown.
            result.error = sequenceLabel(sequence) + u": "_s + sendError.value_or(u"no job"_s);
            removeGenerationFolder(work);
            co_return result;
        }

        // Published so that cancel() can see a running job; reset as soon as the result is in.
        _job = job;
        QObject forwarding;  // the connections below end with it
        QObject::connect(job.get(), &SamJob::progress, &forwarding, [progress, index](SamProgress p) {
            if (progress)
                progress(index, p.done, p.total);
        });
        // `foundTotal` lives across the loop, so the callback gets the number found in the whole
        // run so far, not in this sequence. It is captured by reference, which holds because
        // `forwarding` is destroyed before it.
        QObject::connect(job.get(), &SamJob::added, &forwarding,
                         [found, &foundTotal](const QList<SamScannedObject> &objects) {
                             foundTotal += int(objects.size());
                             if (found)
                                 found(foundTotal);
                         });
        auto waiting = job->result();
        const SamJobResult jobResult = co_await std::move(waiting);
        // Cut here and not at the end of the scope, since the code below can suspend again and a
        // late signal would still reach the callbacks.
        QObject::disconnect(job.get(), nullptr, &forwarding, nullptr);
        _job.reset();

        if (jobResult.status == SamJobStatus::Failed) {
            result.error = sequenceLabel(sequence) + u": "_s + jobResult.error.value_or(u"failed"_s);
            removeGenerationFolder(work);
            co_return result;
        }
        if (jobResult.status == SamJobStatus::Cancelled) {
            result.cancelled = true;
            removeGenerationFolder(work);
            co_return result;
        }
        // With a start frame only part of the masks is new, so they are merged; a full or composed
        // run replaces them all.
        const QString moved = start ? merge(project, sequence.seq, work) : commit(project, sequence.seq, work);
        // The work folder is not removed on this path, so masks that could not be moved are still
        // in it.
        if (!moved.isEmpty()) {
            result.error = sequenceLabel(sequence) + u": "_s + moved;
            co_return result;
        }
        saveCoverage(project, sequence, jobResult.coverage, /*mergeStored=*/start.has_value());
        // The masks and their coverage are already stored at this point; only the found objects
        // and the record need the session.
        if (!_session) {
            result.error = u"the mask editor closed"_s;
            co_return result;
        }
        if (!jobResult.scanned.isEmpty()) {
            // Has to come before the snapshot below. If the record lacked the found objects, the
            // next plan would take them for new ones and answer All.
            const auto [visible, hiddenCount] = _session->addScanned(sequence, jobResult.scanned);
            result.found += visible;
            result.hidden += hiddenCount;
            auto saving = _session->save();
            const MaskPromptsSaveResult saved = co_await std::move(saving);
            // A failed save does not end the run: the masks are already in place, so it is only
            // logged.
            if (!saved.ok)
                qCWarning(lcMasks) << "Masks: could not save the found objects:" << saved.error;
            if (!_session) {
                result.error = u"the mask editor closed"_s;
                co_return result;
            }
        }
        // Written last, so a record stands for masks that have reached their folder.
        // MaskUpdatePlan::forSession() compares later snapshots with it.
        if (!saveMade(project, sequence, _session->snapshotFor(sequence)))
            qCWarning(lcMasks) << "Masks: could not record what the masks of" << sequence.label()
                                        << "were made from";
        result.results.append({sequence, jobResult});
    }
    // Reached after the last sequence or after a cancel between two; removes what is left of the
    // work folders of all sequences at once.
    removeGenerationFolder(workDir(project));
    co_return result;
}

QCoro::Task<void> MaskGeneration::cancel()
{
    // Set before the job is looked at, so run() also stops ahead of the next sequence when no job
    // is running right now.
    _cancelled = true;
    if (!_job || _job->isFinished())
        co_return;
    try {
        // This only asks the backend to stop. run() keeps waiting for the job's own result and
        // does the clean-up when that reports Cancelled.
        auto cancelling = _backend->cancel();
        co_await std::move(cancelling);
    } catch (const std::exception &error) {
        // The job still ends on its own (finished, or failed when the server went away).
        qCWarning(lcMasks) << "Masks: cancel failed:" << error.what();
    }
}

} // namespace zorv
