#pragma once

#include "masks/mask_editor_session.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zorv {

class JobState;
class MaskCurrentFrameController;
class MaskEditorHost;

// The marks of the mask editor: the drawing tool, the draft object that new points and shapes go
// to (a new object, or an existing one picked for editing), the object list, the sequence's fixed
// areas and the edge expansion; the canvas's handlers, undo and clearing the frame. Every change
// of a mark predicts the object again on the current frame. Nothing changes while a mask
// generation runs. UI thread only.
class MaskPromptsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")

    Q_PROPERTY(Tool tool READ tool WRITE setTool NOTIFY toolChanged FINAL)
    // The canvas takes input: the frame is ready, or a fixed-area tool is on (those need no
    // server); never while a generation runs.
    Q_PROPERTY(bool canvasEnabled READ canvasEnabled NOTIFY canvasChanged FINAL)
    Q_PROPERTY(bool hasDraft READ hasDraft NOTIFY draftChanged FINAL)
    Q_PROPERTY(bool editingExisting READ editingExisting NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString draftTitle READ draftTitle NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString draftColor READ draftColor NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString draftName READ draftName NOTIFY draftChanged FINAL)
    Q_PROPERTY(QString selectedColor READ selectedColor NOTIFY promptsChanged FINAL)
    Q_PROPERTY(QVariantList objectRows READ objectRows NOTIFY promptsChanged FINAL)
    Q_PROPERTY(QVariantList fixedAreaRows READ fixedAreaRows NOTIFY promptsChanged FINAL)
    Q_PROPERTY(int dilate READ dilate WRITE setDilate NOTIFY promptsChanged FINAL)
    // What the canvas draws of the marks: the selected object's prompt ({points, labels, box,
    // polygon}; null when none) and the sequence's fixed areas.
    Q_PROPERTY(QVariant currentPrompt READ currentPromptVariant NOTIFY promptsChanged FINAL)
    Q_PROPERTY(QVariantList fixedRects READ fixedRects NOTIFY promptsChanged FINAL)
    Q_PROPERTY(QVariantList fixedPolygons READ fixedPolygons NOTIFY promptsChanged FINAL)

public:
    enum class Tool { Points, Box, Polygon, Rect, FixedPolygon };
    Q_ENUM(Tool)

    // `editor` gives the session and the status line, `frame` the current frame and its
    // predictions, `generation` the editor's mask generation; all must outlive the controller.
    MaskPromptsController(MaskEditorHost *editor, MaskCurrentFrameController *frame, const JobState *generation,
                          QObject *parent = nullptr);
    ~MaskPromptsController() override;

    // "#RRGGBB" of the object colour by id.
    [[nodiscard]] static QString objectColor(int id);

    [[nodiscard]] Tool tool() const { return _tool; }
    void setTool(Tool tool);
    [[nodiscard]] bool canvasEnabled() const;
    [[nodiscard]] bool hasDraft() const;
    [[nodiscard]] std::optional<int> draftId() const { return hasDraft() ? _draftId : std::nullopt; }
    [[nodiscard]] bool editingExisting() const { return _editing; }
    [[nodiscard]] QString draftTitle() const;
    [[nodiscard]] QString draftColor() const;
    [[nodiscard]] QString draftName() const;
    [[nodiscard]] QString selectedColor() const;
    [[nodiscard]] QVariantList objectRows() const;
    [[nodiscard]] QVariantList fixedAreaRows() const;
    [[nodiscard]] int dilate() const;
    void setDilate(int value);
    [[nodiscard]] QVariant currentPromptVariant() const;
    [[nodiscard]] QVariantList fixedRects() const;
    [[nodiscard]] QVariantList fixedPolygons() const;
    // Vertices of the canvas's polygon draft held now.
    [[nodiscard]] int polygonDraftVertices() const { return _polygonDraftVertices; }

    // Canvas handlers, in raw image pixels.
    Q_INVOKABLE void addPoint(const QPointF &point, bool positive);
    Q_INVOKABLE void drawBox(const QRectF &rect);
    Q_INVOKABLE void drawRect(const QRectF &rect);
    Q_INVOKABLE void drawPolygon(const QVariantList &points);
    void onPolygon(const MaskPolygon &points);
    // Polygon draft of the canvas, for the keyboard: vertices held now.
    Q_INVOKABLE void setPolygonDraftVertices(int count);

    // The object list and the draft bar.
    Q_INVOKABLE void add();
    Q_INVOKABLE void cancelDraft();
    Q_INVOKABLE void pickObject(int id);
    Q_INVOKABLE void removeObject(int id);
    Q_INVOKABLE void toggleHidden(int id);
    Q_INVOKABLE void removeFixedRect(int index);
    Q_INVOKABLE void removeFixedPolygon(int index);
    Q_INVOKABLE bool undo();
    Q_INVOKABLE void clearFrame();
    // Ends the draft: a new draft without any prompt goes (unless it is the only object).
    void commitDraft();
    // The keys of the drafts: Enter closes the canvas's polygon draft or adds the draft object,
    // Escape drops the polygon draft or ends the draft object, Backspace takes the polygon's last
    // vertex. True when the key was handled.
    bool handleDraftKey(int key, bool isAutoRepeat);

    // The session changed: the lists and the draft are told.
    void onSessionChanged();

signals:
    void toolChanged();
    void canvasChanged();
    void draftChanged();
    void promptsChanged();
    // The canvas drops its polygon draft (Escape with a polygon draft, tool and frame changes).
    void polygonDraftCancelRequested();
    // The canvas closes its polygon draft (Enter with 3 or more vertices).
    void polygonDraftCloseRequested();
    // The canvas removes its last polygon vertex.
    void polygonDraftUndoRequested();

private:
    [[nodiscard]] bool generating() const;
    [[nodiscard]] MaskEditorSession *session() const;
    void onGenerationRunningChanged();
    void startDraft();
    void targetForShape();
    [[nodiscard]] bool draftHasShape() const;
    void predictSelected();
    void reloadFrame();

    MaskEditorHost *_editor;
    MaskCurrentFrameController *_frame;
    const JobState *_generation;
    Tool _tool = Tool::Box;
    std::optional<int> _draftId;
    bool _editing = false;
    int _polygonDraftVertices = 0;
};

} // namespace zorv
