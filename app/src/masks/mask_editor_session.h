#pragma once

#include "core/json.h"
#include "masks/sam_protocol.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zorv {

class FileWriteChain;

// A map that iterates in the order its keys were first added. Prompt maps stay small (the frames
// an object was marked on), so the linear search costs less than a hash beside a key list.
template <typename K, typename V>
class InsertionOrderedMap
{
public:
    using Entry = std::pair<K, V>;

    [[nodiscard]] V *find(const K &key)
    {
        for (auto &entry : _entries) {
            if (entry.first == key)
                return &entry.second;
        }
        return nullptr;
    }
    [[nodiscard]] const V *find(const K &key) const { return const_cast<InsertionOrderedMap *>(this)->find(key); }
    // The value under `key`; a default one is appended when the key is missing.
    V &getOrAdd(const K &key)
    {
        if (V *value = find(key))
            return *value;
        _entries.emplace_back(key, V{});
        return _entries.back().second;
    }
    // Replaces the value in its place, or appends it.
    void set(const K &key, V value) { getOrAdd(key) = std::move(value); }
    bool remove(const K &key)
    {
        for (auto it = _entries.begin(); it != _entries.end(); ++it) {
            if (it->first == key) {
                _entries.erase(it);
                return true;
            }
        }
        return false;
    }
    void clear() { _entries.clear(); }
    [[nodiscard]] bool empty() const { return _entries.empty(); }
    [[nodiscard]] std::size_t size() const { return _entries.size(); }
    auto begin() { return _entries.begin(); }
    auto end() { return _entries.end(); }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

private:
    std::vector<Entry> _entries;
};

// A rectangle in raw image pixels, as (left, top, right, bottom).
struct MaskRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    [[nodiscard]] double width() const { return right - left; }
    [[nodiscard]] double height() const { return bottom - top; }
    // Corners ordered: left <= right, top <= bottom.
    [[nodiscard]] MaskRect normalized() const;
    [[nodiscard]] Json toJson() const;  // [left, top, right, bottom]
    [[nodiscard]] SamBox toSamBox() const { return {left, top, right, bottom}; }
    bool operator==(const MaskRect &) const = default;
};

// Points of a polygon in raw image pixels.
using MaskPolygon = QList<QPointF>;

[[nodiscard]] Json maskPointToJson(const QPointF &point);  // [x, y]
[[nodiscard]] Json polygonToJson(const MaskPolygon &polygon);

// A value of the prompts file that has the wrong type or shape; ends the reading of that file.
struct MaskPromptsFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One object's marks on one frame, in raw image pixels. At most one of box and polygon is set by
// the editing operations; points coexist with either.
struct FramePrompt {
    QList<QPointF> points;
    QList<int> labels;  // one per point: 1 belongs to the object, 0 does not
    std::optional<MaskRect> box;
    std::optional<MaskPolygon> polygon;

    [[nodiscard]] bool isEmpty() const { return points.isEmpty() && !box && !polygon; }
    // "points" and "labels" only with points, "box" and "polygon" only when set; {} when empty.
    [[nodiscard]] Json toJson() const;
    // A prompt of the prompts file. Labels that do not pair up with the points drop both lists; a
    // polygon of fewer than 3 points is dropped. Throws MaskPromptsFormatError on a value of the
    // wrong type.
    [[nodiscard]] static FramePrompt fromJson(const Json &entry);
    // The prompt as the server's propagation takes it, for frame `frame` of its sequence.
    [[nodiscard]] SamPrompt toSamPrompt(int frame) const;
    bool operator==(const FramePrompt &) const = default;
};

// Frame index (position in its sequence) -> prompt.
using SequencePrompts = InsertionOrderedMap<int, FramePrompt>;

// One object to be masked. Drawn objects have no name; found ones are named after their label.
struct MaskObject {
    int id = 1;
    std::optional<QString> name;
    bool isAuto = false;   // found by a text scan during generation ("auto" in the file)
    bool hidden = false;   // left out of the masks
    InsertionOrderedMap<QString, SequencePrompts> prompts;  // sequence key -> frame -> prompt

    // The name, or "Object {id}" translated.
    [[nodiscard]] QString label() const;
    [[nodiscard]] const FramePrompt *promptAt(const QString &seq, int frame) const;
    // Non-empty prompts in the sequence.
    [[nodiscard]] int promptCount(const QString &seq) const;
    // The smallest frame with a non-empty prompt in the sequence.
    [[nodiscard]] std::optional<int> firstFrame(const QString &seq) const;
    // True when no prompt of any sequence has a mark.
    [[nodiscard]] bool isEmpty() const;
};

// One image sequence: a folder of frames relative to the project's input folder ("/" separators;
// "" for the frames directly in it) and its frame paths in display order.
struct MaskSequence {
    QString seq;
    QStringList frames;

    // The key, or "(images)" translated for the root sequence.
    [[nodiscard]] QString label() const;
    bool operator==(const MaskSequence &) const = default;
};

// What one save of the prompts file did.
struct MaskPromptsSaveResult {
    bool ok = false;
    QString error;       // why nothing was written; empty when ok
    QString setAsidePath;  // the copy of a damaged file this save made first; empty when none
};

// The editable mask model of one project: its image sequences, the objects with their prompts per
// sequence and frame, each sequence's fixed areas, the selected object, the current sequence and
// frame, the mask growth and the find text. Lives on the UI thread; `changed` is emitted
// synchronously by every operation that says it notifies. Invariants: at least one object; the
// selected id names an object; lastId >= every object id.
class MaskEditorSession : public QObject
{
    Q_OBJECT

public:
    // lastId 1, dilate 8, one unnamed object 1 selected, sequence and frame 0, no fixed areas.
    MaskEditorSession(QString projectDir, QList<MaskSequence> sequences, bool wrap, QObject *parent = nullptr);
    ~MaskEditorSession() override;

    // The project's image sequences: the input folder when it holds images, else the images
    // folder; one sequence per folder, folders and frames (by file name) in natural order.
    // None when there is no image.
    [[nodiscard]] static std::unique_ptr<MaskEditorSession> discover(const QString &projectDir, bool wrap);
    [[nodiscard]] static QList<MaskSequence> discoverSequences(const QString &projectDir);
    // Natural order of names: lower-cased, digit runs that fit 64 bits compared as numbers, every
    // other pair of runs as text. Names that compare equal (IMG_2, img_02) are in no given order.
    [[nodiscard]] static bool naturalLess(const QString &a, const QString &b);
    // <project>/colmap/sam_prompts.json.
    [[nodiscard]] static QString promptsPath(const QString &projectDir);
    // Points of a polygon; none when any item is not a list starting with two numbers.
    [[nodiscard]] static std::optional<MaskPolygon> polygonFromJson(const Json &list);
    // More than 2 points enclosing at least 16 square pixels (shoelace area).
    [[nodiscard]] static bool isUsablePolygon(const MaskPolygon &points);

    // State.
    [[nodiscard]] const QString &projectDir() const { return _projectDir; }
    [[nodiscard]] const QList<MaskSequence> &sequences() const { return _sequences; }
    [[nodiscard]] bool wrap() const { return _wrap; }
    [[nodiscard]] bool keep() const { return _keep; }
    void setKeep(bool keep) { _keep = keep; }
    [[nodiscard]] const std::optional<QString> &scan() const { return _scan; }
    // Notifies when the text changes (the switch's change is saved like any other edit).
    void setScan(std::optional<QString> text)
    {
        if (text == _scan)
            return;
        _scan = std::move(text);
        emit changed();
    }
    [[nodiscard]] bool canScan() const { return _canScan; }
    void setCanScan(bool canScan) { _canScan = canScan; }
    [[nodiscard]] int lastId() const { return _lastId; }
    [[nodiscard]] int nextScanId() const { return _lastId + 1; }
    [[nodiscard]] int selectedObjectId() const { return _selectedObjectId; }
    [[nodiscard]] int dilate() const { return _dilate; }
    [[nodiscard]] int seqIndex() const { return _seqIndex; }
    [[nodiscard]] int frameIndex() const { return _frameIndex; }

    // Queries.
    [[nodiscard]] QList<MaskObject> objects() const { return _objects; }
    [[nodiscard]] const MaskObject &selectedObject() const;
    [[nodiscard]] const MaskObject *objectById(int id) const;
    [[nodiscard]] const MaskSequence &currentSequence() const { return _sequences.at(_seqIndex); }
    [[nodiscard]] const FramePrompt *currentPrompt() const;
    [[nodiscard]] QString framePath() const;
    [[nodiscard]] int totalPromptCount(const MaskObject &object) const;
    // Frame index -> objects (hidden ones too) with a non-empty prompt there.
    [[nodiscard]] std::map<int, int> promptedFrames(const QString &seq) const;
    [[nodiscard]] bool scanning() const;
    // Scanning, or the sequence has a prompted frame, a fixed rectangle or a fixed polygon.
    [[nodiscard]] bool canGenerate(const QString &seq) const;
    [[nodiscard]] QList<MaskRect> rectsOf(const QString &seq) const { return _rects.value(seq); }
    [[nodiscard]] QList<MaskPolygon> polygonsOf(const QString &seq) const { return _polygons.value(seq); }

    // Prompt editing on the selected object's prompt of the current frame (created when missing).
    void addPoint(const QPointF &point, bool positive);
    // False (nothing changes) when a side of the ordered rectangle is below 4 pixels.
    bool setBox(const MaskRect &rect);
    // False (nothing changes) for an unusable polygon.
    bool setPolygon(const MaskPolygon &points);
    // Fixed areas of the current sequence.
    void addRect(const MaskRect &rect);
    bool addPolygon(const MaskPolygon &points);
    void removeRect(int index);
    void removePolygon(int index);
    // Removes the current prompt's last point, else its box and polygon; false when it had none.
    bool undo();
    MaskObject addObject();
    void selectObject(int id);
    void setHidden(int id, bool hidden);
    void removeObject(int id);
    int removeEmptyObjects(std::optional<int> except = std::nullopt);
    void selectSequence(int index);
    void selectFrame(int index);
    // Removes every object's prompt on the current frame; true when a removed one had marks.
    bool clearFrame();
    // Clamped to 0..200.
    void setDilate(int value);

    // The inputs a sequence's masks depend on, compared with the one stored after a generation.
    [[nodiscard]] Json snapshotFor(const MaskSequence &sequence) const;
    // Merges the objects a text scan found in `sequence`; returns (added visible, added hidden).
    std::pair<int, int> addScanned(const MaskSequence &sequence, const QList<SamScannedObject> &found);
    // Turns the detector's hits on the current frame into box prompts, in reply order: a hit whose
    // box overlaps a box already on this frame (or taken by an earlier hit) by an intersection over
    // union of 0.7 or more is skipped; the first filled hit may reuse the selected object when it is
    // unnamed and has no marks anywhere, the others get new objects; each is named "<label> <n>",
    // n counting on from the objects already so named. Boxes with a side under 4 pixels are dropped
    // along with their object. Selects the first object filled; answers the ids filled, in order.
    QList<int> addDetections(const QList<SamDetection> &detections);
    // Intersection over union of two ordered rectangles; 0 when they do not overlap.
    [[nodiscard]] static double intersectionOverUnion(const MaskRect &a, const MaskRect &b);

    // The find text the detector is asked for, and the terms of it the detector cannot take.
    [[nodiscard]] static QString findText(const QString &text);
    [[nodiscard]] static QStringList nonEnglishTerms(const QString &normalized);

    // Fills the session from the prompts file without notifying. Reading stops silently at the
    // first bad value, keeping what was taken until then; such a file is remembered as damaged.
    void loadSaved();
    // True when the last loadSaved met a file it could not read whole and no save has yet set it
    // aside.
    [[nodiscard]] bool promptsDamaged() const { return _promptsDamaged; }

    // Writes the prompts file (one-space indent, "name.tmp" renamed over it, saves applied in the
    // order they were asked for). A file that loadSaved could not read whole is first copied aside
    // ("sam_prompts.json.damaged-<time>") and `promptsSetAside` is emitted; when that copy fails
    // nothing is written, so the only record of those prompts is never overwritten.
    QCoro::Task<MaskPromptsSaveResult> save();
    // The notice the editor shows after `promptsSetAside`.
    [[nodiscard]] static QString promptsSetAsideText(const QString &copyPath);
    // The prompts file's content for the current state.
    [[nodiscard]] Json promptsJson() const;

    // The propagation inputs for one sequence; none when there is nothing to generate (no scan and
    // no marks). The scan is attached only while scanning, with a detector folder, and not for a
    // compose run.
    [[nodiscard]] std::optional<SamPropagateRequest> requestFor(const MaskSequence &sequence, const QString &outDir,
                                                               const QString &cacheDir, bool compose,
                                                               const std::optional<QString> &modelDir,
                                                               std::optional<int> start) const;

signals:
    void changed();
    // A damaged prompts file was copied to `copyPath` before the first save wrote over it.
    void promptsSetAside(const QString &copyPath);

private:
    FramePrompt &promptForEdit();
    MaskObject *mutableObject(int id);
    void ensureSelection();
    void readSaved(const Json &file);

    QString _projectDir;
    QList<MaskSequence> _sequences;
    bool _wrap = false;
    bool _keep = false;
    std::optional<QString> _scan;
    bool _canScan = false;
    QList<MaskObject> _objects;
    int _lastId = 1;
    int _selectedObjectId = 1;
    QHash<QString, QList<MaskRect>> _rects;
    QHash<QString, QList<MaskPolygon>> _polygons;
    int _dilate = 8;
    int _seqIndex = 0;
    int _frameIndex = 0;
    bool _promptsDamaged = false;
    std::shared_ptr<FileWriteChain> _writes;  // created at the first save; shared with saves in flight
};

} // namespace zorv
