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
#include <optional>

namespace zorv {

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

// What the panel needs from the open project, the image controller and the dialogs. The work
// screen fills them (standardHooks); tests give fakes. Every hook is optional: a missing one is
// read as "nothing" (empty, false, none).
struct InputSourceHooks {
    // --- the open project ---
    // False until the session holds the panel's project: discovery waits for it (start() is
    // called again then). Empty: always ready.
    std::function<bool()> projectReady;
    std::function<QString()> projectPath;
    std::function<QString()> sourceImageFolder;  // "input" or "images"
    std::function<bool()> is360Panorama;
    std::function<bool()> is360V2Pipeline;
    std::function<bool()> inputsLocked;
    std::function<void()> showInputsLocked;
    std::function<QString()> selectedPly;  // "" when no result is open
    std::function<void()> closeResult;     // the project's selectPly with none
    std::function<QCoro::Task<>()> loadDirectoryTree;
    // Whether the frames may go; false after it told the user which queued jobs use them.
    std::function<QCoro::Task<bool>(QQuickItem *context, QStringList files)> canRemoveFrames;
    std::function<QCoro::Task<bool>(QString projectPath, QString imageFolder, QString id)> deleteFrameExclusions;

    // --- the image controller ---
    std::function<QMap<QString, QStringList>()> imageSources;
    std::function<QCoro::Task<>(QString id, QString projectPath)> loadImagesForSource;
    std::function<void(QString id, QStringList files)> setSourceImages;  // stores the list, no reload
    std::function<void(QString id)> removeSourceImages;
    std::function<void(QString id)> selectSource;
    std::function<void()> clearSourceSelection;
    std::function<int(QString id)> usedFrameCount;
    std::function<QCoro::Task<bool>(QString image)> saveImageAsThumbnail;
    std::function<QCoro::Task<QList<Non360Report>>(QStringList paths)> findNon360Images;

    // --- outside the panel ---
    std::function<void(QString folder)> openFolder;
    // The video and 360 video adds ("video", "360_video"): the extraction dialogs' owner.
    std::function<void(QString kind)> addVideos;

    // --- dialogs (defaults: the studio's dialogs over the panel) ---
    std::function<QCoro::Task<QStringList>(QQuickItem *context)> pickImages;  // absolute paths, picker order
    std::function<QCoro::Task<bool>(QQuickItem *context, QString sourceName)> confirmDelete;
    std::function<QCoro::Task<>(QQuickItem *context, QString error)> showDeleteFailed;
    // True only when the user chose to go on; `listText` is the list of the dialog's body.
    std::function<QCoro::Task<bool>(QQuickItem *context, QString listText)> confirmNon360;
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
    explicit InputSourceWidget(InputSourceHooks hooks = {}, QObject *parent = nullptr);
    ~InputSourceWidget() override;

    // Dialog hooks left empty get the studio's dialogs.
    void setHooks(InputSourceHooks hooks)
    {
        _hooks = std::move(hooks);
        fillDefaultDialogs(_hooks);
    }
    static void fillDefaultDialogs(InputSourceHooks &hooks);
    [[nodiscard]] InputSourceHooks &hooks() { return _hooks; }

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

    InputSourceHooks _hooks;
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
