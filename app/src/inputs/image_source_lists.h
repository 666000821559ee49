#pragma once

#include "inputs/frame_list_model.h"
#include "inputs/frame_project.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QQmlEngine>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace zorv {

// Every source's frame list, the source on show and its visible frames with their excluded
// flags.
//
// A source is a folder of frames below "<P>/colmap/<image folder>": "default" for loose images,
// "input1", "input2", … and "pano_camera0" … "pano_camera7". A frame index is a position in the
// visible frame list. UI thread only; file listing and image decoding run on worker threads.
class ImageSourceLists : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")
    Q_PROPERTY(QVariantMap sources READ sourcesVariant NOTIFY sourcesChanged FINAL)
    Q_PROPERTY(QStringList sourceIds READ sourceIds NOTIFY sourcesChanged FINAL)
    Q_PROPERTY(QString selectedSource READ selectedSource NOTIFY selectedSourceChanged FINAL)
    Q_PROPERTY(QStringList visibleFrames READ visibleFrames NOTIFY visibleFramesChanged FINAL)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY visibleFramesChanged FINAL)
    Q_PROPERTY(zorv::FrameListModel *frameModel READ frameModel CONSTANT FINAL)
    Q_PROPERTY(QSize firstImageSize READ firstImageSize NOTIFY firstImageSizeChanged FINAL)

public:
    // None: no project is open.
    explicit ImageSourceLists(std::shared_ptr<FrameProject> project, QObject *parent = nullptr);

    [[nodiscard]] const QMap<QString, QStringList> &sourceMap() const { return _sources; }
    [[nodiscard]] QVariantMap sourcesVariant() const;
    // Source ids in display order: "default", then "input<N>" by N, then the other names.
    [[nodiscard]] QStringList sourceIds() const;
    [[nodiscard]] QString selectedSource() const { return _selectedSource.value_or(QString()); }
    [[nodiscard]] bool hasSelectedSource() const { return _selectedSource.has_value(); }
    [[nodiscard]] const QStringList &visibleFrames() const { return _visible; }
    [[nodiscard]] int frameCount() const { return int(_visible.size()); }
    [[nodiscard]] bool inRange(int index) const { return index >= 0 && index < _visible.size(); }
    [[nodiscard]] FrameListModel *frameModel() const { return _model; }
    [[nodiscard]] QSize firstImageSize() const { return _firstImageSize; }
    // The first frame of the first source with frames, in source order; "" when none.
    [[nodiscard]] Q_INVOKABLE QString getFirstImageFromAllSources() const;
    // The flag the strip shows when it is current, else the exclusion list's answer.
    [[nodiscard]] Q_INVOKABLE bool isExcludedFrame(int index) const;

    // Lists every source of "<P>/colmap/<image folder>" on a worker and forgets excluded names whose
    // files are gone; false when a reset overtook it (nothing changed then).
    QCoro::Task<bool> listAllSources(QString projectPath);
    // (Re)loads one source; a missing folder changes nothing. The listing runs on a worker.
    QCoro::Task<> loadImagesForSource(QString source, QString projectPath);
    Q_INVOKABLE void reloadSource(const QString &source);
    // Takes sources already listed elsewhere (the project opening reads them on a worker).
    void setSources(QMap<QString, QStringList> sources);
    // Shows `source` (none: nothing) and its frames.
    void showSource(std::optional<QString> source);
    // Back to no sources; listings under way are dropped when they finish.
    void reset();
    // Asks the open project to read its file tree again (not awaited).
    Q_INVOKABLE void reloadDirectoryTree();

    // --- changes the frame actions make ------------------------------------------------------------
    // The visible list and its rows, with the flags read again.
    void setVisible(QStringList frames);
    // A frame moved to `moved` (excluded or restored): the visible row `at` and the shown source's
    // list follow it.
    void renameFrame(const QString &source, int at, const QString &old, const QString &moved);
    // Deleted frames leave the shown source's list (the visible list is set by the caller).
    void dropFromShownSource(const QStringList &files);
    // The excluded flags of the visible rows read again.
    void refreshExcludedFlags();
    // The lists changed in place (moves, marks): tells the views.
    void notifyChanged(bool visibleFramesToo = false);

    [[nodiscard]] QString projectPath() const;
    [[nodiscard]] QString sourceImageFolder() const;

signals:
    void sourcesChanged();
    void selectedSourceChanged();
    void visibleFramesChanged();
    void firstImageSizeChanged();
    void excludedFlagsChanged();
    // A source finished loading (also when its folder was missing).
    void sourceLoaded(const QString &source);
    // `source` is about to be listed again: its old frames are still in the lists.
    void sourceReloading(const QString &source);
    // `source` was given a list other than the one it had.
    void sourceReplaced(const QString &source);

private:
    std::shared_ptr<FrameProject> _project;
    FrameListModel *_model;
    QMap<QString, QStringList> _sources;
    std::optional<QString> _selectedSource;
    QStringList _visible;
    QSize _firstImageSize;
    quint64 _loadGeneration = 0;  // bumped by reset; a listing that finishes after it is dropped
};

} // namespace zorv
