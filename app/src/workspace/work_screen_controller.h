#pragma once

#include "analytics/analytics.h"
#include "modeling/modeling_session.h"
#include "results/viewer_page_controller.h"
#include "workspace/work_screen_host.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class QQuickItem;

namespace zorv {

class ModelingQueueService;
class ModelingStart;

class PanelSettingsService;
class ViewerPageFactory;
class ProjectController;

// The project a work screen opens, read from the route's arguments.
struct WorkScreenArguments {
    QString projectPath;
    qint64 projectId = 0;
    QString projectName;
    bool is360Panorama = false;
    bool is360V2Pipeline = false;

    // None when the path, id or name is missing or of another kind: a screen without its project
    // would write the wrong project's state.
    [[nodiscard]] static std::optional<WorkScreenArguments> fromRoute(const QVariantMap &arguments);
};

// The project work screen's state and decisions: the panel sizes it keeps in the panel-layout
// record, the header and rename, the back button, the start button's face and the tool tiles.
// The QML page only lays them out. UI thread only.
class WorkScreenController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the project route")
    Q_PROPERTY(QString projectPath READ projectPath CONSTANT FINAL)
    Q_PROPERTY(qint64 projectId READ projectId CONSTANT FINAL)
    Q_PROPERTY(QString projectName READ projectName NOTIFY projectNameChanged FINAL)
    Q_PROPERTY(ProjectController *session READ session CONSTANT FINAL)

    Q_PROPERTY(double leftPanelWidth READ leftPanelWidth WRITE setLeftPanelWidth NOTIFY panelsChanged FINAL)
    Q_PROPERTY(double rightPanelWidth READ rightPanelWidth WRITE setRightPanelWidth NOTIFY panelsChanged FINAL)
    Q_PROPERTY(double previewHeight READ previewHeight NOTIFY panelsChanged FINAL)
    Q_PROPERTY(double framesHeight READ framesHeight NOTIFY panelsChanged FINAL)
    Q_PROPERTY(double logHeight READ logHeight NOTIFY panelsChanged FINAL)
    Q_PROPERTY(double leftPanelDirectoryRatio READ leftPanelDirectoryRatio NOTIFY panelsChanged FINAL)
    Q_PROPERTY(double leftPanelVideoRatio READ leftPanelVideoRatio NOTIFY panelsChanged FINAL)
    Q_PROPERTY(bool infoPanelVisible READ infoPanelVisible WRITE setInfoPanelVisible NOTIFY panelsChanged FINAL)

    // What the screen reads of the image, video and thumbnail controllers. Their owners bind these
    // (the defaults stand until they do).
    Q_PROPERTY(bool hasInputSources READ hasInputSources WRITE setHasInputSources NOTIFY inputsChanged FINAL)
    // Whether `hasInputSources` speaks for this project yet: false while the session still opens
    // a project it did not hold. The main area shows neither the guide nor the frames until then,
    // so a project with frames never flashes the empty project's guide.
    Q_PROPERTY(bool inputsKnown READ inputsKnown NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString shownImage READ shownImage WRITE setShownImage NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString thumbnailPath READ thumbnailPath WRITE setThumbnailPath NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString thumbnailVersion READ thumbnailVersion WRITE setThumbnailVersion NOTIFY inputsChanged FINAL)
    // The thumbnail's address, keyed by its version so a new stamp loads it afresh; empty without one.
    Q_PROPERTY(QUrl thumbnailUrl READ thumbnailUrl NOTIFY inputsChanged FINAL)
    Q_PROPERTY(int videoWidth READ videoWidth WRITE setVideoWidth NOTIFY inputsChanged FINAL)
    Q_PROPERTY(int videoHeight READ videoHeight WRITE setVideoHeight NOTIFY inputsChanged FINAL)

    Q_PROPERTY(bool dropHover READ dropHover WRITE setDropHover NOTIFY dropHoverChanged FINAL)
    Q_PROPERTY(int maskRefreshCounter READ maskRefreshCounter NOTIFY maskCountChanged FINAL)
    Q_PROPERTY(int maskCount READ maskCount NOTIFY maskCountChanged FINAL)

    // The start button's face: "starting", "queued", "stopping", "stop", "start" or "disabled".
    Q_PROPERTY(QString startFace READ startFace NOTIFY startChanged FINAL)
    Q_PROPERTY(QString startText READ startText NOTIFY startChanged FINAL)
    Q_PROPERTY(bool showAlignOnly READ showAlignOnly NOTIFY startChanged FINAL)
    Q_PROPERTY(bool showAddAnother READ showAddAnother NOTIFY startChanged FINAL)
    // The preset tile: face index 0..4, its title (translated, "Kelvra" as it is) and colour.
    Q_PROPERTY(int presetFace READ presetFace NOTIFY startChanged FINAL)
    Q_PROPERTY(QString presetTitle READ presetTitle NOTIFY startChanged FINAL)
    Q_PROPERTY(QString presetColor READ presetColor NOTIFY startChanged FINAL)
    Q_PROPERTY(QString presetLabel READ presetLabel NOTIFY startChanged FINAL)
    // The information panel beside the preview.
    Q_PROPERTY(bool infoPanelShown READ infoPanelShown NOTIFY infoPanelShownChanged FINAL)
    // The splat viewer's controller for the selected result, made by the viewer page factory (so
    // with its file server started); null while none is selected.
    Q_PROPERTY(ViewerPageController *viewer READ viewer NOTIFY viewerChanged FINAL)
    // The live session of this project's running job; null while none runs. The running view's
    // progress body exists only while it is set.
    Q_PROPERTY(zorv::ModelingSession *openSession READ openSession NOTIFY openSessionChanged FINAL)

public:
    static constexpr double kRightPanelMin = 280.0;
    static constexpr double kRightPanelMax = 500.0;
    static constexpr double kHandleHeight = 8.0;
    static constexpr double kMinPaneHeight = 50.0;

    struct Dependencies {
        ProjectController *session = nullptr;         // required
        PanelSettingsService *panels = nullptr;       // none: sizes live only while the screen does
        ModelingQueueService *queue = nullptr;        // none: the queue reads as idle
        ModelingStart *start = nullptr;               // none: the start buttons do nothing
        // Makes the splat viewer page of the selected result: its file server started over the
        // result's folder and the result named, with the studio's bridge hooks. The one way a
        // viewer page is made; required, outlives the screen.
        ViewerPageFactory *viewers = nullptr;
        Analytics analytics;
        // Each may be absent: what it would do does not happen (leaving never asks, a stop or a
        // queue removal is never confirmed and so not made, no mask editor opens).
        std::shared_ptr<WorkScreenHost> host;
        std::shared_ptr<WorkScreenDialogs> dialogs;
        std::shared_ptr<WorkScreenTools> tools;
        std::shared_ptr<WorkScreenFrames> frames;
    };

    WorkScreenController(WorkScreenArguments arguments, Dependencies dependencies, QObject *parent = nullptr);
    ~WorkScreenController() override;

    // Start-up when the page is made: screen view, session identity, panel sizes, close prevention.
    // Then, after the first frame, the opening step (the session loads the project).
    Q_INVOKABLE void screenShown();
    void openingStep();
    // The page is going: releases the session's on-screen path at once; after the frame resets
    // the thumbnail and the selected result when the session still holds this project.
    void screenClosed();
    [[nodiscard]] bool isClosed() const { return _closed; }

    [[nodiscard]] QString projectPath() const { return _args.projectPath; }
    [[nodiscard]] qint64 projectId() const { return _args.projectId; }
    [[nodiscard]] QString projectName() const { return _args.projectName; }
    [[nodiscard]] ProjectController *session() const { return _session; }

    [[nodiscard]] double leftPanelWidth() const { return _leftPanelWidth; }
    [[nodiscard]] double rightPanelWidth() const { return _rightPanelWidth; }
    [[nodiscard]] double previewHeight() const { return _previewHeight; }
    [[nodiscard]] double framesHeight() const { return _framesHeight; }
    [[nodiscard]] double logHeight() const { return _logHeight; }
    [[nodiscard]] double leftPanelDirectoryRatio() const { return _directoryRatio; }
    [[nodiscard]] double leftPanelVideoRatio() const { return _videoRatio; }
    [[nodiscard]] bool infoPanelVisible() const { return _infoPanelVisible; }
    void setLeftPanelWidth(double width);
    void setRightPanelWidth(double width);
    void setInfoPanelVisible(bool visible);
    // One drag step of the preview/strip handle: `dy` pixels (down is positive) in a column of
    // `columnHeight` pixels. A step that would leave either part under 50 pixels is dropped whole;
    // answers whether it was applied.
    Q_INVOKABLE bool dragPreviewHandle(double dy, double columnHeight);
    // The preview's and the strip's heights in a column of `columnHeight` pixels.
    [[nodiscard]] Q_INVOKABLE double previewPixels(double columnHeight) const;
    [[nodiscard]] Q_INVOKABLE double stripPixels(double columnHeight) const;

    [[nodiscard]] bool hasInputSources() const { return _hasInputSources; }
    [[nodiscard]] bool inputsKnown() const { return _inputsKnown; }
    void setHasInputSources(bool has);
    [[nodiscard]] QString shownImage() const { return _shownImage; }
    void setShownImage(const QString &path);
    [[nodiscard]] QString thumbnailPath() const { return _thumbnailPath; }
    void setThumbnailPath(const QString &path);
    [[nodiscard]] QString thumbnailVersion() const { return _thumbnailVersion; }
    void setThumbnailVersion(const QString &version);
    [[nodiscard]] QUrl thumbnailUrl() const;
    [[nodiscard]] int videoWidth() const { return _videoWidth; }
    void setVideoWidth(int width);
    [[nodiscard]] int videoHeight() const { return _videoHeight; }
    void setVideoHeight(int height);
    [[nodiscard]] bool dropHover() const { return _dropHover; }
    void setDropHover(bool hover);
    [[nodiscard]] int maskRefreshCounter() const { return _maskRefreshCounter; }
    [[nodiscard]] int maskCount() const { return _maskCount; }

    [[nodiscard]] QString startFace() const;
    [[nodiscard]] QString startText() const;
    [[nodiscard]] bool showAlignOnly() const;
    [[nodiscard]] bool showAddAnother() const;
    [[nodiscard]] int presetFace() const;
    [[nodiscard]] QString presetTitle() const;
    [[nodiscard]] QString presetColor() const;
    [[nodiscard]] QString presetLabel() const;
    [[nodiscard]] bool infoPanelShown() const;
    [[nodiscard]] ViewerPageController *viewer() const { return _viewer; }
    [[nodiscard]] ModelingSession *openSession() const;

    // --- actions ----------------------------------------------------------------------------
    Q_INVOKABLE void back(QQuickItem *context);
    QCoro::Task<bool> goBack(QQuickItem *context);
    // The rename dialog's save: false (the dialog stays) for a blank name.
    Q_INVOKABLE bool rename(const QString &name);
    Q_INVOKABLE void renameOpened();
    Q_INVOKABLE void profileTapped();
    // The start row's buttons; each does nothing when its face offers no such action.
    Q_INVOKABLE void pressStart(QQuickItem *context);
    Q_INVOKABLE void pressAlignOnly(QQuickItem *context);
    Q_INVOKABLE void pressAddAnother(QQuickItem *context);
    QCoro::Task<> removeFromQueue();
    QCoro::Task<> stop(QQuickItem *context);
    // The tool tiles.
    Q_INVOKABLE void pressPreset();
    Q_INVOKABLE void pressMask(QQuickItem *context);
    QCoro::Task<> openMasks(QQuickItem *context);
    Q_INVOKABLE void pressAlign();
    Q_INVOKABLE void pressModel();
    // Reads the working-mask count again (the count key changed).
    Q_INVOKABLE void refreshMaskCount();

signals:
    void projectNameChanged();
    void panelsChanged();
    void inputsChanged();
    void dropHoverChanged();
    void maskCountChanged();
    void startChanged();
    void infoPanelShownChanged();
    void viewerChanged();
    void openSessionChanged();
    // The app bar's guide button: the page shows the project guide for reading.
    void tutorialRequested();
    // Files dropped on the main area, for the drop handling.
    void filesDropped(const QList<QUrl> &urls);
    // The opening step has started the session's loading of `projectPath` (the sample-video
    // check follows it). Emitted once per screen.
    void projectOpening(const QString &projectPath);

private:
    void initializePanelSizes();
    void setHeights(double preview, double frames, double log);
    void normalizeHeights();
    void saveHeights();
    [[nodiscard]] bool queueHasActiveWork() const;
    [[nodiscard]] bool queueAutoStart() const;
    [[nodiscard]] QVariantMap projectProperties() const;
    QCoro::Task<> renameInRegistry(QString name);
    void followSelectedResult();
    void followOpenSession();
    void setInputsKnown();

    WorkScreenArguments _args;
    QPointer<ProjectController> _session;
    QPointer<ModelingStart> _start;
    QPointer<PanelSettingsService> _panels;
    QPointer<ModelingQueueService> _queue;
    QPointer<ViewerPageFactory> _viewers;
    Analytics _analytics;
    std::shared_ptr<WorkScreenHost> _host;
    std::shared_ptr<WorkScreenDialogs> _dialogs;
    std::shared_ptr<WorkScreenTools> _tools;
    std::shared_ptr<WorkScreenFrames> _frames;

    double _leftPanelWidth = 300.0;
    double _rightPanelWidth = 300.0;
    double _previewHeight = 0.5;
    double _framesHeight = 0.25;
    double _logHeight = 0.25;
    double _directoryRatio = 0.5;
    double _videoRatio = 0.5;
    bool _infoPanelVisible = true;

    bool _hasInputSources = false;
    bool _inputsKnown = false;
    QString _shownImage;
    QString _thumbnailPath;
    QString _thumbnailVersion;
    int _videoWidth = 1920;
    int _videoHeight = 1080;
    bool _dropHover = false;
    int _maskRefreshCounter = 0;
    int _maskCount = 0;
    QString _maskCountKey;  // the read whose answer is awaited; an older answer is dropped
    QPointer<ViewerPageController> _viewer;
    QPointer<ModelingSession> _openSession;
    bool _openForce = false;  // another project was in the session when the screen was made
    bool _shown = false;
    bool _closed = false;
};

} // namespace zorv
