#pragma once

#include "inputs/image_orientation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zorv {

class MaskEditorHost;

// The mask editor's current frame as the canvas draws it: the image read from disk and sent to
// the segmentation server, the stored (working) mask of the frame, and the object previews the
// server predicted for the frame's marks, in the order they came. A frame load or a prediction
// that the editor moved away from meanwhile is dropped. UI thread only.
class MaskCurrentFrameController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")

    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool imageReadable READ imageReadable NOTIFY frameChanged FINAL)
    Q_PROPERTY(int orientation READ orientation NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool frameReady READ frameReady NOTIFY frameChanged FINAL)
    Q_PROPERTY(int loadCounter READ loadCounter NOTIFY frameChanged FINAL)
    // [{id, color, source}] with a data URL of the preview PNG, in the previews' order.
    Q_PROPERTY(QVariantList overlays READ overlays NOTIFY frameChanged FINAL)
    Q_PROPERTY(QString workingMaskSource READ workingMaskSource NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool hasWorkingMask READ hasWorkingMask NOTIFY frameChanged FINAL)
    Q_PROPERTY(bool showWorkingMask READ showWorkingMask WRITE setShowWorkingMask NOTIFY frameChanged FINAL)
    // What the canvas draws: [{bytes, color}] previews and the stored mask.
    Q_PROPERTY(QVariantList canvasOverlays READ canvasOverlays NOTIFY frameChanged FINAL)
    Q_PROPERTY(QByteArray workingMaskBytes READ workingMaskBytes NOTIFY frameChanged FINAL)

public:
    // `editor` gives the session, the server connection and the status line; it must outlive the
    // controller.
    explicit MaskCurrentFrameController(MaskEditorHost *editor, QObject *parent = nullptr);
    ~MaskCurrentFrameController() override;

    [[nodiscard]] QSize imageSize() const { return _imageSize.value_or(QSize()); }
    [[nodiscard]] bool imageReadable() const { return _imageSize.has_value(); }
    [[nodiscard]] int orientation() const { return _orientation.orientation(); }
    [[nodiscard]] bool frameReady() const { return _frameReady; }
    [[nodiscard]] int loadCounter() const { return _loadCounter; }
    [[nodiscard]] QVariantList overlays() const;
    [[nodiscard]] const QHash<int, QByteArray> &previews() const { return _previews; }
    [[nodiscard]] QString workingMaskSource() const;
    [[nodiscard]] bool hasWorkingMask() const { return _workingMask.has_value(); }
    [[nodiscard]] bool showWorkingMask() const { return _showWorkingMask; }
    void setShowWorkingMask(bool show);
    [[nodiscard]] QVariantList canvasOverlays() const;
    [[nodiscard]] QByteArray workingMaskBytes() const { return _workingMask.value_or(QByteArray()); }

    // Reads the current frame, sends it to the server and predicts every object marked on it.
    QCoro::Task<void> loadFrame();
    // Predicts one object's mask on the current frame; a result for a frame load other than
    // `load` (default: the current one) is dropped.
    QCoro::Task<void> predict(int objectId, std::optional<int> load = std::nullopt);
    // The previews of objects that are gone (an undo removed them).
    void dropPreviewsOfRemovedObjects();
    // No preview any more (the frame's marks were cleared).
    void clearPreviews();

signals:
    void frameChanged();

private:
    [[nodiscard]] QString previewDir();

    MaskEditorHost *_editor;
    std::optional<QSize> _imageSize;
    ImageOrientation _orientation;
    bool _frameReady = false;
    int _loadCounter = 0;
    QHash<int, QByteArray> _previews;
    QList<int> _previewOrder;  // the previews' insertion order
    std::optional<QByteArray> _workingMask;
    bool _showWorkingMask = true;
    QString _previewDir;
};

} // namespace zorv
