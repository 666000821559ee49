/*
 * Holds the editable state behind masking a project's images: the image sequences, the objects
 * with their prompts per frame, and the rectangles and polygons kept per sequence. Edits act on
 * the selected object, sequence and frame and then emit changed. Found boxes become objects
 * through addDetections and addScanned, while snapshotFor, promptsJson and requestFor turn the
 * same state into a snapshot, the prompts file and a propagation request. A new session has no
 * saved marks until loadSaved runs; that call should come before save, because a failed read sets
 * the flag that makes save keep a copy of the old file first.
 */
#include "masks/mask_editor_session.h"

#include "core/file_util.h"
#include "masks/mask_find_presets.h"
#include "masks/training_mask_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Applies to both sides of a normalized box, and a side of exactly 4 passes.
constexpr double minBoxSide = 4.0;
constexpr double minPolygonArea = 16.0;
constexpr int maxDilate = 200;

// Being noreturn, it lets the checks that call it go on to use the tested value without an else
// branch.
[[noreturn]] void badPrompts(const char *what)
{
    throw MaskPromptsFormatError(what);
}

double numberAt(const Json &list, std::size_t index)
{
    // The size test has to come before list[index], because indexing a const JSON array past its
    // end is undefined. Elements beyond the ones asked for are ignored.
    if (!list.is_array() || list.size() <= index || !list[index].is_number())
        badPrompts("expected a number");
    return list[index].get<double>();
}

MaskRect rectFromJson(const Json &list)
{
    return MaskRect{numberAt(list, 0), numberAt(list, 1), numberAt(list, 2), numberAt(list, 3)};
}

// The member under `key`, or null when missing.
const Json &promptMember(const Json &object, const char *key)
{
    // The static null gives the function something lasting to refer to, so callers can bind the
    // result to a const reference in both cases.
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// Saved marks and snapshots name a frame by its bare file name. That is enough within a sequence,
// because discoverSequences puts exactly one folder in each.
QString promptFrameName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// QChar::isDigit would also accept the decimal digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Splits a lower-cased name into runs of ASCII digits and runs of other characters.
QStringList naturalRuns(const QString &name)
{
    // "Img_12b" becomes "img_", "12", "b". A run is closed when the kind of character changes, and
    // the last one is added after the loop.
    QStringList runs;
    QString run;
    bool digits = false;
    for (const QChar c : name.toLower()) {
        const bool isDigit = isAsciiDigit(c);
        if (!run.isEmpty() && isDigit != digits) {
            runs << run;
            run.clear();
        }
        digits = isDigit;
        run += c;
    }
    if (!run.isEmpty())
        runs << run;
    return runs;
}

// The value of a digit run; none when it does not fit a signed 64-bit integer.
std::optional<qint64> digitRunValue(const QString &run)
{
    // Looking at the first character is enough, since naturalRuns does not mix digits with other
    // characters in one run.
    if (run.isEmpty() || !isAsciiDigit(run.front()))
        return std::nullopt;
    bool ok = false;
    const qint64 value = run.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// ---- geometry and prompts ----------------------------------------------------------------

MaskRect MaskRect::normalized() const
{
    // Corners may come in either order: (30, 40, 10, 5) becomes (10, 5, 30, 40), so that left is
    // at most right and top at most bottom.
    return MaskRect{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

Json MaskRect::toJson() const
{
    return Json::array({left, top, right, bottom});
}

Json maskPointToJson(const QPointF &point)
{
    return Json::array({point.x(), point.y()});
}

Json polygonToJson(const MaskPolygon &polygon)
{
    Json list = Json::array();
    for (const QPointF &point : polygon)
        list.push_back(maskPointToJson(point));
    return list;
}

Json FramePrompt::toJson() const
{
    Json object = Json::object();
    // Parts that are not set get no key at all, and fromJson reads a missing key as unset.
    if (!points.isEmpty()) {
        object["points"] = polygonToJson(points);
        Json labelList = Json::array();
        for (const int label : labels)
            labelList.push_back(label);
        object["labels"] = std::move(labelList);
    }
    if (box)
        object["box"] = box->toJson();
    if (polygon)
        object["polygon"] = polygonToJson(*polygon);
    return object;
}

// Rebuilds a prompt from its saved form. A value of the wrong type throws and ends the whole load,
// but two defects are tolerated: unequal numbers of points and labels, and a polygon with
// malformed or too few points.
FramePrompt FramePrompt::fromJson(const Json &entry)
{
    if (!entry.is_object())
        badPrompts("a prompt is not an object");
    FramePrompt prompt;
    if (const Json &points = promptMember(entry, "points"); !points.is_null()) {
        if (!points.is_array())
            badPrompts("\"points\" is not a list");
        for (const Json &point : points)
            prompt.points.append(QPointF(numberAt(point, 0), numberAt(point, 1)));
    }
    if (const Json &labels = promptMember(entry, "labels"); !labels.is_null()) {
        if (!labels.is_array())
            badPrompts("\"labels\" is not a list");
        for (const Json &label : labels) {
            const std::optional<int> value = jsonToInt(label);
            // is_number_integer refuses a number stored as a float, such as 1.0, whatever
            // jsonToInt makes of it.
            if (!label.is_number_integer() || !value)
                badPrompts("a label is not an integer");
            prompt.labels.append(*value);
        }
    }
    // Points and labels belong together by index. With three points and two labels there is no
    // telling which label is absent, so both lists are dropped; the box and polygon are still
    // read.
    if (prompt.labels.size() != prompt.points.size()) {
        prompt.points.clear();
        prompt.labels.clear();
    }
    if (const Json &box = promptMember(entry, "box"); !box.is_null()) {
        if (!box.is_array())
            badPrompts("\"box\" is not a list");
        prompt.box = rectFromJson(box);
    }
    if (const Json &polygon = promptMember(entry, "polygon"); !polygon.is_null()) {
        if (!polygon.is_array())
            badPrompts("\"polygon\" is not a list");
        // polygonFromJson reports a malformed point as no value instead of throwing, so such a
        // polygon is left out, like one with two points or fewer, and the rest of the prompt is
        // kept.
        std::optional<MaskPolygon> points = MaskEditorSession::polygonFromJson(polygon);
        if (points && points->size() > 2)
            prompt.polygon = std::move(points);
    }
    return prompt;
}

// The frame is passed in because it is the key under which SequencePrompts stores the prompt.
SamPrompt FramePrompt::toSamPrompt(int frame) const
{
    SamPrompt prompt;
    prompt.frame = frame;
    prompt.points = points;
    prompt.labels = labels;
    if (box)
        prompt.box = box->toSamBox();
    if (polygon)
        prompt.polygon = *polygon;
    return prompt;
}

// ---- objects and sequences ---------------------------------------------------------------

QString MaskObject::label() const
{
    // Only the presence of a name is tested, so an empty name would be returned too. Without one,
    // object 3 reads "Object 3" in the fallback text.
    if (name)
        return *name;
    return samText(u"mask_editor_object_name"_s, u"Object {id}"_s, {{u"id"_s, QString::number(id)}});
}

const FramePrompt *MaskObject::promptAt(const QString &seq, int frame) const
{
    // Null means there is no entry for this sequence or frame. An entry that is found can still be
    // empty, so code that needs marks has to test isEmpty as well.
    const SequencePrompts *frames = prompts.find(seq);
    return frames ? frames->find(frame) : nullptr;
}

int MaskObject::promptCount(const QString &seq) const
{
    const SequencePrompts *frames = prompts.find(seq);
    if (!frames)
        return 0;
    // Counts frames, not marks: a frame with five points and a box adds 1.
    return int(std::count_if(frames->begin(), frames->end(), [](const auto &entry) { return !entry.second.isEmpty(); }));
}

std::optional<int> MaskObject::firstFrame(const QString &seq) const
{
    const SequencePrompts *frames = prompts.find(seq);
    std::optional<int> first;
    if (!frames)
        return first;
    // The minimum is worked out explicitly, so the result does not depend on the order in which
    // SequencePrompts iterates.
    for (const auto &[frame, prompt] : *frames) {
        if (!prompt.isEmpty() && (!first || frame < *first))
            first = frame;
    }
    return first;
}

bool MaskObject::isEmpty() const
{
    // Looks at every sequence the object has prompts for, whereas totalPromptCount asks only about
    // the sequences of the session.
    for (const auto &[seq, frames] : prompts) {
        for (const auto &[frame, prompt] : frames) {
            if (!prompt.isEmpty())
                return false;
        }
    }
    return true;
}

QString MaskSequence::label() const
{
    return seq.isEmpty() ? samText(u"mask_editor_root_images"_s, u"(images)"_s) : seq;
}

// ---- session -----------------------------------------------------------------------------

MaskEditorSession::MaskEditorSession(QString projectDir, QList<MaskSequence> sequences, bool wrap, QObject *parent)
    : QObject(parent)
    , _projectDir(std::move(projectDir))
    , _sequences(std::move(sequences))
    , _wrap(wrap)
{
    if (_sequences.isEmpty())
        _sequences.append(MaskSequence{});  // keeps currentSequence answering; discover never makes one
    // The object list must not be empty, because selectedObject and ensureSelection take
    // _objects.front() without a test.
    MaskObject first;
    first.id = 1;
    _objects.append(std::move(first));
}

MaskEditorSession::~MaskEditorSession() = default;

QString MaskEditorSession::promptsPath(const QString &projectDir)
{
    return projectDir + u"/colmap/sam_prompts.json"_s;
}

// Orders names the way a reader counts: "img2" and "img10" share the run "img", then 2 < 10 puts
// "img2" first, where a plain text comparison would put "img10" first. Letter case is ignored,
// since naturalRuns lowers it.
bool MaskEditorSession::naturalLess(const QString &a, const QString &b)
{
    const QStringList left = naturalRuns(a);
    const QStringList right = naturalRuns(b);
    for (qsizetype i = 0; i < std::min(left.size(), right.size()); ++i) {
        const QString &x = left[i];
        const QString &y = right[i];
        const std::optional<qint64> xValue = digitRunValue(x);
        const std::optional<qint64> yValue = digitRunValue(y);
        if (xValue && yValue) {
            if (*xValue != *yValue)
                return *xValue < *yValue;
            continue;  // "02" and "2" are the same number
        }
        // Reached when at least one of the two runs is text or is a number too large for 64 bits;
        // both are then compared as strings.
        if (const int order = x.compare(y); order != 0)
            return order < 0;
    }
    // All shared runs matched, so the name with fewer runs comes first: "img" before "img2", and
    // an empty folder name before any other.
    return left.size() < right.size();
}

QList<MaskSequence> MaskEditorSession::discoverSequences(const QString &projectDir)
{
    // Works in three passes: group the relative paths by folder, sort the folders, then sort the
    // names inside each folder and turn them into full paths.
    const QString root = TrainingMaskService::referenceImageDir(projectDir);
    const QStringList files = TrainingMaskService::listRelative(root, TrainingMaskService::imageExtensions());
    QHash<QString, QStringList> byFolder;
    QStringList folders;  // in the order first met, so folders that compare equal keep a stable order
    for (const QString &relative : files) {
        const qsizetype slash = relative.lastIndexOf(u'/');
        // "a/b/1.jpg" belongs to folder "a/b", so nested folders become sequences of their own. A
        // file directly under the root has no slash and goes under the empty name.
        const QString folder = slash < 0 ? QString() : relative.left(slash);
        auto it = byFolder.find(folder);
        if (it == byFolder.end()) {
            folders << folder;
            it = byFolder.insert(folder, {});
        }
        it->append(relative);
    }
    std::stable_sort(folders.begin(), folders.end(), naturalLess);
    QList<MaskSequence> sequences;
    for (const QString &folder : std::as_const(folders)) {
        QStringList &names = byFolder[folder];
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            // The names in one group share their folder, so comparing the file names alone is
            // enough.
            return naturalLess(QFileInfo(a).fileName(), QFileInfo(b).fileName());
        });
        // The folder relative to the root becomes seq, the key under which prompts, rectangles and
        // polygons are stored and saved.
        MaskSequence sequence{folder, {}};
        for (const QString &name : std::as_const(names))
            sequence.frames.append(root + u'/' + name);
        sequences.append(std::move(sequence));
    }
    return sequences;
}

std::unique_ptr<MaskEditorSession> MaskEditorSession::discover(const QString &projectDir, bool wrap)
{
    QList<MaskSequence> sequences = discoverSequences(projectDir);
    // A project without images gives no session, so callers have to test the result for null.
    if (sequences.isEmpty())
        return nullptr;
    return std::make_unique<MaskEditorSession>(projectDir, std::move(sequences), wrap);
}

std::optional<MaskPolygon> MaskEditorSession::polygonFromJson(const Json &list)
{
    if (!list.is_array())
        return std::nullopt;
    MaskPolygon points;
    // One malformed point rejects the whole list, because leaving it out would change the outline.
    // Numbers after the first two are ignored. An empty list gives an empty polygon, so callers
    // check the point count themselves.
    for (const Json &item : list) {
        if (!item.is_array() || item.size() < 2 || !item[0].is_number() || !item[1].is_number())
            return std::nullopt;
        points.append(QPointF(item[0].get<double>(), item[1].get<double>()));
    }
    return points;
}

bool MaskEditorSession::isUsablePolygon(const MaskPolygon &points)
{
    if (points.size() <= 2)
        return false;
    // Shoelace formula: the cross products of neighbouring corners add up to twice the signed
    // area. A 4 by 4 square sums to 32, which halves to 16 and just passes. The absolute value
    // accepts either direction of drawing, and a figure of eight with equal halves cancels to 0
    // and is rejected.
    double sum = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPointF &p = points[i];
        // The modulo joins the last corner to the first and so closes the outline.
        const QPointF &q = points[(i + 1) % points.size()];
        sum += p.x() * q.y() - q.x() * p.y();
    }
    return std::abs(sum) / 2.0 >= minPolygonArea;
}

const MaskObject &MaskEditorSession::selectedObject() const
{
    // Falls back to the first object when the selected id names none, so a reference can be
    // returned in any case as long as the list is not empty.
    const MaskObject *object = objectById(_selectedObjectId);
    return object ? *object : _objects.front();
}

const MaskObject *MaskEditorSession::objectById(int id) const
{
    for (const MaskObject &object : _objects) {
        if (object.id == id)
            return &object;
    }
    return nullptr;
}

MaskObject *MaskEditorSession::mutableObject(int id)
{
    for (MaskObject &object : _objects) {
        if (object.id == id)
            return &object;
    }
    return nullptr;
}

void MaskEditorSession::ensureSelection()
{
    // Needed after objects are removed: promptForEdit and undo use the selected object without
    // testing for null.
    if (!objectById(_selectedObjectId))
        _selectedObjectId = _objects.front().id;
}

const FramePrompt *MaskEditorSession::currentPrompt() const
{
    return selectedObject().promptAt(currentSequence().seq, _frameIndex);
}

QString MaskEditorSession::framePath() const
{
    const QStringList &frames = currentSequence().frames;
    // Position 0 is out of range too when the sequence has no frames; the result is then an empty
    // string.
    return _frameIndex >= 0 && _frameIndex < frames.size() ? frames[_frameIndex] : QString();
}

int MaskEditorSession::totalPromptCount(const MaskObject &object) const
{
    int total = 0;
    // Prompts stored under a key that is not among the session's sequences are not counted.
    for (const MaskSequence &sequence : _sequences)
        total += object.promptCount(sequence.seq);
    return total;
}

// Maps a frame to the number of objects with marks on it. If two objects are marked on frame 4 and
// one on frame 9, the result is {4: 2, 9: 1}. Hidden objects count as well, and frames without
// marks have no entry.
std::map<int, int> MaskEditorSession::promptedFrames(const QString &seq) const
{
    std::map<int, int> counts;
    for (const MaskObject &object : _objects) {
        if (const SequencePrompts *frames = object.prompts.find(seq)) {
            for (const auto &[frame, prompt] : *frames) {
                if (!prompt.isEmpty())
                    ++counts[frame];
            }
        }
    }
    return counts;
}

bool MaskEditorSession::scanning() const
{
    // With _keep set, the scan text stays stored and is still saved by promptsJson, but it takes
    // no part in snapshots or requests.
    return _canScan && !_keep && _scan && !_scan->isEmpty();
}

bool MaskEditorSession::canGenerate(const QString &seq) const
{
    return scanning() || !promptedFrames(seq).empty() || !_rects.value(seq).isEmpty()
        || !_polygons.value(seq).isEmpty();
}

// Creates the sequence and frame entries when they are absent. Callers therefore test a shape
// before asking for the prompt, so that a rejected one leaves no empty entry behind. The selected
// id must name an existing object.
FramePrompt &MaskEditorSession::promptForEdit()
{
    MaskObject *object = mutableObject(_selectedObjectId);
    return object->prompts.getOrAdd(currentSequence().seq).getOrAdd(_frameIndex);
}

void MaskEditorSession::addPoint(const QPointF &point, bool positive)
{
    FramePrompt &prompt = promptForEdit();
    prompt.points.append(point);
    // Each point gets exactly one label. If the lists differed in length, fromJson would drop both
    // on the next load.
    prompt.labels.append(positive ? 1 : 0);
    emit changed();
}

// Sets the box of the selected object on the current frame. A box and a polygon replace each
// other, while the points stay. Returns false and changes nothing when a side is too short.
bool MaskEditorSession::setBox(const MaskRect &rect)
{
    const MaskRect box = rect.normalized();
    if (box.width() < minBoxSide || box.height() < minBoxSide)
        return false;
    FramePrompt &prompt = promptForEdit();
    prompt.box = box;
    prompt.polygon.reset();
    emit changed();
    return true;
}

bool MaskEditorSession::setPolygon(const MaskPolygon &points)
{
    if (!isUsablePolygon(points))
        return false;
    FramePrompt &prompt = promptForEdit();
    prompt.polygon = points;
    prompt.box.reset();
    emit changed();
    return true;
}

// The rectangle belongs to the sequence as a whole, not to an object or a frame, so undo and
// clearFrame do not touch it.
void MaskEditorSession::addRect(const MaskRect &rect)
{
    const MaskRect box = rect.normalized();
    if (box.width() < minBoxSide || box.height() < minBoxSide)
        return;
    _rects[currentSequence().seq].append(box);
    emit changed();
}

bool MaskEditorSession::addPolygon(const MaskPolygon &points)
{
    if (!isUsablePolygon(points))
        return false;
    _polygons[currentSequence().seq].append(points);
    emit changed();
    return true;
}

void MaskEditorSession::removeRect(int index)
{
    const QString &seq = currentSequence().seq;
    auto it = _rects.find(seq);
    if (it == _rects.end() || index < 0 || index >= it->size())
        return;
    it->removeAt(index);
    // Erasing an emptied list keeps entries only for sequences that have rectangles. The iterator
    // must not be used after this.
    if (it->isEmpty())
        _rects.erase(it);
    emit changed();
}

void MaskEditorSession::removePolygon(int index)
{
    const QString &seq = currentSequence().seq;
    auto it = _polygons.find(seq);
    if (it == _polygons.end() || index < 0 || index >= it->size())
        return;
    it->removeAt(index);
    if (it->isEmpty())
        _polygons.erase(it);
    emit changed();
}

// Takes back marks of the selected object on the current frame. Points go first, newest first,
// even if the box was set after them; once no points are left, the next call removes the box or
// polygon. Returns false when there is nothing to take back.
bool MaskEditorSession::undo()
{
    MaskObject *object = mutableObject(_selectedObjectId);
    const QString &seq = currentSequence().seq;
    SequencePrompts *frames = object->prompts.find(seq);
    FramePrompt *prompt = frames ? frames->find(_frameIndex) : nullptr;
    if (!prompt || prompt->isEmpty())
        return false;
    if (!prompt->points.isEmpty()) {
        prompt->points.removeLast();
        if (!prompt->labels.isEmpty())
            prompt->labels.removeLast();
    } else {
        prompt->box.reset();
        prompt->polygon.reset();
    }
    // Dropping the emptied entry also ends the life of what prompt points to, so it must not be
    // used below.
    if (prompt->isEmpty())
        frames->remove(_frameIndex);
    emit changed();
    return true;
}

MaskObject MaskEditorSession::addObject()
{
    // Ids come from a counter that only goes up here, so removing an object does not free its id
    // for the next one.
    ++_lastId;
    MaskObject object;
    object.id = _lastId;
    // The list gets a copy, and the local object is returned, which stays valid even if a slot run
    // by changed alters the list.
    _objects.append(object);
    _selectedObjectId = object.id;
    emit changed();
    return object;
}

void MaskEditorSession::selectObject(int id)
{
    if (id == _selectedObjectId || !objectById(id))
        return;
    _selectedObjectId = id;
    emit changed();
}

void MaskEditorSession::setHidden(int id, bool hidden)
{
    MaskObject *object = mutableObject(id);
    if (!object || object->hidden == hidden)
        return;
    object->hidden = hidden;
    emit changed();
}

void MaskEditorSession::removeObject(int id)
{
    if (_objects.size() == 1) {
        // The last object loses its marks but keeps its id, name and flags.
        _objects.front().prompts.clear();  // the session always keeps one object
    } else {
        _objects.removeIf([id](const MaskObject &object) { return object.id == id; });
        if (_objects.isEmpty()) {  // cannot happen with unique ids; keeps the invariant regardless
            MaskObject object;
            object.id = ++_lastId;
            _objects.append(object);
        }
        ensureSelection();
    }
    emit changed();
}

// Removes objects without marks, sparing the one with the id in except, and returns how many went.
// With objects 1, 2 and 3 all empty, it drops 3 and 2, keeps 1 and returns 2.
int MaskEditorSession::removeEmptyObjects(std::optional<int> except)
{
    int removed = 0;
    // The loop walks over a copy because _objects shrinks inside it. Going backwards lets the
    // earliest object survive when all are empty.
    const QList<MaskObject> copy = _objects;
    for (auto it = copy.crbegin(); it != copy.crend(); ++it) {
        if (_objects.size() <= 1)
            break;
        if (except && it->id == *except)
            continue;
        if (totalPromptCount(*it) >= 1)
            continue;
        const int id = it->id;
        _objects.removeIf([id](const MaskObject &object) { return object.id == id; });
        ++removed;
    }
    ensureSelection();
    if (removed > 0)
        emit changed();
    return removed;
}

void MaskEditorSession::selectSequence(int index)
{
    if (index == _seqIndex || index < 0 || index >= _sequences.size())
        return;
    // The frame position counts within one sequence, so it starts again at 0 to stay in range for
    // the new one.
    _seqIndex = index;
    _frameIndex = 0;
    emit changed();
}

void MaskEditorSession::selectFrame(int index)
{
    const int count = int(currentSequence().frames.size());
    // With 10 frames, index 25 gives 9 and -3 gives 0. The inner max keeps the upper bound at 0
    // for a sequence without frames, since std::clamp is undefined when the upper bound is below
    // the lower.
    const int clamped = std::clamp(index, 0, std::max(0, count - 1));
    if (clamped == _frameIndex)
        return;
    _frameIndex = clamped;
    emit changed();
}

// Clears the current frame for all objects, hidden ones included, not just the selected one. The
// result says whether there were marks; changed is emitted in either case.
bool MaskEditorSession::clearFrame()
{
    bool removedMarks = false;
    const QString &seq = currentSequence().seq;
    for (MaskObject &object : _objects) {
        SequencePrompts *frames = object.prompts.find(seq);
        if (!frames)
            continue;
        if (const FramePrompt *prompt = frames->find(_frameIndex); prompt && !prompt->isEmpty())
            removedMarks = true;
        frames->remove(_frameIndex);
    }
    emit changed();
    return removedMarks;
}

void MaskEditorSession::setDilate(int value)
{
    _dilate = std::clamp(value, 0, maxDilate);
    emit changed();
}

// Describes the settings and marks that apply to one sequence. The keys scan, hidden and polygons
// appear only when they have content, while rects and objects are present even when empty, so code
// that compares snapshots must expect both forms.
Json MaskEditorSession::snapshotFor(const MaskSequence &sequence) const
{
    const QString &seq = sequence.seq;
    Json snapshot = Json::object();
    snapshot["keep"] = _keep;
    snapshot["dilate"] = _dilate;
    if (scanning())
        snapshot["scan"] = toStd(*_scan);
    // The set puts the ids in ascending order, so the order of _objects does not affect this list.
    std::set<int> hiddenIds;
    for (const MaskObject &object : _objects) {
        if (object.hidden && object.promptCount(seq) > 0)
            hiddenIds.insert(object.id);
    }
    if (!hiddenIds.empty())
        snapshot["hidden"] = Json(std::vector<int>(hiddenIds.begin(), hiddenIds.end()));
    Json rects = Json::array();
    for (const MaskRect &rect : _rects.value(seq))
        rects.push_back(rect.toJson());
    snapshot["rects"] = std::move(rects);
    if (const QList<MaskPolygon> polygons = _polygons.value(seq); !polygons.isEmpty()) {
        Json list = Json::array();
        for (const MaskPolygon &polygon : polygons)
            list.push_back(polygonToJson(polygon));
        snapshot["polygons"] = std::move(list);
    }
    Json objects = Json::object();
    for (const MaskObject &object : _objects) {
        const SequencePrompts *frames = object.prompts.find(seq);
        if (!frames || object.promptCount(seq) == 0)
            continue;
        Json byFrame = Json::object();
        for (const auto &[frame, prompt] : *frames) {
            // The range test protects the lookup in sequence.frames just below.
            if (prompt.isEmpty() || frame < 0 || frame >= sequence.frames.size())
                continue;
            // Keyed by file name rather than position, so an image added earlier in the sequence
            // does not change the key of this one.
            byFrame[toStd(promptFrameName(sequence.frames[frame]))] = prompt.toJson();
        }
        objects[std::to_string(object.id)] = std::move(byFrame);
    }
    snapshot["objects"] = std::move(objects);
    return snapshot;
}

double MaskEditorSession::intersectionOverUnion(const MaskRect &a, const MaskRect &b)
{
    const double width = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    // Boxes that only touch count as apart. Returning here also avoids dividing 0 by 0 for two
    // boxes without area.
    if (width <= 0 || height <= 0)
        return 0.0;
    const double overlap = width * height;
    // The overlap is contained in both areas, so it is taken off once to get the union.
    return overlap / (a.width() * a.height() + b.width() * b.height() - overlap);
}

QString MaskEditorSession::findText(const QString &text)
{
    return maskFindText(text);
}

QStringList MaskEditorSession::nonEnglishTerms(const QString &normalized)
{
    return maskNonEnglishTerms(normalized);
}

// Turns detections on the current frame into named objects with a box each and returns the ids of
// those kept. The first kept hit may fill an unnamed, empty selected object; others get a new one.
QList<int> MaskEditorSession::addDetections(const QList<SamDetection> &detections)
{
    // The sequence and frame are fixed up front, so all hits land on the same frame even if a slot
    // run by changed selects another.
    const QString seq = currentSequence().seq;
    const int frame = _frameIndex;
    QList<int> created;
    // Compared as received: a hit dropped as too small still keeps later near-copies of it out.
    QList<MaskRect> taken;
    // Boxes already on this frame count as taken, whichever object they belong to, so running the
    // same detection again adds no copies.
    for (const MaskObject &object : std::as_const(_objects)) {
        if (const FramePrompt *prompt = object.promptAt(seq, frame); prompt && prompt->box)
            taken.append(*prompt->box);
    }
    for (const SamDetection &hit : detections) {
        const MaskRect received{hit.box.left, hit.box.top, hit.box.right, hit.box.bottom};
        const MaskRect box = received.normalized();
        const bool duplicate = std::any_of(taken.cbegin(), taken.cend(), [&box](const MaskRect &other) {
            // Two 100 by 100 boxes shifted by 10 overlap in 9000 of 11000, about 0.82, and count
            // as one. Shifted by 20 they share 8000 of 12000, about 0.67, and both stay.
            return intersectionOverUnion(box, other.normalized()) >= 0.7;
        });
        if (duplicate)
            continue;
        taken.append(received);

        const MaskObject &selected = selectedObject();
        // Kept as a value because selected refers into _objects, and addObject below may move the
        // elements.
        const bool reuse = created.isEmpty() && !selected.name && selected.isEmpty();
        const int target = reuse ? selected.id : addObject().id;
        const QString prefix = hit.label + u' ';
        // With "car 1" and "car 2" present, the next is "car 3". The space in the prefix keeps
        // "cart 1" from being counted as a "car".
        const auto sameLabel = std::count_if(_objects.cbegin(), _objects.cend(), [&prefix](const MaskObject &object) {
            return object.name && object.name->startsWith(prefix);
        });
        // Must be looked up after addObject, which can move the elements of the list and leave an
        // earlier pointer dangling.
        MaskObject *object = mutableObject(target);
        object->name = prefix + QString::number(sameLabel + 1);
        _selectedObjectId = target;

        if (box.width() >= minBoxSide && box.height() >= minBoxSide) {
            FramePrompt &prompt = object->prompts.getOrAdd(seq).getOrAdd(frame);
            prompt.box = box;
            prompt.polygon.reset();
            emit changed();
            created.append(target);
        } else if (reuse) {
            // The reused object was there before, so it only loses the name it was just given; an
            // object made for this hit is removed altogether.
            object->name.reset();
        } else {
            removeObject(target);
        }
    }
    // Each hit moved the selection along; it ends on the first object kept.
    if (!created.isEmpty())
        _selectedObjectId = created.front();
    emit changed();
    return created;
}

// Adds objects found by a scan, with the ids they come with, and returns how many were added
// visible and how many hidden. Unlike addDetections, it compares ids and not boxes.
std::pair<int, int> MaskEditorSession::addScanned(const MaskSequence &sequence, const QList<SamScannedObject> &found)
{
    int visible = 0;
    int hiddenCount = 0;
    for (const SamScannedObject &scanned : found) {
        // Raised even for entries skipped below, so that addObject does not later hand out an id
        // the scan has used.
        _lastId = std::max(_lastId, scanned.id);
        // An id already in the session is left as it is, so delivering the same results twice adds
        // nothing and keeps edits made since.
        if (objectById(scanned.id))
            continue;
        if (scanned.frame < 0 || scanned.frame >= sequence.frames.size())
            continue;
        const QString prefix = scanned.label + u' ';
        const auto sameLabel = std::count_if(_objects.cbegin(), _objects.cend(), [&prefix](const MaskObject &object) {
            return object.name && object.name->startsWith(prefix);
        });
        MaskObject object;
        object.id = scanned.id;
        object.name = prefix + QString::number(sameLabel + 1);
        object.isAuto = true;
        // Dropped finds are kept as hidden objects, with their box, rather than thrown away.
        object.hidden = scanned.dropped;
        FramePrompt prompt;
        prompt.box = MaskRect{scanned.box.left, scanned.box.top, scanned.box.right, scanned.box.bottom}.normalized();
        object.prompts.getOrAdd(sequence.seq).set(scanned.frame, std::move(prompt));
        _objects.append(std::move(object));
        ++(scanned.dropped ? hiddenCount : visible);
    }
    if (visible + hiddenCount > 0) {
        // Clears away blank objects such as the one a new session starts with. The list cannot
        // become empty, because the objects just added are marked isAuto and stay.
        _objects.removeIf([](const MaskObject &object) { return !object.isAuto && !object.name && object.isEmpty(); });
        ensureSelection();
    }
    emit changed();
    return {visible, hiddenCount};
}

// ---- prompts file ------------------------------------------------------------------------

void MaskEditorSession::loadSaved()
{
    const QString path = promptsPath(_projectDir);
    // No file is a normal case: the session keeps its starting state and is not marked as damaged.
    if (!QFileInfo::exists(path))
        return;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            badPrompts("cannot open the file");
        const std::optional<Json> json = parseJson(file.readAll());
        if (!json || !json->is_object())
            badPrompts("not a JSON object");
        readSaved(*json);
    } catch (const std::exception &) {
        // Read silently up to the bad value; the file is kept from being overwritten unseen (save).
        _promptsDamaged = true;
    }
}

// Fills the session from the file section by section and throws at the first bad value. Sections
// already read stay in force: a bad object entry leaves the new dilate and scan set, while the
// objects, _lastId, rectangles and polygons are still the old ones.
void MaskEditorSession::readSaved(const Json &file)
{
    if (const Json &dilate = promptMember(file, "dilate"); dilate.is_null()) {
        _dilate = 8;
    } else {
        const std::optional<int> value = jsonToInt(dilate);
        if (!dilate.is_number_integer() || !value)
            badPrompts("\"dilate\" is not an integer");
        _dilate = *value;
    }
    if (const Json &scan = promptMember(file, "scan"); scan.is_null()) {
        _scan.reset();
    } else {
        if (!scan.is_string())
            badPrompts("\"scan\" is not a text");
        _scan = toQt(scan.get<std::string>());
    }

    // Frame file name -> position, per sequence.
    QHash<QString, QHash<QString, int>> frameIndex;
    // Positions are worked out afresh from the names. If "a.jpg" has gone, marks saved for "b.jpg"
    // move from position 1 to 0 along with their image.
    for (const MaskSequence &sequence : _sequences) {
        QHash<QString, int> &names = frameIndex[sequence.seq];
        for (qsizetype i = 0; i < sequence.frames.size(); ++i)
            names.insert(promptFrameName(sequence.frames[i]), int(i));
    }

    QList<MaskObject> read;
    if (const Json &objects = promptMember(file, "objects"); !objects.is_null()) {
        if (!objects.is_array())
            badPrompts("\"objects\" is not a list");
        for (const Json &entry : objects) {
            if (!entry.is_object())
                badPrompts("an object entry is not an object");
            const Json &id = promptMember(entry, "id");
            const std::optional<int> idValue = jsonToInt(id);
            if (!id.is_number_integer() || !idValue)
                badPrompts("an object has no integer id");
            MaskObject object;
            object.id = *idValue;
            if (const Json &name = promptMember(entry, "name"); !name.is_null()) {
                if (!name.is_string())
                    badPrompts("an object name is not a text");
                object.name = toQt(name.get<std::string>());
            }
            // Anything other than a literal true, including a missing key, reads as false and does
            // not fail the load.
            object.isAuto = promptMember(entry, "auto") == Json(true);
            object.hidden = promptMember(entry, "hidden") == Json(true);
            if (const Json &prompts = promptMember(entry, "prompts"); !prompts.is_null()) {
                if (!prompts.is_array())
                    badPrompts("\"prompts\" is not a list");
                for (const Json &promptEntry : prompts) {
                    if (!promptEntry.is_object())
                        badPrompts("a prompt entry is not an object");
                    const Json &seq = promptMember(promptEntry, "seq");
                    const Json &frame = promptMember(promptEntry, "frame");
                    if (!seq.is_string() || !frame.is_string())
                        badPrompts("a prompt entry has no sequence or frame name");
                    const auto names = frameIndex.constFind(toQt(seq.get<std::string>()));
                    // Marks for a sequence or image that is no longer present are passed over;
                    // this does not count as damage.
                    if (names == frameIndex.cend())
                        continue;
                    const auto position = names->constFind(toQt(frame.get<std::string>()));
                    if (position == names->cend())
                        continue;
                    object.prompts.getOrAdd(names.key()).set(*position, FramePrompt::fromJson(promptEntry));
                }
            }
            read.append(std::move(object));
        }
    }
    // The objects are swapped in only after the whole list has been read. A missing or empty list
    // keeps the existing ones, so the session is not left without an object.
    if (!read.isEmpty()) {
        _objects = std::move(read);
        _selectedObjectId = _objects.front().id;
    }

    // The larger of the stored counter and the highest id wins. Stored 7 with objects 1 and 3
    // gives 7, so ids of removed objects stay retired; stored 2 with objects 1 and 5 gives 5,
    // which avoids a clash.
    int lastId = 0;
    if (const Json &stored = promptMember(file, "lastId"); !stored.is_null()) {
        const std::optional<int> value = jsonToInt(stored);
        if (!stored.is_number_integer() || !value)
            badPrompts("\"lastId\" is not an integer");
        lastId = *value;
    }
    for (const MaskObject &object : _objects)
        lastId = std::max(lastId, object.id);
    _lastId = lastId;

    // Rectangles and polygons are taken only for sequences the session has; other keys are skipped
    // before their content is checked.
    QSet<QString> keys;
    for (const MaskSequence &sequence : _sequences)
        keys.insert(sequence.seq);

    _rects.clear();
    if (const Json &rects = promptMember(file, "rects"); !rects.is_null()) {
        if (!rects.is_object())
            badPrompts("\"rects\" is not an object");
        for (const auto &[key, list] : rects.items()) {
            const QString seq = toQt(key);
            if (!keys.contains(seq))
                continue;
            if (!list.is_array())
                badPrompts("a rectangle list is not a list");
            QList<MaskRect> parsed;
            for (const Json &rect : list)
                parsed.append(rectFromJson(rect));
            if (!parsed.isEmpty())
                _rects.insert(seq, parsed);
        }
    }

    _polygons.clear();
    if (const Json &polygons = promptMember(file, "polygons"); !polygons.is_null()) {
        if (!polygons.is_object())
            badPrompts("\"polygons\" is not an object");
        for (const auto &[key, list] : polygons.items()) {
            const QString seq = toQt(key);
            if (!keys.contains(seq))
                continue;
            if (!list.is_array())
                badPrompts("a polygon list is not a list");
            QList<MaskPolygon> parsed;
            for (const Json &polygon : list) {
                if (!polygon.is_array())
                    badPrompts("a polygon is not a list");
                std::optional<MaskPolygon> points = polygonFromJson(polygon);
                // A polygon with malformed points or fewer than three is skipped, whereas an entry
                // that is not a list at all fails the load.
                if (points && points->size() >= 3)
                    parsed.append(std::move(*points));
            }
            if (!parsed.isEmpty())
                _polygons.insert(seq, parsed);
        }
    }
}

// Builds the counterpart of what readSaved reads. Each prompt is written flat, with seq and frame
// beside its marks, and optional values are left out when unset, which readSaved takes as the
// default.
Json MaskEditorSession::promptsJson() const
{
    Json file = Json::object();
    file["version"] = 1;
    file["lastId"] = _lastId;
    file["dilate"] = _dilate;
    if (_scan && !_scan->isEmpty())
        file["scan"] = toStd(*_scan);
    Json objects = Json::array();
    for (const MaskObject &object : _objects) {
        Json entry = Json::object();
        entry["id"] = object.id;
        if (object.name)
            entry["name"] = toStd(*object.name);
        if (object.isAuto)
            entry["auto"] = true;
        if (object.hidden)
            entry["hidden"] = true;
        Json prompts = Json::array();
        for (const MaskSequence &sequence : _sequences) {
            const SequencePrompts *frames = object.prompts.find(sequence.seq);
            if (!frames)
                continue;
            for (const auto &[frame, prompt] : *frames) {
                if (prompt.isEmpty() || frame < 0 || frame >= sequence.frames.size())
                    continue;
                Json promptEntry = Json::object();
                promptEntry["seq"] = toStd(sequence.seq);
                promptEntry["frame"] = toStd(promptFrameName(sequence.frames[frame]));
                // Held in a local because items() only refers to the object, and a temporary in
                // the loop header could be gone before the first step.
                const Json marks = prompt.toJson();
                for (const auto &[key, value] : marks.items())
                    promptEntry[key] = value;
                prompts.push_back(std::move(promptEntry));
            }
        }
        entry["prompts"] = std::move(prompts);
        objects.push_back(std::move(entry));
    }
    file["objects"] = std::move(objects);
    Json rects = Json::object();
    Json polygons = Json::object();
    for (const MaskSequence &sequence : _sequences) {
        if (const QList<MaskRect> list = _rects.value(sequence.seq); !list.isEmpty()) {
            Json items = Json::array();
            for (const MaskRect &rect : list)
                items.push_back(rect.toJson());
            rects[toStd(sequence.seq)] = std::move(items);
        }
        if (const QList<MaskPolygon> list = _polygons.value(sequence.seq); !list.isEmpty()) {
            Json items = Json::array();
            for (const MaskPolygon &polygon : list)
                items.push_back(polygonToJson(polygon));
            polygons[toStd(sequence.seq)] = std::move(items);
        }
    }
    if (!rects.empty())
        file["rects"] = std::move(rects);
    if (!polygons.empty())
        file["polygons"] = std::move(polygons);
    return file;
}

// Writes the prompts file and reports the outcome in the result instead of throwing for a failed
// write. After a damaged load, the old file is copied aside before it is overwritten.
QCoro::Task<MaskPromptsSaveResult> MaskEditorSession::save()
{
    MaskPromptsSaveResult result;
    const QString path = promptsPath(_projectDir);
    if (_promptsDamaged) {
        if (QFileInfo::exists(path)) {
            const QString aside = copyAside(path, u"damaged"_s);
            if (aside.isEmpty()) {
                // Without a copy nothing is written, since that would destroy the only file.
                // _promptsDamaged stays set, so the next save tries to copy again.
                result.error = u"could not keep a copy of the damaged prompts file "_s + path + u"; it was not overwritten"_s;
                co_return result;
            }
            result.setAsidePath = aside;
            emit promptsSetAside(aside);
        }
        // Cleared once the copy exists or the file has gone, so later saves do not make further
        // copies.
        _promptsDamaged = false;
    }
    if (!_writes)
        _writes = std::make_shared<FileWriteChain>(path);
    const std::shared_ptr<FileWriteChain> chain = _writes;  // the coroutine may outlive the session
    // The text is built before the wait, so edits made while the write is running are not part of
    // it. After the co_await only locals may be used, since the session could be destroyed by
    // then.
    QFuture<bool> written = chain->write(dumpJson(promptsJson(), 1));
    const bool ok = co_await written;
    result.ok = ok;
    if (!ok)
        result.error = u"could not write "_s + path;
    co_return result;
}

QString MaskEditorSession::promptsSetAsideText(const QString &copyPath)
{
    return samText(u"mask_editor_prompts_set_aside"_s,
                   u"The saved mask prompts could not be read in full. The file was kept as {file}."_s,
                   {{u"file"_s, QFileInfo(copyPath).fileName()}});
}

// ---- propagation request -----------------------------------------------------------------

std::optional<SamPropagateRequest> MaskEditorSession::requestFor(const MaskSequence &sequence, const QString &outDir,
                                                                 const QString &cacheDir, bool compose,
                                                                 const std::optional<QString> &modelDir,
                                                                 std::optional<int> start) const
{
    // Builds the request for one sequence, or gives none when there is nothing to do. Marks are
    // prompts, rectangles or polygons, the same test as in canGenerate.
    const bool marks = !promptedFrames(sequence.seq).empty() || !_rects.value(sequence.seq).isEmpty()
        || !_polygons.value(sequence.seq).isEmpty();
    if (!scanning() && !marks)
        return std::nullopt;
    std::optional<SamScanRequest> scan;
    // A scan is added only when not composing and when a model folder is given. It starts
    // numbering at nextScanId, and addScanned takes over the ids that come back.
    if (!compose && scanning() && modelDir)
        scan = SamScanRequest{*_scan, *modelDir, nextScanId(), 5};
    // A second test is needed: with scan text but no marks, composing or lacking a model folder
    // passes the first test and still leaves nothing to run.
    if (!scan && !marks)
        return std::nullopt;

    SamPropagateRequest request;
    request.frames = sequence.frames;
    request.outDir = outDir;
    for (const MaskRect &rect : _rects.value(sequence.seq))
        request.rects.append(rect.toSamBox());
    request.polygons = _polygons.value(sequence.seq);
    for (const MaskObject &object : _objects) {
        const SequencePrompts *frames = object.prompts.find(sequence.seq);
        // Objects without marks in this sequence are left out. Hidden ones are sent along with
        // their flag, so the receiver decides what to do with them.
        if (!frames || object.promptCount(sequence.seq) == 0)
            continue;
        SamObjectPrompts prompts;
        prompts.id = object.id;
        prompts.hidden = object.hidden;
        for (const auto &[frame, prompt] : *frames) {
            if (!prompt.isEmpty())
                prompts.prompts.append(prompt.toSamPrompt(frame));
        }
        request.objects.append(std::move(prompts));
    }
    request.wrap = _wrap;
    request.dilate = _dilate;
    request.keep = _keep;
    request.start = start;
    request.cacheDir = cacheDir;
    request.scan = std::move(scan);
    request.compose = compose;
    return request;
}

} // namespace zorv
