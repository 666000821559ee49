/*
 * Takes one result from its file on disk to a model drawn in the viewer page. startFileServer
 * checks and serves the file and hands the address to setFileSource, while the view reports its
 * own progress through setCurrentUrl and then pageLoaded. The load steps go out once the source is
 * valid and the page is ready, whichever comes last. They leave as scriptRequested, and the page
 * answers through the bridge's pageEvent, which ends the load or sets the error text.
 * setCurrentUrl has to come before pageLoaded, which takes readiness from the bridge flag it sets.
 */
#include "viewer_page_controller.h"

#include "core/log_manager.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "results/local_file_server.h"
#include "ui/save_target.h"
#include "viewer_scripts.h"
#include "viewer_start_view.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlWebChannel>

namespace zorv {

namespace {

// The page's own buttons, in the language of the moment.
QString pageTextsScript()
{
    const QVariantMap texts{{QStringLiteral("save"), Translations::text(QStringLiteral("viewer_page_save"))},
                            {QStringLiteral("export"), Translations::text(QStringLiteral("viewer_page_export"))}};
    return ViewerScripts::pageTexts(texts);
}

} // namespace

ViewerPageController::ViewerPageController(QString filePath, QString fileName, QwilService &qwil, CommandService &commands,
                                           std::shared_ptr<ViewerStudio> studio, ViewerFileDialogs *dialogs, QObject *parent)
    : QObject(parent)
    , _filePath(std::move(filePath))
    , _fileName(std::move(fileName))
    , _qwil(qwil)
{
    // Made before the connections below, because their handlers and setErrorText use the job
    // without a null check.
    _load = new JobState(this);
    beginLoad();
    _bridge = new ViewerBridge(_filePath, _fileName, commands, dialogs ? dialogs : this, std::move(studio), this);
    _channel = new QQmlWebChannel(this);
    _channel->registerObject(QStringLiteral("viewerHost"), _bridge);
    connect(_bridge, &ViewerBridge::scriptRequested, this, &ViewerPageController::scriptRequested);
    // A switch of language reaches the page that is open and the next one it loads.
    connect(&Translations::instance(), &Translations::localeChanged, this, [this] {
        emit bridgeScriptChanged();
        emit scriptRequested(pageTextsScript());
    });
    connect(_bridge, &ViewerBridge::pageEvent, this, [this](const QString &kind, const QString &detail) {
        // A repeated modelShown event changes nothing until a renderer crash has cleared the flag.
        if (kind == QLatin1String("modelShown") && !_modelShown) {
            _modelShown = true;
            emit modelShownChanged();
            // A script error the page got past is no reason to hide the model it then drew; the
            // load it ended stays ended.
            if (_errorFromPageScript) {
                _errorFromPageScript = false;
                setErrorText(QString());
            }
            _load->finish(JobOutcome::success());
        } else if (kind == QLatin1String("loadFailed")) {
            // A file that went away after the page was opened reads as a damaged model to the
            // page; the user is better told it is gone.
            const QString problem = resultFileProblem();
            const QString reason = detail.isEmpty() ? QStringLiteral("unknown error") : detail;
            LogManager::instance().warning(QStringLiteral("[Viewer] the model did not load: ") + reason);
            setErrorText(!problem.isEmpty() ? problem
                                            : Translations::text(QStringLiteral("viewer_load_failed"),
                                                                 {{QStringLiteral("reason"), reason}}));
        } else if (kind == QLatin1String("pageError") && !_modelShown && _errorText.isEmpty()) {
            // Reached only with no model drawn and no error set, so a later script error does not
            // replace the first cause, such as a missing file.
            LogManager::instance().warning(QStringLiteral("[Viewer] the page failed: ") + detail);
            setErrorText(Translations::text(QStringLiteral("viewer_page_failed"),
                                            {{QStringLiteral("reason"), detail.isEmpty() ? QStringLiteral("script error") : detail}}));
            // Set after setErrorText, which clears this flag on each call. It marks the error as
            // one that a later modelShown may remove.
            _errorFromPageScript = true;
        }
    });
    connect(_bridge->transferJob(), &JobState::finished, this, &ViewerPageController::transferEnded);
    QString noStart;
    // Chosen once for the life of the controller; retries reuse it. Without a start view the map
    // stays empty and noStart holds the reason for the log.
    if (const std::optional<ViewerStartView> start = ViewerStartViews::forResult(_filePath, _fileName, &noStart)) {
        _startView = start->toVariant();
        const QString lens = start->fieldOfView ? QStringLiteral(", %1 degrees high").arg(*start->fieldOfView, 0, 'f', 1)
                                                : QStringLiteral(", its camera unknown");
        LogManager::instance().info(QStringLiteral("[Viewer] the first view is that of photo ") + start->imageName.left(200) + lens);
    } else {
        LogManager::instance().info(QStringLiteral("[Viewer] the first view frames the whole model: ") + noStart.left(300));
    }
    // Gives keyEvent the monotonic milliseconds that the key gate compares.
    _clock.start();
}

ViewerPageController::~ViewerPageController() = default;

QUrl ViewerPageController::screenUrl()
{
    return qmlScreenUrl(u"results/PlyViewerPage.qml");
}

QUrl ViewerPageController::viewerPageUrl()
{
    return QUrl(QStringLiteral("qrc:/viewer/index.html"));
}

namespace {

bool isPage(const QUrl &url, const QUrl &page)
{
    // The path is decoded and parsed once more, so a query that was percent-encoded into it is cut
    // off as well: "qrc:/viewer/index.html%3Fa" compares as "/viewer/index.html". A host or user
    // part makes the address a different page.
    return url.scheme() == page.scheme() && url.host().isEmpty() && url.userInfo().isEmpty()
        && QUrl(url.path()).path() == page.path();
}

} // namespace

bool ViewerPageController::isViewerPage(const QUrl &url)
{
    return isPage(url, viewerPageUrl());
}

bool ViewerPageController::isOwnPage(const QUrl &url) const
{
    return isPage(url, _pageUrl);
}

QObject *ViewerPageController::channel() const
{
    return _channel;
}

QString ViewerPageController::bridgeScript() const
{
    // Without a valid source the script ends with the start view, and the result's address reaches
    // the page later through runLoadSteps.
    QString script = ViewerScripts::bridgeBootstrap() + u'\n' + pageTextsScript() + u'\n'
        + ViewerScripts::startView(_startView);
    if (_source.isValid()) {
        // Known before the page runs: the result is named and the fetch replaced at document
        // creation, so the download starts with the page's own script instead of after its load
        // event and a round of scripts from here, and the result's size check is under way while
        // the page starts. The load steps repeat both without effect.
        const QUrl url = resultUrl();
        script += u'\n' + ViewerScripts::initialFile(url.toString(QUrl::FullyEncoded)) + u'\n'
            + ViewerScripts::fetchInterception(url.authority(), /*checkNamedResultAhead=*/true);
    }
    return script;
}

void ViewerPageController::setFileSource(const ViewerFileSource &source)
{
    // Compared before the assignment, but signalled after it, because bridgeScript() builds its
    // text from the stored source.
    const bool changed = _source.base != source.base || _source.token != source.token;
    _source = source;
    if (changed)
        emit bridgeScriptChanged();
    if (!_source.isValid()) {
        // An error already set is kept: startFileServer reports why the server failed before it
        // passes an empty source here, and "no address" would hide that reason.
        if (_errorText.isEmpty())
            setErrorText(Translations::text(QStringLiteral("viewer_server_failed"), {{QStringLiteral("reason"), QStringLiteral("no address")}}));
        return;
    }
    // Covers a page that finished loading before its source was known. In the other order
    // pageLoaded runs the steps.
    if (_pageReady)
        runLoadSteps();
}

QString ViewerPageController::pageOrigin()
{
    // Qt WebEngine serialises the origin of its resource scheme as the bare scheme (measured on
    // Qt 6.4: "Origin: qrc:"); no web page can send it.
    return QStringLiteral("qrc:");
}

QString ViewerPageController::resultFileProblem() const
{
    const QString path = QDir(_filePath).filePath(_fileName);
    const QFileInfo info(path);
    const QVariantMap names{{QStringLiteral("name"), _fileName}, {QStringLiteral("folder"), QDir::toNativeSeparators(_filePath)}};
    if (_fileName.isEmpty() || !info.exists() || !info.isFile())
        return Translations::text(QStringLiteral("viewer_file_missing"), names);
    // Opening the file is the real test of read access, and it also yields the system's reason for
    // the text. The file closes again when the function returns.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QVariantMap args = names;
        args.insert(QStringLiteral("reason"), file.errorString());
        return Translations::text(QStringLiteral("viewer_file_unreadable"), args);
    }
    return {};
}

void ViewerPageController::startFileServer()
{
    const QString problem = resultFileProblem();
    if (!problem.isEmpty()) {
        LogManager::instance().warning(QStringLiteral("[Viewer] the result cannot be served: ") + problem);
        setErrorText(problem);
        return;
    }
    // Made once and kept, so a retry starts the same server object again instead of adding another
    // child.
    if (!_server)
        _server = new LocalFileServer(_qwil, this);
    // The allowed origin and the served file are set before the start, so the server does not
    // listen without these limits.
    _server->setAllowedOrigins({pageOrigin()});
    // The shown result alone; the rest of its folder is not the page's to read.
    _server->setServedFiles({_fileName});
    QString error;
    const std::optional<quint16> port = _server->startServer(_filePath, &error);
    if (!port) {
        LogManager::instance().warning(QStringLiteral("[Viewer] the file server did not start: ") + error);
        // Set ahead of setFileSource({}), which fills in its general text only when no error is
        // there yet.
        setErrorText(Translations::text(QStringLiteral("viewer_server_failed"),
                                        {{QStringLiteral("reason"), error.isEmpty() ? QStringLiteral("unknown error") : error}}));
        setFileSource({});
        return;
    }
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(QStringLiteral("127.0.0.1"));
    base.setPort(*port);
    base.setPath(QStringLiteral("/"));
    setFileSource({base, _server->token()});
}

QUrl ViewerPageController::resultUrl() const
{
    // For "a.qwil" the address ends in the session token followed by "a.ply".
    return _source.urlFor(viewerLoadName(_fileName));
}

bool ViewerPageController::acceptNavigation(const QUrl &url, bool mainFrame) const
{
    // Subframes are held to the same rule as the main frame: this controller's page or nothing.
    Q_UNUSED(mainFrame)
    return isOwnPage(url);
}

void ViewerPageController::setCurrentUrl(const QUrl &url)
{
    // Leaving the page's own address withdraws readiness at once, but returning to it does not
    // restore it; that waits for pageLoaded, when the new document can take the load steps.
    const bool trusted = isOwnPage(url);
    _bridge->setPageTrusted(trusted);
    if (!trusted)
        _pageReady = false;
}

void ViewerPageController::pageLoaded()
{
    // Read from the bridge instead of set to true, so the end of a load at a foreign address sends
    // no load steps.
    _pageReady = _bridge->isPageTrusted();
    if (_pageReady && _source.isValid())
        runLoadSteps();
}

void ViewerPageController::pageLoadFailed(const QString &reason)
{
    _pageReady = false;
    // A model already drawn stays usable, so a late load failure is neither logged nor shown.
    if (_modelShown)
        return;
    LogManager::instance().warning(QStringLiteral("[Viewer] the page did not load: ") + reason.left(300));
    setErrorText(Translations::text(QStringLiteral("viewer_page_failed"),
                                    {{QStringLiteral("reason"), reason.isEmpty() ? QStringLiteral("unknown error") : reason.left(300)}}));
}

void ViewerPageController::pageCrashed()
{
    _pageReady = false;
    LogManager::instance().warning(QStringLiteral("[Viewer] the page's renderer stopped"));
    // The flag has to fall here: retry() returns early while a model counts as shown, and the
    // modelShown event of the reloaded page would be ignored.
    if (_modelShown) {
        _modelShown = false;
        emit modelShownChanged();
    }
    setErrorText(Translations::text(QStringLiteral("viewer_page_crashed")));
}

void ViewerPageController::retry()
{
    if (_modelShown)
        return;
    // Cleared first, so that the test at the end sees only the errors of this attempt. The load
    // begins before the checks, which lets a problem they find end it as failed.
    setErrorText(QString());
    beginLoad();
    // startFileServer checks the result file itself; with the server still running, that check is
    // made here alone.
    if (!_server || !_server->isRunning())
        startFileServer();
    else if (const QString problem = resultFileProblem(); !problem.isEmpty())
        setErrorText(problem);
    if (_errorText.isEmpty())
        emit reloadRequested();
}

void ViewerPageController::beginLoad()
{
    // A progress of -1 stands for unknown. It is set only when begin() accepts the new run.
    if (_load->begin())
        _load->setProgress(-1);
}

void ViewerPageController::transferEnded(const JobOutcome &outcome)
{
    const bool isExport = _bridge->transferIsExport();
    const QString target = _bridge->transferTarget();
    if (!outcome.ok)
        LogManager::instance().warning(QStringLiteral("[Viewer] %1 to %2 failed: %3")
                                           .arg(isExport ? QStringLiteral("export") : QStringLiteral("save"), target, outcome.detail));
    // The user reads the outcome's message, while its technical detail goes to the log above. Both
    // notice fields are set before the one signal that announces them.
    _notice = outcome.ok ? ViewerBridge::transferNotice(isExport, /*ok=*/true, target, QString()) : outcome.userMessage;
    _noticeIsError = !outcome.ok;
    emit noticeChanged();
}

void ViewerPageController::runLoadSteps()
{
    // The order matters: the fetch replacement and the start view are sent ahead of loadFile, so
    // they are in place when the model is requested. The steps run again after each load of the
    // page, since a new document keeps nothing from the old one.
    emit scriptRequested(ViewerScripts::pageSetup());
    const QUrl url = resultUrl();
    emit scriptRequested(ViewerScripts::fetchInterception(url.authority()));
    emit scriptRequested(ViewerScripts::startView(_startView));
    emit scriptRequested(ViewerScripts::loadFile(url.toString(QUrl::FullyEncoded)));
    emit scriptRequested(ViewerScripts::hostFunctions());
}

bool ViewerPageController::keyEvent(int key, const QString &text, bool pressed, bool autoRepeat)
{
    const QString label = ViewerKeyForwarder::labelFor(key, text);
    // False leaves a key without a label to the view. A labelled key answers true even when the
    // forwarder drops it, so a repeat or a gated press counts as taken.
    if (label.isEmpty())
        return false;
    const auto type = _keys.handle(pressed ? ViewerKeyForwarder::Kind::Down : ViewerKeyForwarder::Kind::Up, label,
                                   autoRepeat, _clock.elapsed());
    if (type)
        emit scriptRequested(ViewerScripts::keyEvent(*type, label));
    return true;
}

void ViewerPageController::answerFileDialog(int requestId, const QUrl &file)
{
    // The request id travels with the path, because every waiting dialog call listens to this same
    // signal.
    emit fileDialogAnswered(requestId, SaveTarget::localPath(file));
}

QCoro::Task<bool> ViewerPageController::confirmReplace(QString path)
{
    return SaveTarget::askReplace(std::move(path));
}

QCoro::Task<QString> ViewerPageController::chooseSaveFile(QString title, QString suggestedName, QString folder)
{
    // The page hands over splat models alone; without a filter the dialog's filter box is blank.
    const QStringList filters{Translations::text(QStringLiteral("viewer_file_filter_ply")) + QStringLiteral(" (*.ply)")};
    return askForFile(/*save=*/true, std::move(title), std::move(suggestedName), std::move(folder), filters);
}

QCoro::Task<QString> ViewerPageController::chooseOpenFile(QString folder, QString extension)
{
    // An extension of "ply" gives the filter "(*.ply)".
    const QStringList filters{QStringLiteral("(*.%1)").arg(extension)};
    return askForFile(/*save=*/false, QString(), QString(), std::move(folder), filters);
}

QCoro::Task<QString> ViewerPageController::askForFile(bool save, QString title, QString suggestedName, QString folder,
                                                      QStringList filters)
{
    // Ids grow by one per request, so calls that overlap can tell their answers apart.
    const int id = _nextDialogId++;
    // The controller can be destroyed while the coroutine is suspended, so self is tested before
    // members are used again.
    QPointer<ViewerPageController> self(this);
    // The wait begins after this signal returns, so the answer has to come later and not from
    // within a slot called directly by it.
    emit fileDialogRequested(id, save, title, suggestedName, QUrl::fromLocalFile(folder), filters);
    while (self) {
        const auto answer = co_await qCoro(this, &ViewerPageController::fileDialogAnswered);
        if (!self)
            break;
        // A call waiting for id 2 that sees the answer to id 1 goes round and waits again. An
        // empty path is passed on as it is and means cancelled.
        if (std::get<0>(answer) == id)
            co_return std::get<1>(answer);
    }
    co_return QString();
}

void ViewerPageController::setErrorText(const QString &text)
{
    // Cleared even when the text stays the same, so an error from another source is not later
    // removed as a script error.
    _errorFromPageScript = false;
    if (_errorText != text) {
        _errorText = text;
        emit errorTextChanged();
    }
    // Outside the comparison above, so that a repeated text still ends a running load. An empty
    // text clears the error and leaves the load alone.
    if (!text.isEmpty())
        _load->finish(JobOutcome::failure(text));
}

} // namespace zorv
