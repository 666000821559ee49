#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

class ImageSourceLists;
class ShownImage;
class VideoController;

// The strip's selection: the selected frames, the previewed frame (shown in the viewer),
// multi-select mode and the anchor of shift-ranges. Indices are positions in the visible frame
// list; every operation given an index outside it does nothing. UI thread only.
class StripSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")
    Q_PROPERTY(QList<int> indices READ selectionList NOTIFY selectionChanged FINAL)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged FINAL)
    Q_PROPERTY(int previewIndex READ previewIndex NOTIFY previewIndexChanged FINAL)
    Q_PROPERTY(bool multiSelectMode READ multiSelectMode NOTIFY multiSelectModeChanged FINAL)
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY allSelectedChanged FINAL)
    // Whether a frame action has something to act on; changes with the state above.
    Q_PROPERTY(bool hasSelectedImages READ hasSelectedImages NOTIFY actionStateChanged FINAL)

public:
    // `videos`: its selection is cleared when a frame is clicked (none: nothing to clear).
    StripSelection(ImageSourceLists *lists, ShownImage *shown, QPointer<VideoController> videos,
                   QObject *parent = nullptr);

    [[nodiscard]] const QSet<int> &selection() const { return _selection; }
    [[nodiscard]] QList<int> selectionList() const;  // ascending
    [[nodiscard]] int selectedCount() const { return int(_selection.size()); }
    [[nodiscard]] bool isSelected(int index) const { return _selection.contains(index); }
    [[nodiscard]] int previewIndex() const { return _preview.value_or(-1); }  // -1: none
    [[nodiscard]] bool multiSelectMode() const { return _multiSelect; }
    [[nodiscard]] bool allSelected() const { return _allSelected; }
    [[nodiscard]] std::optional<int> anchor() const { return _anchor; }
    [[nodiscard]] bool hasSelectedImages() const;
    // The frames an action applies to: the selection, plus the previewed frame outside
    // multi-select mode; ascending.
    [[nodiscard]] QList<int> selectedFrameIndices() const;
    // Their files; with `withShownImage`, outside multi-select mode, the shown file too.
    [[nodiscard]] QStringList framesOfAction(bool withShownImage) const;

    Q_INVOKABLE void selectFrameOnly(int index);
    Q_INVOKABLE void moveFramePreview(int index);
    Q_INVOKABLE void extendFrameSelection(int index);
    Q_INVOKABLE void clickFrame(int index, bool shift, bool control);
    Q_INVOKABLE void checkFrame(int index);
    Q_INVOKABLE void toggleFramePreview();
    Q_INVOKABLE void exitMultiSelectMode();
    Q_INVOKABLE void enterMultiSelectMode();
    Q_INVOKABLE void toggleSelectAll();
    // Shows a file that is not a frame of the strip (a result file): clears the selection,
    // preview and multi-select mode.
    Q_INVOKABLE void selectImage(const QString &file);
    // Nothing selected, previewed or shown, multi-select mode off.
    void clear();
    // Selects `indices` in multi-select mode and shows the first (the blurry frames of a run).
    void selectMarked(const QList<int> &indices);

signals:
    void selectionChanged();
    void previewIndexChanged();
    void multiSelectModeChanged();
    void allSelectedChanged();
    void actionStateChanged();

private:
    void setSelection(QSet<int> selection);
    void setPreview(std::optional<int> index);
    void setMultiSelect(bool on);
    void setAllSelected(bool on);
    void showFrame(int index);
    void setAnchor(std::optional<int> anchor);
    void toggleFrame(int index);
    void selectFrameRange(int index, bool keepBase);
    void clearVideo();
    // Indices past the end of a shortened list name no frame; the anchor may stay (it then counts
    // as none).
    void dropIndicesPastEnd();
    [[nodiscard]] bool inRange(int index) const;

    ImageSourceLists *_lists;
    ShownImage *_shown;
    QPointer<VideoController> _videos;
    QSet<int> _selection;
    std::optional<int> _preview;
    bool _multiSelect = false;
    bool _allSelected = false;
    std::optional<int> _anchor;
    QSet<int> _anchorBase;
};

} // namespace zorv
