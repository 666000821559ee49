/*
 * Turns canvas gestures, list clicks and draft keys into edits of the mask editor's session, and
 * hands the session's marks back as variant maps and lists for the screen. The session is fetched
 * from the host on each use; what is kept here is the tool, the draft id, whether that draft is an
 * existing object, and the canvas's polygon vertex count. A mark on an object first settles which
 * object is the draft, then changes the session, then asks the frame controller for a new
 * prediction. Removing or hiding an object reloads the frame instead.
 */
#include "masks/mask_prompts_controller.h"

#include "core/job_state.h"
#include "core/translations.h"
#include "masks/mask_current_frame_controller.h"
#include "masks/mask_editor_host.h"

#include <QVariantMap>

#include <algorithm>

namespace zorv {

using namespace Qt::StringLiterals;

MaskPromptsController::MaskPromptsController(MaskEditorHost *editor, MaskCurrentFrameController *frame,
                                             const JobState *generation, QObject *parent)
    : QObject(parent)
    , _editor(editor)
    , _frame(frame)
    , _generation(generation)
{
    // The running state enters canvasEnabled and the buttons of objectRows, which are computed on
    // read, so their readers must be told when it flips.
    connect(_generation, &JobState::runningChanged, this, &MaskPromptsController::onGenerationRunningChanged);
    connect(_frame, &MaskCurrentFrameController::frameChanged, this, &MaskPromptsController::canvasChanged);
}

MaskPromptsController::~MaskPromptsController() = default;

// Colours repeat every six ids, starting from id 1: ids 1 and 7 both give index 0. The extra "+ 6)
// % 6" keeps the index in range for ids below 1, where C++ % goes negative: id 0 gives -1, then 5.
QString MaskPromptsController::objectColor(int id)
{
    static const char *const palette[] = {"#3D8BFF", "#E040FB", "#00D5C8", "#B2FF59", "#FF6E6E", "#FFFF66"};
    const int index = ((id - 1) % 6 + 6) % 6;
    return QString::fromLatin1(palette[index]);
}

bool MaskPromptsController::generating() const
{
    return _generation->running();
}

// May be null, so callers test it or rely on hasDraft(), which is true only with a session.
MaskEditorSession *MaskPromptsController::session() const
{
    return _editor->session();
}

void MaskPromptsController::onGenerationRunningChanged()
{
    emit canvasChanged();   // the canvas is off while busy
    emit promptsChanged();  // the object list's buttons
    emit draftChanged();
}

// The draft is told too because hasDraft() looks its id up in the session: an object that is gone
// there ends the draft without a change here.
void MaskPromptsController::onSessionChanged()
{
    emit promptsChanged();
    emit draftChanged();
}

// ---- state read by the screen -----------------------------------------------------------------

void MaskPromptsController::setTool(Tool tool)
{
    if (tool == _tool)
        return;
    _tool = tool;
    // onPolygon chooses where an outline goes by the current tool, so vertices begun under one
    // tool must not be closed under another.
    emit polygonDraftCancelRequested();
    emit toolChanged();
    // canvasEnabled depends on the tool: with no frame ready, going from Box to Rect switches the
    // canvas on.
    emit canvasChanged();
}

bool MaskPromptsController::canvasEnabled() const
{
    return !generating() && (_frame->frameReady() || _tool == Tool::Rect || _tool == Tool::FixedPolygon);
}

bool MaskPromptsController::hasDraft() const
{
    MaskEditorSession *editing = session();
    // A stored id is not enough. The object may have been removed since, for example by an undo,
    // and the callers below dereference objectById on the strength of this test.
    return _draftId && editing && editing->objectById(*_draftId) != nullptr;
}

QString MaskPromptsController::draftTitle() const
{
    if (!hasDraft())
        return {};
    const QString name = session()->objectById(*_draftId)->label();
    return t(_editing ? u"mask_editor_draft_editing"_s : u"mask_editor_draft_new"_s, {{u"name"_s, name}});
}

QString MaskPromptsController::draftColor() const
{
    return hasDraft() ? objectColor(*_draftId) : QString();
}

QString MaskPromptsController::draftName() const
{
    return hasDraft() ? session()->objectById(*_draftId)->label() : QString();
}

QString MaskPromptsController::selectedColor() const
{
    MaskEditorSession *editing = session();
    return editing ? objectColor(editing->selectedObjectId()) : objectColor(1);
}

QVariantList MaskPromptsController::objectRows() const
{
    QVariantList out;
    MaskEditorSession *editing = session();
    if (!editing)
        return out;
    const QString seq = editing->currentSequence().seq;
    const QList<MaskObject> objects = editing->objects();
    const std::optional<int> draft = draftId();
    for (const MaskObject &object : objects) {
        const QString label = object.label();
        QVariantMap row{{u"id"_s, object.id}, {u"color"_s, objectColor(object.id)}, {u"auto"_s, object.isAuto},
                        {u"hidden"_s, object.hidden}, {u"selected"_s, object.id == editing->selectedObjectId()}};
        row[u"name"_s] = object.isAuto ? t(u"mask_editor_object_found"_s, {{u"name"_s, label}}) : label;
        QString tip;
        if (object.isAuto && object.hidden) {
            tip = t(u"mask_editor_object_hidden_tip"_s);
        } else if (object.isAuto) {
            // Frame indices start at 0 and the text counts from 1, so a first frame of 11 reads
            // 12. An object with no first frame in this sequence reads 1.
            const int frame = object.firstFrame(seq).value_or(0) + 1;
            tip = t(u"mask_editor_object_found_tip"_s, {{u"frame"_s, frame}});
        }
        row[u"tooltip"_s] = tip;
        const bool isDraft = draft && *draft == object.id;
        row[u"isDraft"_s] = isDraft;
        if (isDraft) {
            row[u"chip"_s] = t(_editing ? u"mask_editor_editing"_s : u"mask_editor_adding"_s);
        } else {
            // Counts the current sequence only, so an object marked only in another sequence shows
            // as not marked here.
            const int count = object.promptCount(seq);
            row[u"chip"_s] = count == 0 ? t(u"mask_editor_not_marked"_s)
                : t(count == 1 ? u"mask_editor_frame_count_one"_s : u"mask_editor_frame_count_many"_s,
                    {{u"count"_s, count}});
        }
        QString button;
        bool enabled = !generating();
        if (object.isAuto) {
            // Found objects are hidden or shown from the list, not removed.
            button = object.hidden ? u"show"_s : u"hide"_s;
        } else if (objects.size() == 1) {
            // The only object is offered a clear in place of a remove, and only while it has
            // something to clear. Found objects count towards the size, so one manual object
            // beside one found object gets "remove".
            button = u"clear"_s;
            enabled = enabled && !object.isEmpty();
        } else {
            button = u"remove"_s;
        }
        row[u"button"_s] = button;
        row[u"buttonEnabled"_s] = enabled;
        out.append(row);
    }
    return out;
}

QVariantList MaskPromptsController::fixedAreaRows() const
{
    QVariantList out;
    MaskEditorSession *editing = session();
    if (!editing)
        return out;
    const QString seq = editing->currentSequence().seq;
    const QList<MaskRect> rects = editing->rectsOf(seq);
    for (int i = 0; i < rects.size(); ++i) {
        const MaskRect r = rects.at(i).normalized();
        // The index is the position in the session's list, the number removeFixedRect and
        // removeFixedPolygon pass on. It is valid only until that list changes.
        out.append(QVariantMap{{u"kind"_s, u"rect"_s},
                               {u"index"_s, i},
                               {u"text"_s, t(u"mask_editor_rect_item"_s, {{u"w"_s, qRound(r.width())},
                                                                       {u"h"_s, qRound(r.height())},
                                                                       {u"x"_s, qRound(r.left)},
                                                                       {u"y"_s, qRound(r.top)}})}});
    }
    const QList<MaskPolygon> polygons = editing->polygonsOf(seq);
    for (int i = 0; i < polygons.size(); ++i) {
        const MaskPolygon &p = polygons.at(i);
        // front() must not be called on an empty list, so an empty polygon is shown at 0, 0.
        const QPointF first = p.isEmpty() ? QPointF() : p.front();
        out.append(QVariantMap{{u"kind"_s, u"polygon"_s},
                               {u"index"_s, i},
                               {u"text"_s, t(u"mask_editor_polygon_item"_s, {{u"count"_s, int(p.size())},
                                                                          {u"x"_s, qRound(first.x())},
                                                                          {u"y"_s, qRound(first.y())}})}});
    }
    return out;
}

int MaskPromptsController::dilate() const
{
    MaskEditorSession *editing = session();
    return editing ? editing->dilate() : 8;
}

void MaskPromptsController::setDilate(int value)
{
    MaskEditorSession *editing = session();
    if (!editing || generating() || value == editing->dilate())
        return;
    editing->setDilate(value);
}

QVariant MaskPromptsController::currentPromptVariant() const
{
    MaskEditorSession *editing = session();
    const FramePrompt *prompt = editing ? editing->currentPrompt() : nullptr;
    if (!prompt || prompt->isEmpty())
        return {};
    QVariantList points;
    QVariantList labels;
    for (qsizetype i = 0; i < prompt->points.size(); ++i) {
        points.append(prompt->points.at(i));
        // A point without a stored label gets 1, which keeps both lists the same length for the
        // canvas.
        labels.append(prompt->labels.value(i, 1));
    }
    // The box and polygon keys are present only when the prompt has that shape.
    QVariantMap map{{u"points"_s, points}, {u"labels"_s, labels}};
    if (prompt->box)
        map[u"box"_s] = QRectF(QPointF(prompt->box->left, prompt->box->top), QPointF(prompt->box->right, prompt->box->bottom));
    if (prompt->polygon) {
        QVariantList polygon;
        for (const QPointF &p : *prompt->polygon)
            polygon.append(p);
        map[u"polygon"_s] = polygon;
    }
    return map;
}

QVariantList MaskPromptsController::fixedRects() const
{
    QVariantList out;
    MaskEditorSession *editing = session();
    if (!editing)
        return out;
    for (const MaskRect &r : editing->rectsOf(editing->currentSequence().seq))
        out.append(QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)));
    return out;
}

QVariantList MaskPromptsController::fixedPolygons() const
{
    QVariantList out;
    MaskEditorSession *editing = session();
    if (!editing)
        return out;
    for (const MaskPolygon &polygon : editing->polygonsOf(editing->currentSequence().seq)) {
        QVariantList points;
        for (const QPointF &p : polygon)
            points.append(p);
        // Wrapped in a QVariant so that the list is appended as one element. Appending the list
        // itself would join the points: two triangles would become six loose points.
        out.append(QVariant(points));
    }
    return out;
}

// ---- canvas handlers --------------------------------------------------------------------------

void MaskPromptsController::addPoint(const QPointF &point, bool positive)
{
    MaskEditorSession *editing = session();
    if (!editing || generating())
        return;
    // Unlike a second box or polygon, further points stay with the current draft, so several
    // points can refine one object.
    if (!hasDraft())
        startDraft();
    editing->addPoint(point, positive);
    emit draftChanged();
    predictSelected();
}

void MaskPromptsController::drawBox(const QRectF &rect)
{
    MaskEditorSession *editing = session();
    if (!editing || generating())
        return;
    // Dragging up or left gives a negative width or height, so the corners are ordered before the
    // size is tested.
    const MaskRect box = MaskRect{rect.left(), rect.top(), rect.right(), rect.bottom()}.normalized();
    // Tested before targetForShape, so a slight drag neither commits the draft nor starts a new
    // one. A box of 3 by 200 is dropped, one of 4 by 4 is kept.
    if (box.width() < 4 || box.height() < 4)
        return;
    targetForShape();
    if (editing->setBox(box))
        predictSelected();
    emit draftChanged();
}

void MaskPromptsController::drawRect(const QRectF &rect)
{
    MaskEditorSession *editing = session();
    if (!editing || generating())
        return;
    // Fixed areas belong to the sequence and not to an object, so no draft is started and no
    // prediction is requested.
    editing->addRect(MaskRect{rect.left(), rect.top(), rect.right(), rect.bottom()}.normalized());
}

void MaskPromptsController::drawPolygon(const QVariantList &points)
{
    MaskPolygon polygon;
    for (const QVariant &point : points)
        polygon.append(point.toPointF());
    onPolygon(polygon);
}

void MaskPromptsController::onPolygon(const MaskPolygon &points)
{
    MaskEditorSession *editing = session();
    if (!editing || generating())
        return;
    // Only this tool makes the outline a fixed area; under the others it becomes the draft
    // object's shape.
    if (_tool == Tool::FixedPolygon) {
        editing->addPolygon(points);
        return;
    }
    // Rejected before targetForShape, so an unusable outline leaves the draft as it was.
    if (!MaskEditorSession::isUsablePolygon(points))
        return;
    targetForShape();
    if (editing->setPolygon(points))
        predictSelected();
    emit draftChanged();
}

void MaskPromptsController::setPolygonDraftVertices(int count)
{
    // Above zero, undo and the draft keys act on the canvas's polygon before the object.
    _polygonDraftVertices = std::max(0, count);
}

// ---- the draft --------------------------------------------------------------------------------

bool MaskPromptsController::draftHasShape() const
{
    // Looks at the current frame only: a draft with a box on frame 4 has no shape on frame 5, so a
    // box drawn there joins the same object.
    if (!hasDraft())
        return false;
    MaskEditorSession *editing = session();
    const FramePrompt *prompt =
        editing->objectById(*_draftId)->promptAt(editing->currentSequence().seq, editing->frameIndex());
    return prompt && (prompt->box || prompt->polygon);
}

void MaskPromptsController::startDraft()
{
    // Goes first, since it may remove an empty draft and so change which object is selected.
    // Callers have already checked that there is a session.
    commitDraft();
    MaskEditorSession *editing = session();
    // An empty selected object is reused, so empty ones do not pile up. Otherwise the id read
    // below relies on addObject selecting what it adds.
    if (!editing->selectedObject().isEmpty())
        editing->addObject();
    _draftId = editing->selectedObjectId();
    _editing = false;
    emit draftChanged();
}

void MaskPromptsController::targetForShape()
{
    // A new draft takes one box or polygon per frame. With a box already on this frame, the next
    // one commits that object and starts another; with only points, the box joins them. An object
    // picked for editing keeps receiving shapes.
    if (!hasDraft() || (!_editing && draftHasShape()))
        startDraft();
}

void MaskPromptsController::commitDraft()
{
    MaskEditorSession *editing = session();
    // An object picked for editing stays even when it is empty. Without a session hasDraft() is
    // false, so the pointer is not followed.
    if (hasDraft() && !_editing && editing->objects().size() > 1 && editing->objectById(*_draftId)->isEmpty())
        editing->removeObject(*_draftId);
    // Tests the stored id and not hasDraft(), so that dropping the id of an object already gone is
    // announced too.
    const bool had = _draftId.has_value() || _editing;
    _draftId.reset();
    _editing = false;
    if (had)
        emit draftChanged();
}

void MaskPromptsController::pickObject(int id)
{
    MaskEditorSession *editing = session();
    if (!editing || generating() || !editing->objectById(id))
        return;
    // Picking the object being edited a second time ends the editing.
    if (_editing && hasDraft() && *_draftId == id) {
        commitDraft();
        emit promptsChanged();
        return;
    }
    commitDraft();
    editing->selectObject(id);
    _draftId = id;
    _editing = true;
    emit draftChanged();
    emit promptsChanged();
}

void MaskPromptsController::add()
{
    if (!hasDraft())
        return;
    // The name and the mode are read before commitDraft, which resets the draft and may remove the
    // object.
    const QString name = session()->objectById(*_draftId)->label();
    const bool editing = _editing;
    commitDraft();
    _editor->setMessage(t(editing ? u"mask_editor_finished_editing"_s : u"mask_editor_object_added"_s, {{u"name"_s, name}}));
    emit promptsChanged();
}

void MaskPromptsController::cancelDraft()
{
    if (!hasDraft())
        return;
    const int id = *_draftId;
    // The draft is dropped before its object, so nothing that reacts to the removal finds a draft
    // pointing at it.
    _draftId.reset();
    _editing = false;
    session()->removeObject(id);
    _editor->setMessage(std::nullopt);
    emit draftChanged();
    reloadFrame();
}

// ---- the object list and the fixed areas ------------------------------------------------------

void MaskPromptsController::removeObject(int id)
{
    MaskEditorSession *editing = session();
    if (!editing || generating() || !editing->objectById(id))
        return;
    if (_draftId && *_draftId == id) {
        _draftId.reset();
        _editing = false;
        emit draftChanged();
    }
    editing->removeObject(id);
    reloadFrame();
}

void MaskPromptsController::toggleHidden(int id)
{
    MaskEditorSession *editing = session();
    const MaskObject *object = editing ? editing->objectById(id) : nullptr;
    if (!object || generating())
        return;
    editing->setHidden(id, !object->hidden);
    reloadFrame();
}

void MaskPromptsController::removeFixedRect(int index)
{
    if (MaskEditorSession *editing = session(); editing && !generating())
        editing->removeRect(index);
}

void MaskPromptsController::removeFixedPolygon(int index)
{
    if (MaskEditorSession *editing = session(); editing && !generating())
        editing->removePolygon(index);
}

bool MaskPromptsController::undo()
{
    MaskEditorSession *editing = session();
    if (!editing || generating())
        return false;
    // Vertices of an unfinished polygon live in the canvas and not in the session, so they are
    // taken back first, one per call, leaving the session's history alone.
    if (_polygonDraftVertices > 0) {
        emit polygonDraftUndoRequested();
        return true;
    }
    if (!editing->undo())
        return false;
    // Undoing can leave objects without prompts. Those go, except the draft, which may be empty
    // while it is still being marked.
    const int removed = editing->removeEmptyObjects(draftId());
    if (removed == 0)
        predictSelected();
    else
        _frame->dropPreviewsOfRemovedObjects();
    emit draftChanged();
    return true;
}

void MaskPromptsController::clearFrame()
{
    MaskEditorSession *editing = session();
    if (!editing || generating())
        return;
    const bool removedMarks = editing->clearFrame();
    // Reset directly instead of through commitDraft: the removeEmptyObjects call below gets no id
    // to spare, so an emptied draft goes with the rest.
    _draftId.reset();
    _editing = false;
    editing->removeEmptyObjects();
    QString text = t(removedMarks ? u"mask_editor_cleared_frame"_s : u"mask_editor_nothing_marked_frame"_s);
    if (_frame->hasWorkingMask())
        text += u' ' + t(u"mask_editor_orange_is_created_mask"_s);
    emit draftChanged();
    _frame->clearPreviews();
    _editor->setMessage(text);
}

// The polygon draft comes before the object draft: with both open, one Enter closes the polygon
// and the next adds the object. Auto-repeat is ignored for Enter and Escape so that a held key
// does not run through both steps, while a held Backspace keeps removing vertices.
bool MaskPromptsController::handleDraftKey(int key, bool isAutoRepeat)
{
    const bool polygonDraft = _polygonDraftVertices > 0;
    const bool draft = hasDraft();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (enter && polygonDraft && !isAutoRepeat) {
        emit polygonDraftCloseRequested();
        return true;
    }
    if (key == Qt::Key_Escape && polygonDraft && !isAutoRepeat) {
        emit polygonDraftCancelRequested();
        return true;
    }
    if (key == Qt::Key_Backspace && polygonDraft) {
        emit polygonDraftUndoRequested();
        return true;
    }
    if (enter && draft && !isAutoRepeat) {
        add();
        return true;
    }
    if (key == Qt::Key_Escape && draft && !isAutoRepeat) {
        // Escape keeps an existing object and only ends its editing, since cancelDraft would pass
        // it to removeObject.
        if (_editing)
            add();
        else
            cancelDraft();
        return true;
    }
    return false;
}

// Does not wait for the prediction, so callers may go on before it has finished. The selected
// object is the one that received the mark, as startDraft and pickObject keep draft and selection
// the same.
void MaskPromptsController::predictSelected()
{
    if (MaskEditorSession *editing = session())
        QCoro::connect(_frame->predict(editing->selectedObjectId()), this, [] {});
}

// For changes to which objects exist or show, where predicting the selected one is not enough. It
// does not wait for the load either.
void MaskPromptsController::reloadFrame()
{
    QCoro::connect(_frame->loadFrame(), this, [] {});
}

} // namespace zorv
