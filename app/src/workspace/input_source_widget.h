#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class CommandService;

// A picked picture that did not pass as a 360 panorama, with its width / height when known.
struct Non360Report {
    QString path;
    std::optional<double> aspectRatio;
};

// One listed input source. The display name follows the language of the moment.
struct InputSourceEntry {
    QString id;           // folder name: "input3", "pano_camera5"; unique in the list
    QString type;         // "Image", "Video" or "360Camera"
    int number = 0;       // the source number, or the camera direction k of a 360 view
    bool is360Camera = false;

    [[nodiscard]] QString name() const;
};

// The open project as the panel and the frame adders (drops, video extraction) read it.
class InputSourceProject
{
public:
    virtual ~InputSourceProject() = default;
    // False until the session holds the panel's project: discovery waits for it (start() is
    // called again then). A project that is there from the start leaves it.
    [[nodiscard]] virtual bool ready() const { return true; }
    [[nodiscard]] virtual QString projectPath() const = 0;
    [[nodiscard]] virtual QString sourceImageFolder() const = 0;  // "input" or "images"
    [[nodiscard]] virtual bool is360Panorama() const = 0;
    [[nodiscard]] virtual bool is360V2Pipeline() const = 0;
    virtual QCoro::Task<> loadDirectoryTree() = 0;
};

// Whether the project's inputs may change now (queued jobs lock them), and the notice saying not.
class InputsLock
{
public:
    virtual ~InputsLock() = default;
    [[nodiscard]] virtual bool inputsLocked() const = 0;
    virtual void showInputsLocked() = 0;
};

// The result the work screen has open: a selected source row is shown only without one.
class OpenResult
{
public:
    virtual ~OpenResult() = default;
    [[nodiscard]] virtual QString selectedPly() const = 0;  // "" when no result is open
    virtual void closeResult() = 0;                         // the project's selectPly with none
};

// What must agree before a source's folder goes, and what goes with it.
class SourceRemoval
{
public:
    virtual ~SourceRemoval() = default;
    // Whether the frames may go; false after it told the user which queued jobs use them.
    virtual QCoro::Task<bool> canRemoveFrames(QQuickItem *context, QStringList files) = 0;
    virtual QCoro::Task<bool> deleteFrameExclusions(QString projectPath, QString imageFolder, QString id) = 0;
};

// The frames of every source as the image controller lists them, for whoever adds a source.
class SourceFrameLists
{
public:
    virtual ~SourceFrameLists() = default;
    [[nodiscard]] virtual QMap<QString, QStringList> imageSources() const = 0;
    virtual QCoro::Task<> loadImagesForSource(QString id, QString projectPath) = 0;
};

// Makes a frame the project's thumbnail (after a source was added).
class SourceThumbnail
{
public:
    virtual ~SourceThumbnail() = default;
    virtual QCoro::Task<bool> saveImageAsThumbnail(QString image) = 0;
};

// What the panel alone does with the image controller's lists: stores and drops a source's list,
// chooses the source the strip shows, and counts the frames a source has in use.
class InputSourceFrames
{
public:
    virtual ~InputSourceFrames() = default;
    virtual void setSourceImages(QString id, QStringList files) = 0;  // stores the list, no reload
    virtual void removeSourceImages(QString id) = 0;
    virtual void selectSource(QString id) = 0;
    virtual void clearSourceSelection() = 0;
    [[nodiscard]] virtual int usedFrameCount(QString id) const = 0;
};

// The check of pictures added to a 360 equirect project.
class PanoramaCheck
{
public:
    virtual ~PanoramaCheck() = default;
    virtual QCoro::Task<QList<Non360Report>> findNon360Images(QStringList paths) = 0;
};

// The panel's questions and notices, and the system's folder browser.
class InputSourceDialogs
{
public:
    virtual ~InputSourceDialogs() = default;
    virtual QCoro::Task<bool> confirmDelete(QQuickItem *context, QString sourceName) = 0;
    virtual QCoro::Task<> showDeleteFailed(QQuickItem *context, QString error) = 0;
    // True only when the user chose to go on; `listText` is the list of the dialog's body.
    virtual QCoro::Task<bool> confirmNon360(QQuickItem *context, QString listText) = 0;
    virtual void openFolder(QString folder) = 0;
};

// The studio's dialogs over the panel's view.
class StudioInputSourceDialogs : public InputSourceDialogs
{
public:
    // The file browser starts through `commands`.
    explicit StudioInputSourceDialogs(CommandService &commands) : _commands(&commands) {}

    QCoro::Task<bool> confirmDelete(QQuickItem *context, QString sourceName) override;
    QCoro::Task<> showDeleteFailed(QQuickItem *context, QString error) override;
    QCoro::Task<bool> confirmNon360(QQuickItem *context, QString listText) override;
    void openFolder(QString folder) override;

private:
    CommandService *_commands;
};

// Picks images for a new source; absolute paths in picker order.
class ImagePicker
{
public:
    virtual ~ImagePicker() = default;
    virtual QCoro::Task<QStringList> pickImages(QQuickItem *context) = 0;
};

// The owner of the video adds ("video", "360_video"): the extraction dialogs' opener.
class VideoSourceAdder
{
public:
    virtual ~VideoSourceAdder() = default;
    virtual void addVideos(QString kind) = 0;
};

// The panel's rows for a view that keeps its delegates: one role, "row", the row's map. A new list
// of rows changes what differs: rows added at the end are inserted, rows that changed in place
// report their change, and only a list whose order of sources changed is reset. A view of the
// rows thus makes a delegate per new source instead of remaking every row whenever a count moves.
class InputSourceRowModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the input sources panel's rows")

public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Each row a map with an "id" unique in the list.
    void setRows(const QVariantList &rows);

private:
    QVariantList _rows;
};

// The input sources section of the project explorer: finds the sources on disk, lists them,
// chooses the source the frame strip shows, adds and removes sources. Lives as long as the panel
// is on the work screen. UI thread only; file work runs on worker threads.
class InputSourceWidget : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the work screen")
    // One map per source: id, name, type, is360Camera, trailing, active, key, canDelete.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged FINAL)
    // The same rows as a model whose changes are row by row.
    Q_PROPERTY(zorv::InputSourceRowModel *rowModel READ rowModel CONSTANT FINAL)
    Q_PROPERTY(int totalImages READ totalImages NOTIFY rowsChanged FINAL)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged FINAL)
    Q_PROPERTY(int lastInputNumber READ lastInputNumber NOTIFY rowsChanged FINAL)
    Q_PROPERTY(int selectedIndex READ selectedIndexOrMinusOne NOTIFY rowsChanged FINAL)
    // "standard", "360_rig" or "360_equirect".
    Q_PROPERTY(QString projectKind READ projectKind NOTIFY rowsChanged FINAL)
    // The add menu's items for the project kind: {value, label, icon}.
    Q_PROPERTY(QVariantList addMenuItems READ addMenuItems NOTIFY rowsChanged FINAL)
    // The view whose window the panel's dialogs open in; null while the panel is off screen.
    Q_PROPERTY(QQuickItem *viewContext READ viewContext WRITE setViewContext NOTIFY viewContextChanged FINAL)

public:
    struct Dependencies {
        // A part left out reads as nothing: without the project no path; without the lock never
        // locked; without the open result none is open; without the removal check the frames
        // may go and no exclusions are touched; without the lists no frames; without the panel's
        // frames every frame counts as used and nothing is stored or shown; without the
        // thumbnail none is made; without the 360 check every picture passes.
        std::shared_ptr<InputSourceProject> project;
        std::shared_ptr<InputsLock> lock;
        std::shared_ptr<OpenResult> result;
        std::shared_ptr<SourceRemoval> removal;
        std::shared_ptr<SourceFrameLists> frameLists;
        std::shared_ptr<InputSourceFrames> frames;
        std::shared_ptr<SourceThumbnail> thumbnail;
        std::shared_ptr<PanoramaCheck> panoramaCheck;
        std::shared_ptr<InputSourceDialogs> dialogs;  // required (the studio's: StudioInputSourceDialogs)
        std::shared_ptr<ImagePicker> picker;          // none: the panel's view picks (imagePickRequested)
    };

    explicit InputSourceWidget(Dependencies dependencies = {}, QObject *parent = nullptr);
    ~InputSourceWidget() override;

    // The video adds go to `adder` (not owned; it clears itself before it goes). None: they do
    // nothing but say so in the log.
    void setVideoAdder(VideoSourceAdder *adder) { _videoAdder = adder; }
    [[nodiscard]] VideoSourceAdder *videoAdder() const { return _videoAdder; }
    // Picks instead of the panel's view from now on.
    void setImagePicker(std::shared_ptr<ImagePicker> picker) { _picker = std::move(picker); }
    // The parts the panel shares with the drops and the video adds.
    [[nodiscard]] InputsLock *lock() const { return _lock.get(); }
    [[nodiscard]] SourceFrameLists *frameLists() const { return _frameLists.get(); }
    [[nodiscard]] const std::shared_ptr<InputSourceProject> &sharedProject() const { return _project; }
    [[nodiscard]] const std::shared_ptr<SourceFrameLists> &sharedFrameLists() const { return _frameLists; }
    [[nodiscard]] const std::shared_ptr<SourceThumbnail> &sharedThumbnail() const { return _thumbnail; }

    // --- called from outside ---
    // The add dispatch: "image"/"360_image" add images, "video" and "360_video" go to the video
    // owner. Refused with the locked notice while inputs are locked; other kinds do nothing.
    QCoro::Task<> addInput(QString kind);
    Q_INVOKABLE void add(const QString &kind);
    // A source another part already wrote to disk: listed, made the last number, selected.
    Q_INVOKABLE void addNewSource(const QString &id, int number, const QString &type);
    // Empties the list and finds the sources again; the selected index stays.
    QCoro::Task<> refreshSources();
    Q_INVOKABLE void refresh();
    // The image controller's lists, the open result or the project's kind changed. Many calls in
    // a row end in one update on the next turn of the event loop.
    Q_INVOKABLE void notifyImagesChanged();
    // Discovery when the panel first shows; nothing when a discovery already ran, or while the
    // project is not ready (the owner calls it again when it is).
    Q_INVOKABLE void start();

    // --- the rows ---
    Q_INVOKABLE void selectWithDetail(int index);
    Q_INVOKABLE void showInputDetail(int index);
    Q_INVOKABLE void selectSource(int index);
    QCoro::Task<> removeInputSource(int index);
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void openInFolder(int index);
    // False (after showing the locked notice) while inputs are locked; the view then shows no menu.
    Q_INVOKABLE bool mayOpenAddMenu();

    // --- the image add flow's parts ---
    QCoro::Task<> createInputSourceWithImages();
    QCoro::Task<bool> confirmNon360Images(QStringList paths);
    // The dialog's list: at most five lines "• name  (1.50:1)", then "\n… +k".
    [[nodiscard]] static QString non360ListText(const QList<Non360Report> &reports);

    // The picker of the panel's view answers here (`files` are local file URLs or paths).
    Q_INVOKABLE void answerImagePick(int requestId, const QVariantList &files);

    // --- state ---
    [[nodiscard]] const QList<InputSourceEntry> &sources() const { return _sources; }
    [[nodiscard]] std::optional<int> selectedIndex() const { return _selectedIndex; }
    [[nodiscard]] int selectedIndexOrMinusOne() const { return _selectedIndex.value_or(-1); }
    [[nodiscard]] int lastInputNumber() const { return _lastInputNumber; }
    [[nodiscard]] bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] InputSourceRowModel *rowModel() { return &_rowModel; }
    [[nodiscard]] int totalImages() const;
    [[nodiscard]] QString projectKind() const;
    [[nodiscard]] QVariantList addMenuItems() const;
    [[nodiscard]] QQuickItem *viewContext() const { return _viewContext; }
    void setViewContext(QQuickItem *context);
    [[nodiscard]] QString sourceRoot() const;
    // "<used>/<total>", or the total alone when every frame is used.
    [[nodiscard]] QString countText(const QString &id) const;

signals:
    void rowsChanged();
    void expandedChanged();
    void viewContextChanged();
    // The panel's view opens its picker and answers with answerImagePick.
    void imagePickRequested(int requestId);
    // Discovery, a refresh, an add or a removal has finished (for views and tests).
    void sourcesSettled();

private:
    QCoro::Task<> discover();
    void updateRows();
    // Rows and the shown detail again, in the language just switched to.
    void retranslate();
    [[nodiscard]] QVariantList buildRows() const;
    [[nodiscard]] int countImages() const;
    QCoro::Task<QStringList> pickImages();
    [[nodiscard]] bool onScreen() const;
    [[nodiscard]] int indexOf(const QString &id) const;
    [[nodiscard]] QString projectPath() const;
    [[nodiscard]] bool locked() const;
    void showLocked();
    [[nodiscard]] int usedCount(const QString &id) const;
    [[nodiscard]] int totalCount(const QString &id) const;

    [[nodiscard]] QMap<QString, QStringList> imageLists() const;
    [[nodiscard]] QString imageFolder() const;

    std::shared_ptr<InputSourceProject> _project;
    std::shared_ptr<InputsLock> _lock;
    std::shared_ptr<OpenResult> _result;
    std::shared_ptr<SourceRemoval> _removal;
    std::shared_ptr<SourceFrameLists> _frameLists;
    std::shared_ptr<InputSourceFrames> _frames;
    std::shared_ptr<SourceThumbnail> _thumbnail;
    std::shared_ptr<PanoramaCheck> _panoramaCheck;
    std::shared_ptr<InputSourceDialogs> _dialogs;
    std::shared_ptr<ImagePicker> _picker;
    VideoSourceAdder *_videoAdder = nullptr;
    QList<InputSourceEntry> _sources;
    int _lastInputNumber = 0;
    std::optional<int> _selectedIndex;
    bool _expanded = true;
    QPointer<QQuickItem> _viewContext;
    int _nextPickId = 1;
    QVariantList _rows;
    InputSourceRowModel _rowModel;
    int _totalImages = 0;
    bool _rowsBuilt = false;
    bool _refreshQueued = false;
    bool _started = false;
    QString _shownKind;
    int _shownLast = 0;
    std::optional<int> _shownSelection;
    QMap<int, std::function<void(QStringList)>> _pendingPicks;
};

} // namespace zorv
