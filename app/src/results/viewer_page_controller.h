#pragma once

#include "core/job_state.h"
#include "viewer_bridge.h"
#include "viewer_file_source.h"
#include "viewer_key_forwarder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQmlEngine>
#include <QUrl>

class QQmlWebChannel;

namespace zorv {

class CommandService;
class LocalFileServer;
class QwilService;
}

namespace zorv {

// The state of one shown splat viewer page (PlyViewerPage.qml): the page it may show, its web
// channel and bridge, the steps run after every load, and the keys it forwards. The view may show
// the viewer page only: every other navigation is refused, and the bridge answers nothing while
// anything else is shown.
class ViewerPageController : public QObject, public ViewerFileDialogs
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that shows a result")
    Q_PROPERTY(QUrl pageUrl READ pageUrl CONSTANT FINAL)
    // The screen that shows this controller: screens load it from here, never by a written address.
    Q_PROPERTY(QUrl screenUrl READ screenUrl CONSTANT FINAL)
    Q_PROPERTY(QObject *channel READ channel CONSTANT FINAL)
    // The script run at the creation of every document of the view: the bridge, and once the
    // file source is known, the fetch replacement and the result's address. Read when the view
    // is made; a source set later reaches the page through the load steps alone.
    Q_PROPERTY(QString bridgeScript READ bridgeScript NOTIFY bridgeScriptChanged FINAL)
    Q_PROPERTY(QString fileName READ fileName CONSTANT FINAL)
    Q_PROPERTY(QString filePath READ filePath CONSTANT FINAL)
    Q_PROPERTY(bool modelShown READ modelShown NOTIFY modelShownChanged FINAL)
    // What the page tells the user while it has no model: a text with what to do, set when the
    // server cannot start, the result file is missing or unreadable, the page or the model fails to
    // load, or the page's renderer stops. Empty while all is well. Wider than the load's own error:
    // a script error the page then got past is cleared once the model is drawn, and a renderer
    // that stops after the model was drawn is no failed load.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    // The load of the model into the page, from creation (and from each retry) until the model is
    // drawn or an error is known: the screen shows a loading state while it runs, never a blank
    // view. Its progress is unknown throughout.
    Q_PROPERTY(zorv::JobState *load READ load CONSTANT FINAL)
    // The page's save or export into a file the user chose (the bridge's transfer job).
    Q_PROPERTY(zorv::JobState *transfer READ transfer CONSTANT FINAL)
    // The outcome of the last save or export (path and, on failure, the reason), for a short
    // notice; empty until one ended. A cancelled dialog leaves it as it was.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged FINAL)
    Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY noticeChanged FINAL)

public:
    // `filePath` is the folder of the viewed result `fileName`; `qwil` (outliving the page) reads
    // a scrambled result for the page's file server; `studio` may be null where no studio is
    // around. The file dialogs are this page's own unless `dialogs` (outliving the page) answers
    // them instead. `commands` (outliving the page) runs the page's programs.
    ViewerPageController(QString filePath, QString fileName, QwilService &qwil, CommandService &commands,
                         std::shared_ptr<ViewerStudio> studio, ViewerFileDialogs *dialogs = nullptr,
                         QObject *parent = nullptr);
    ~ViewerPageController() override;

    // The screen that shows one page (PlyViewerPage.qml), for every screen that loads it.
    [[nodiscard]] static QUrl screenUrl();
    // The bundled page in the application's resources.
    [[nodiscard]] static QUrl viewerPageUrl();
    // The Origin header the bundled page's requests carry: the one origin the file server lets
    // read across origins.
    [[nodiscard]] static QString pageOrigin();
    // True for the viewer page itself (any query or fragment); false for every other address.
    [[nodiscard]] static bool isViewerPage(const QUrl &url);
    // The same for this controller's page.
    [[nodiscard]] bool isOwnPage(const QUrl &url) const;

    [[nodiscard]] QUrl pageUrl() const { return _pageUrl; }
    [[nodiscard]] QObject *channel() const;
    [[nodiscard]] QString bridgeScript() const;
    [[nodiscard]] QString fileName() const { return _fileName; }
    [[nodiscard]] QString filePath() const { return _filePath; }
    [[nodiscard]] bool modelShown() const { return _modelShown; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    [[nodiscard]] JobState *load() const { return _load; }
    [[nodiscard]] JobState *transfer() const { return _bridge->transferJob(); }
    [[nodiscard]] QString notice() const { return _notice; }
    [[nodiscard]] bool noticeIsError() const { return _noticeIsError; }
    // The page's document, by default the bundled viewer page. Another resource page (a test's
    // broken or stand-in page) is set before the view is made; only that page is trusted then.
    void setPageUrl(const QUrl &url) { _pageUrl = url; }
    [[nodiscard]] ViewerBridge *bridge() const { return _bridge; }
    // Where the page's first view of the result stands (ViewerStartView::toVariant): one of the
    // photos registered in the alignment the result was trained from; empty where there are none
    // (the page then frames the whole model).
    [[nodiscard]] QVariantMap startView() const { return _startView; }

    // Where the page reads the result; the load steps wait for a valid source. An invalid one
    // (the file server could not start) shows an error instead of a model.
    void setFileSource(const ViewerFileSource &source);
    [[nodiscard]] QUrl resultUrl() const;
    // Starts this page's own file server over the result's folder (127.0.0.1, a free port when
    // the preferred one is taken, a fresh token, cross-origin reads for the page's origin only) and
    // points the page at it; a server that cannot start shows an error. Stopped with the page.
    void startFileServer();
    [[nodiscard]] LocalFileServer *fileServer() const { return _server; }

    // Navigation decisions of the view; true lets the request through.
    Q_INVOKABLE bool acceptNavigation(const QUrl &url, bool mainFrame) const;
    // The address the view shows now.
    Q_INVOKABLE void setCurrentUrl(const QUrl &url);
    // Runs the load steps after the page finished loading.
    Q_INVOKABLE void pageLoaded();
    // The view could not load the page (`reason`: the view's error text).
    Q_INVOKABLE void pageLoadFailed(const QString &reason);
    // The page's renderer process ended while the page was shown.
    Q_INVOKABLE void pageCrashed();
    // The error's "try again": checks the file again, starts the server when it is not running,
    // and asks the view to load the page afresh.
    Q_INVOKABLE void retry();
    // A key event of the page's focus item; true when it was taken for the page.
    Q_INVOKABLE bool keyEvent(int key, const QString &text, bool pressed, bool autoRepeat);
    // The answer of a file dialog this controller asked for (a file URL, or the bare path Qt's
    // dialog gives a name confirmed with Return); an empty address cancels.
    Q_INVOKABLE void answerFileDialog(int requestId, const QUrl &file);

signals:
    void scriptRequested(const QString &script);
    // Asks the screen for a file dialog; it answers with answerFileDialog(requestId, ...).
    void fileDialogRequested(int requestId, bool save, const QString &title, const QString &suggestedName,
                             const QUrl &folder, const QStringList &nameFilters);
    void fileDialogAnswered(int requestId, const QString &path);
    void modelShownChanged();
    void errorTextChanged();
    void bridgeScriptChanged();
    void noticeChanged();
    // The view loads the page again (after retry()).
    void reloadRequested();

public:
    // The page's own file dialogs, asked for through fileDialogRequested.
    QCoro::Task<QString> chooseSaveFile(QString title, QString suggestedName, QString folder) override;
    QCoro::Task<QString> chooseOpenFile(QString folder, QString extension) override;
    QCoro::Task<bool> confirmReplace(QString path) override;

private:
    QCoro::Task<QString> askForFile(bool save, QString title, QString suggestedName, QString folder, QStringList filters);
    void runLoadSteps();
    // A non-empty text also ends a running load as failed.
    void setErrorText(const QString &text);
    void beginLoad();
    // The error text for the result file when it cannot be served (missing, not a file, not
    // readable); empty when it can be read.
    [[nodiscard]] QString resultFileProblem() const;
    void transferEnded(const JobOutcome &outcome);

    QString _filePath;
    QString _fileName;
    QwilService &_qwil;
    ViewerBridge *_bridge = nullptr;
    JobState *_load = nullptr;
    QQmlWebChannel *_channel = nullptr;
    ViewerFileSource _source;
    LocalFileServer *_server = nullptr;
    bool _pageReady = false;
    bool _modelShown = false;
    QString _errorText;
    bool _errorFromPageScript = false;  // the error is the page's own script error
    QString _notice;
    bool _noticeIsError = false;
    QUrl _pageUrl = viewerPageUrl();
    QVariantMap _startView;
    ViewerKeyForwarder _keys;
    QElapsedTimer _clock;
    int _nextDialogId = 1;
};

} // namespace zorv
