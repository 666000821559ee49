#pragma once

#include "analytics/analytics.h"
#include "core/job_state.h"
#include "inputs/blur_detection.h"
#include "inputs/exiftool_service.h"
#include "inputs/frame_project.h"
#include "core/json.h"

#include <QAbstractListModel>
#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QQuickItem;

namespace zorv {

class ChoiceDialogService;
class ThumbnailController;
class VideoController;

class ImageController;

// The questions and the notice of frame deletion, shown over `context` (null: the main window).
class FrameDeletionDialogs
{
public:
    virtual ~FrameDeletionDialogs() = default;
    // The delete confirmation of `count` frames; false when dismissed.
    virtual QCoro::Task<bool> confirmDelete(QQuickItem *context, int count) = 0;
    // The choice between deleting and excluding frames used by kept alignments: "delete",
    // "exclude" or "" (cancelled).
    virtual QCoro::Task<QString> askUsedFrames(QQuickItem *context, QList<int> alignments) = 0;
    virtual void showDeleteError(QQuickItem *context, QString error) = 0;
};

// The studio's dialogs; the used-frames question needs the choice dialogs (none: answered "").
class StudioFrameDeletionDialogs : public FrameDeletionDialogs
{
public:
    explicit StudioFrameDeletionDialogs(ChoiceDialogService *dialogs);
    QCoro::Task<bool> confirmDelete(QQuickItem *context, int count) override;
    QCoro::Task<QString> askUsedFrames(QQuickItem *context, QList<int> alignments) override;
    void showDeleteError(QQuickItem *context, QString error) override;

private:
    QPointer<ChoiceDialogService> _dialogs;
};

// A picture the 360 check did not accept: the path as given and its width / height when known.
struct Non360Image {
    QString path;
    std::optional<double> aspectRatio;
    [[nodiscard]] QVariantMap toVariantMap() const;
};

// One frame of the visible list as the strip draws it.
struct FrameRow {
    QString path;
    bool excluded = false;
};

// The visible frame list for QML: one row per frame, built lazily by the views. Flags are read
// from the controller, so a selection change only signals the rows it touched.
class FrameListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")

public:
    enum Role { PathRole = Qt::UserRole + 1, NumberRole, SelectedRole, PreviewedRole, ExcludedRole, BlurryRole,
                UrlRole };

    explicit FrameListModel(ImageController *owner);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<FrameRow> rows);
    [[nodiscard]] const std::vector<FrameRow> &rows() const { return _rows; }
    void setPath(int row, const QString &path);
    void setExcluded(const std::vector<bool> &excluded);
    // Signals the selection, preview and blur flags of the given rows (all rows when empty).
    void touch(const QList<int> &rows, const QList<int> &roles);

private:
    ImageController *_owner;
    std::vector<FrameRow> _rows;
};

// The project's input frames: every source's frame list, the list on show, the previewed frame,
// the selection, and the frame actions (thumbnail, 360 check, exclude, restore, delete).
//
// A source is a folder of frames below "<P>/colmap/<image folder>": "default" for loose images,
// "input1", "input2", … and "pano_camera0" … "pano_camera7". A frame index is a position in the
// visible frame list; every operation given an index outside it does nothing.
//
// Registered by the work screen and kept for the application's lifetime. UI thread only; file
// listing and image decoding run on worker threads.
class ImageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the work screen")
    Q_PROPERTY(QVariantMap sources READ sourcesVariant NOTIFY sourcesChanged FINAL)
    Q_PROPERTY(QStringList sourceIds READ sourceIds NOTIFY sourcesChanged FINAL)
    Q_PROPERTY(QString selectedSource READ selectedSource NOTIFY selectedSourceChanged FINAL)
    Q_PROPERTY(QStringList visibleFrames READ visibleFrames NOTIFY visibleFramesChanged FINAL)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY visibleFramesChanged FINAL)
    Q_PROPERTY(FrameListModel *frameModel READ frameModel CONSTANT FINAL)
    Q_PROPERTY(QList<int> selection READ selectionList NOTIFY selectionChanged FINAL)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged FINAL)
    Q_PROPERTY(int previewIndex READ previewIndex NOTIFY previewIndexChanged FINAL)
    Q_PROPERTY(bool multiSelectMode READ multiSelectMode NOTIFY multiSelectModeChanged FINAL)
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY allSelectedChanged FINAL)
    Q_PROPERTY(QString shownImage READ shownImage NOTIFY shownImageChanged FINAL)
    Q_PROPERTY(QVariantMap imageMetadata READ imageMetadata NOTIFY imageMetadataChanged FINAL)
    Q_PROPERTY(QSize firstImageSize READ firstImageSize NOTIFY firstImageSizeChanged FINAL)
    // Derived values the strip enables its actions by; they change with the state above.
    Q_PROPERTY(bool hasSelectedImages READ hasSelectedImages NOTIFY actionStateChanged FINAL)
    Q_PROPERTY(bool selectionIsAllExcluded READ selectionIsAllExcluded NOTIFY actionStateChanged FINAL)
    Q_PROPERTY(int excludedFrameCount READ excludedFrameCount NOTIFY actionStateChanged FINAL)
    Q_PROPERTY(bool inputsLocked READ inputsLocked NOTIFY inputsLockedChanged FINAL)
    // Blur results as far as they are kept here: which sources carry them and which frames they
    // marked.
    Q_PROPERTY(bool hasBlurResult READ hasBlurResult NOTIFY blurResultChanged FINAL)
    Q_PROPERTY(QList<int> blurryFrameIndices READ blurryFrameIndices NOTIFY blurResultChanged FINAL)
    Q_PROPERTY(int blurryUsedCount READ blurryUsedCount NOTIFY blurResultChanged FINAL)
    // The scoring run: running, the share of frames scored, one finished(JobOutcome) per run.
    Q_PROPERTY(zorv::JobState *blurJob READ blurJob CONSTANT FINAL)
    // Frames of the run scored so far, for the "N of M" text the fraction cannot give exactly.
    Q_PROPERTY(int blurProgress READ blurProgress NOTIFY blurProgressChanged FINAL)
    // "low", "normal" or "high".
    Q_PROPERTY(QString blurSensitivity READ blurSensitivityName NOTIFY blurSensitivityChanged FINAL)

public:
    struct Dependencies {
        std::shared_ptr<FrameProject> project;        // none: no project is open
        std::shared_ptr<FrameAlignments> alignments;  // none: no frame counts as used by a kept alignment
        std::shared_ptr<MediaTags> tags = ExiftoolMediaTags::make();
        QPointer<VideoController> videos;             // its selection is cleared when a frame shows
        QPointer<ThumbnailController> thumbnails;     // reads the thumbnail again after one is saved
        // The deletion questions; none: the studio's dialogs without the used-frames question
        // (frames used by kept alignments then stay).
        std::shared_ptr<FrameDeletionDialogs> deletionDialogs;
        Analytics analytics;
    };

    ImageController();
    explicit ImageController(Dependencies dependencies, QObject *parent = nullptr);
    ~ImageController() override;


    void setAnalytics(Analytics analytics) { _analytics = std::move(analytics); }

    // --- state ---------------------------------------------------------------------------------
    [[nodiscard]] const QMap<QString, QStringList> &sourceMap() const { return _sources; }
    [[nodiscard]] QVariantMap sourcesVariant() const;
    // Source ids in display order: "default", then "input<N>" by N, then the other names.
    [[nodiscard]] QStringList sourceIds() const;
    [[nodiscard]] QString selectedSource() const { return _selectedSource.value_or(QString()); }
    [[nodiscard]] bool hasSelectedSource() const { return _selectedSource.has_value(); }
    [[nodiscard]] const QStringList &visibleFrames() const { return _visible; }
    [[nodiscard]] int frameCount() const { return int(_visible.size()); }
    [[nodiscard]] FrameListModel *frameModel() const { return _model; }
    [[nodiscard]] const QSet<int> &selection() const { return _selection; }
    [[nodiscard]] QList<int> selectionList() const;  // ascending
    [[nodiscard]] int selectedCount() const { return int(_selection.size()); }
    [[nodiscard]] bool isSelected(int index) const { return _selection.contains(index); }
    [[nodiscard]] int previewIndex() const { return _preview.value_or(-1); }  // -1: none
    [[nodiscard]] bool multiSelectMode() const { return _multiSelect; }
    [[nodiscard]] bool allSelected() const { return _allSelected; }
    [[nodiscard]] QString shownImage() const { return _shownImage.value_or(QString()); }
    [[nodiscard]] QVariantMap imageMetadata() const { return _imageMetadata; }
    [[nodiscard]] QSize firstImageSize() const { return _firstImageSize; }
    [[nodiscard]] std::optional<int> anchor() const { return _anchor; }

    [[nodiscard]] bool hasSelectedImages() const;
    // The frames an action applies to: the selection, plus the previewed frame outside
    // multi-select mode; ascending.
    [[nodiscard]] QList<int> selectedFrameIndices() const;
    [[nodiscard]] bool selectionIsAllExcluded() const;
    [[nodiscard]] int excludedFrameCount() const;
    [[nodiscard]] bool inputsLocked() const;
    [[nodiscard]] QString projectPath() const;
    [[nodiscard]] QString sourceImageFolder() const;
    // The open project's in-use check before frames go; true without a project.
    QCoro::Task<bool> canRemoveFrames(QQuickItem *context, QStringList files);

    // --- sources -------------------------------------------------------------------------------
    // Clears the sources and loads every source of "<P>/colmap/<image folder>": its loose images as
    // "default" (selected when nothing is), every "input…" and "pano_camera…" sub-folder.
    QCoro::Task<> loadExistingImages(QString projectPath);
    // (Re)loads one source; a missing folder changes nothing. The listing runs on a worker.
    QCoro::Task<> loadImagesForSource(QString source, QString projectPath);
    Q_INVOKABLE void reloadSource(const QString &source);
    // Takes sources already listed elsewhere (the project opening reads them on a worker).
    void setSources(QMap<QString, QStringList> sources);
    Q_INVOKABLE void selectSource(const QString &source);
    Q_INVOKABLE void clearSourceSelection();
    // Back to the state of a new controller (a project closes or another opens).
    Q_INVOKABLE void reset();
    // The first frame of the first source with frames, in source order; "" when none.
    [[nodiscard]] Q_INVOKABLE QString getFirstImageFromAllSources() const;
    [[nodiscard]] Q_INVOKABLE bool hasThumbnail() const;
    // Asks the open project to read its file tree again (not awaited).
    Q_INVOKABLE void reloadDirectoryTree();

    // --- selection -----------------------------------------------------------------------------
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

    [[nodiscard]] Q_INVOKABLE bool isExcludedFile(const QString &file) const;
    [[nodiscard]] Q_INVOKABLE bool isExcludedFrame(int index) const;
    [[nodiscard]] Q_INVOKABLE int usedFrameCount(const QString &source) const;

    // --- blur results --------------------------------------------------------------------------
    // The last score of a file and the stamp ("<mtime ms>:<size>") of the file it came from.
    struct BlurScore {
        std::optional<double> score;
        QString stamp;
    };
    // Scores the selected source's frames four at a time on worker threads, marks the blurry ones
    // and selects them. Does nothing while a run is under way or without frames on show.
    QCoro::Task<> detectBlurryFrames();
    Q_INVOKABLE QCoro::QmlTask detectBlurryFramesQml();
    // Asks the run to stop once its current batch is scored; always true.
    Q_INVOKABLE bool cancelBlurDetection();
    // Stores the sensitivity and, when the selected source is scored, marks and selects again from
    // the kept scores.
    void setBlurSensitivity(BlurSensitivity sensitivity);
    // The same by name; an unknown name changes nothing.
    Q_INVOKABLE void setBlurSensitivity(const QString &name);
    [[nodiscard]] BlurSensitivity blurSensitivity() const { return _sensitivity; }
    [[nodiscard]] QString blurSensitivityName() const { return zorv::blurSensitivityName(_sensitivity); }
    [[nodiscard]] JobState *blurJob() const { return _blurJob; }
    [[nodiscard]] int blurProgress() const { return _blurProgress; }
    [[nodiscard]] const QHash<QString, BlurScore> &blurScoreCache() const { return _blurScores; }
    // Scores one file on a worker thread; replaceable for tests. Must be safe to call from any
    // thread.
    std::function<std::optional<double>(const QString &file)> blurScorer = &BlurDetectionService::scoreFileNow;
    // The stamp the score cache checks a file against; "" when the file cannot be read.
    [[nodiscard]] static QString blurStamp(const QString &file);

    [[nodiscard]] bool hasBlurResult() const;
    [[nodiscard]] Q_INVOKABLE bool isBlurryFrame(int index) const;
    [[nodiscard]] QList<int> blurryFrameIndices() const;
    [[nodiscard]] int blurryUsedCount() const;
    // Records a finished detection of `source`: it joins the scored sources, and `blurryPaths`
    // replace that source's blurry frames.
    void setBlurResult(const QString &source, const QSet<QString> &blurryPaths);
    // Forgets the selected source's blur result (the scores stay with whoever keeps them).
    Q_INVOKABLE void clearBlurResult();
    // The next blurry index after the preview (wrapping), or the previous one; -1 without any.
    [[nodiscard]] Q_INVOKABLE int adjacentBlurryFrame(bool forward) const;

    // --- thumbnails ----------------------------------------------------------------------------
    QCoro::Task<bool> saveImageAsThumbnail(QString imageFile);
    QCoro::Task<bool> saveSelectedImageAsThumbnail();
    Q_INVOKABLE QCoro::QmlTask saveSelectedImageAsThumbnailQml();

    // --- 360 check -----------------------------------------------------------------------------
    // The pictures among `paths` that do not look like 360 panoramas, in the order given.
    QCoro::Task<QList<Non360Image>> findNon360Images(QStringList paths);
    Q_INVOKABLE QCoro::QmlTask findNon360ImagesQml(const QStringList &paths);
    // The look-ups of the metadata readers (the image information panel uses them too).
    [[nodiscard]] static QString findMetadataValue(const Json &tags, const QStringList &keys,
                                                   const QString &fallbackKey = QStringLiteral("no_info"));
    [[nodiscard]] static std::optional<QString> findTagBySuffix(const Json &tags, const QString &suffix);
    [[nodiscard]] static std::optional<double> findNumericValue(const Json &tags, const QStringList &keys);

    // --- metadata texts of the information panel ---------------------------------------------------
    // Each takes the tags of one image as exiftool prints them ("-json") and answers display text;
    // the translation of "no_info" when none of its keys is present. Never fails on odd values.
    [[nodiscard]] static QString getFileName(const Json &tags);
    [[nodiscard]] static QString getFileSize(const Json &tags);
    [[nodiscard]] static QString getResolution(const Json &tags);
    [[nodiscard]] static QString getDateTime(const Json &tags);
    [[nodiscard]] static QString getCameraMake(const Json &tags);
    [[nodiscard]] static QString getCameraModel(const Json &tags);
    [[nodiscard]] static QString getLensModel(const Json &tags);
    [[nodiscard]] static QString getExposureTime(const Json &tags);
    [[nodiscard]] static QString getFNumber(const Json &tags);          // "f/1.8"
    [[nodiscard]] static QString getISO(const Json &tags);              // "ISO 100"
    [[nodiscard]] static QString getFocalLength(const Json &tags);      // "4.2mm"
    [[nodiscard]] static QString getWhiteBalance(const Json &tags);
    [[nodiscard]] static QString getOrientation(const Json &tags);      // 1..8 as translated names
    [[nodiscard]] static QString getLightValue(const Json &tags);
    [[nodiscard]] static QString getGPSPosition(const Json &tags);

    // --- exclusion and deletion ----------------------------------------------------------------
    QCoro::Task<> toggleExcludeSelected();
    QCoro::Task<> restoreAllFrames();
    QCoro::Task<> excludeBlurryFrames();
    QCoro::Task<> deleteSelectedFrames(QQuickItem *context);
    Q_INVOKABLE QCoro::QmlTask toggleExcludeSelectedQml();
    Q_INVOKABLE QCoro::QmlTask restoreAllFramesQml();
    Q_INVOKABLE QCoro::QmlTask excludeBlurryFramesQml();
    Q_INVOKABLE QCoro::QmlTask deleteSelectedFramesQml(QQuickItem *context);

    // Tells QML that the lock may have changed (the shell calls it when the queue changes).
    void notifyInputsLockedChanged() { emit inputsLockedChanged(); emit actionStateChanged(); }

signals:
    void sourcesChanged();
    void selectedSourceChanged();
    void visibleFramesChanged();
    void selectionChanged();
    void previewIndexChanged();
    void multiSelectModeChanged();
    void allSelectedChanged();
    void shownImageChanged();
    void imageMetadataChanged();
    void firstImageSizeChanged();
    void actionStateChanged();
    void inputsLockedChanged();
    void blurResultChanged();
    void blurProgressChanged();
    void blurSensitivityChanged();
    // A source finished loading (also when its folder was missing).
    void sourceLoaded(const QString &source);

private:
    friend class FrameListModel;

    void setVisible(QStringList frames);
    void setSelection(QSet<int> selection);
    void setPreview(std::optional<int> index);
    void setMultiSelect(bool on);
    void setAllSelected(bool on);
    void setShownImage(std::optional<QString> file);
    void setImageMetadata(QVariantMap metadata);
    void showFrame(int index);
    void setAnchor(std::optional<int> anchor);
    void toggleFrame(int index);
    void selectFrameRange(int index, bool keepBase);
    [[nodiscard]] bool inRange(int index) const { return index >= 0 && index < _visible.size(); }
    QCoro::Task<> readShownMetadata();
    void refreshExcludedFlags();
    void clearVideo();
    void forgetBlurResult(const QString &source);
    int pickBlurryFrames(const QStringList &files);
    void selectBlurryFrames();
    void setBlurProgress(int progress);

    QCoro::Task<> excludeFrames(QList<int> indices);
    QCoro::Task<> restoreFrames(QList<int> indices);
    QCoro::Task<bool> markFrames(QList<int> indices, bool exclude);
    QCoro::Task<int> moveFrames(QList<int> indices, bool exclude);
    QCoro::Task<QList<int>> alignmentsUsingSelection();
    [[nodiscard]] QStringList framesOfAction(bool withShownImage) const;
    QCoro::Task<bool> writeThumbnail(QString projectPath, QString imageFile);

    std::shared_ptr<FrameProject> _project;
    std::shared_ptr<FrameAlignments> _alignments;
    std::shared_ptr<MediaTags> _tags;
    QPointer<VideoController> _videos;
    QPointer<ThumbnailController> _thumbnails;
    std::shared_ptr<FrameDeletionDialogs> _deletionDialogs;
    Analytics _analytics;
    JobState *_blurJob;
    FrameListModel *_model;

    QMap<QString, QStringList> _sources;
    std::optional<QString> _selectedSource;
    QStringList _visible;
    QSet<int> _selection;
    std::optional<int> _preview;
    bool _multiSelect = false;
    bool _allSelected = false;
    std::optional<QString> _shownImage;
    QVariantMap _imageMetadata;
    QSize _firstImageSize;
    std::optional<int> _anchor;
    QSet<int> _anchorBase;

    QSet<QString> _scoredSources;
    QSet<QString> _blurryPaths;
    QHash<QString, BlurScore> _blurScores;
    BlurSensitivity _sensitivity = BlurSensitivity::Normal;
    int _blurProgress = 0;
    bool _cancelBlur = false;

    quint64 _loadGeneration = 0;  // bumped by reset; a listing that finishes after it is dropped
    bool _readingMetadata = false; // one exiftool read at a time; it reads the latest shown file
};

} // namespace zorv
