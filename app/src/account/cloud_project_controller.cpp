/*
 * Drives the screen that shows one cloud project in an embedded web view. The constructor takes
 * the project's name, path and id from the route arguments, and start() leads to bootstrap(),
 * which publishes the page address. The view then reports back through webViewCreated() and
 * loadFinished(), which give the page its script bridge and settle the job the screen shows as
 * loading, loaded or failed. There is at most one bridge at a time, and it is dropped when a load
 * fails. Back requests and save dialogs are round trips: a signal asks the view, and a later call
 * brings the answer.
 */
#include "account/cloud_project_controller.h"

#include "account/cloud_web_url.h"
#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/translations.h"
#include "ui/save_target.h"

#include <QFile>
#include <QQmlWebChannel>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace zorv {

namespace {

// A resource that cannot be opened reads as empty text, so callers cannot tell it from an empty
// file.
QString cloudResourceText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString cloudScreenIdOf(const QString &path)
{
    const QString prefix = QStringLiteral("cloud://");
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

} // namespace

CloudProjectController::CloudProjectController(CloudProjectDependencies dependencies, const QVariantMap &arguments,
                                               QObject *parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
{
    // Only real strings count. A number or a missing key becomes empty text, where a bare
    // toString() would turn the number into text.
    const auto text = [&arguments](const char *key) {
        const QVariant value = arguments.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    _projectName = text("projectName");
    _projectPath = text("projectPath");
    _projectId = text("projectId");
    if (_projectId.isEmpty())
        _projectId = cloudScreenIdOf(_projectPath);
    // One channel serves the controller's whole life, which the CONSTANT property relies on;
    // bridges are registered on it and taken off again as pages come and go.
    _channel = new QQmlWebChannel(this);
    // The screen opens loading: the page load starts with the view.
    _job = new JobState(this);
    _job->begin();
}

CloudProjectController::~CloudProjectController()
{
    // The thumbnail may have changed while the project was open.
    refreshThumbnailLater(_projectId);
}

QString CloudProjectController::title() const
{
    return _projectName.isEmpty() ? Translations::text(QStringLiteral("cloud_project_coming_soon_title")) : _projectName;
}

QObject *CloudProjectController::channel() const
{
    return _channel;
}

QString CloudProjectController::bridgeScript() const
{
    // The line break keeps the two scripts apart even if the first ends in a line comment without
    // one of its own.
    return cloudResourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + u'\n'
        + cloudResourceText(QStringLiteral(":/assets/cloud/cloud_bridge.js"));
}

void CloudProjectController::start()
{
    // A second call would record the screen view and the open event again and publish the address
    // twice.
    if (_started)
        return;
    _started = true;
    if (_deps.navigator)
        _deps.navigator->recordScreenView(QStringLiteral("CloudProjectScreen"));
    _deps.analytics.amplitude(QStringLiteral("cloud_project_open"), {{QStringLiteral("project_id"), _projectId}});
    LogManager::instance().info(QStringLiteral("CloudProjectScreen open: %1 (%2)").arg(_projectName, _projectId));
    bootstrap();
}

// Shared by start() and retry(). Both reach it with the job already begun, because a missing
// origin finishes that job at once.
void CloudProjectController::bootstrap()
{
    const QString origin = _deps.studio->origin();
    if (origin.trimmed().isEmpty()) {
        _job->finish(JobOutcome::failure(Translations::text(QStringLiteral("cloud_load_failed"))));
        return;
    }
    // The address is set on the next turn of the event loop, so after a retry the view sees the
    // emptied address first and then the new one, even when both loads use the same address. The
    // origin is fixed now, while the project id is read when the timer fires. With this as
    // context, the call is dropped if the controller is destroyed first.
    QTimer::singleShot(0, this, [this, origin] {
        _pageUrl = QUrl(CloudWebUrl::projectUrl(origin, _projectId));
        emit pageUrlChanged();
    });
}

void CloudProjectController::webViewCreated()
{
    // The old bridge must leave the channel first, since the new one is registered under the same
    // name, "studioBridge".
    dropBridge();
    _bridge = new CloudBridge(_deps.session, _deps.studio, this, _deps.bridge, _projectId, this);
    _channel->registerObject(QStringLiteral("studioBridge"), _bridge);
}

void CloudProjectController::loadFinished(bool succeeded, int httpStatus, const QString &errorText)
{
    if (succeeded) {
        _job->finish(JobOutcome::success());
        return;
    }
    // Status 404 with the text "Not Found" shows as "HTTP 404 Not Found"; with no text, trimming
    // leaves "HTTP 404". Status 0 means no HTTP answer came, so the error text stands alone.
    if (httpStatus >= 400)
        onLoadFailed(QStringLiteral("HTTP %1 %2").arg(httpStatus).arg(errorText).trimmed());
    else if (httpStatus == 0)
        onLoadFailed(errorText);
}

void CloudProjectController::onLoadFailed(const QString &detail)
{
    LogManager::instance().error(QStringLiteral("[cloud_project_screen] main frame load failed: ")
                                 + CloudBridge::consoleLine(detail));
    // The detail is stored before the job finishes, so whoever reacts to the job's failure already
    // reads the detail that belongs to it.
    if (_errorDetail != detail) {
        _errorDetail = detail;
        emit errorDetailChanged();
    }
    // The error view replaces the web view, and its bridge goes with it.
    dropBridge();
    // A page that had loaded can still fail later: that failure is shown all the same.
    if (!_job->running())
        _job->begin();
    _job->finish(JobOutcome::failure(Translations::text(QStringLiteral("cloud_load_failed")), detail));
}

void CloudProjectController::dropBridge()
{
    if (!_bridge)
        return;
    // The bridge is taken off the channel while it still exists. Its deletion waits for the event
    // loop, so a bridge that is still on the call stack is not destroyed under its caller. The
    // null pointer then tells backPressed() that there is no page to ask.
    _channel->deregisterObject(_bridge);
    _bridge->deleteLater();
    _bridge = nullptr;
}

void CloudProjectController::consoleMessage(const QString &message)
{
    // Page text reaches the session log as one bounded line, never as lines of its own.
    LogManager::instance().info(QStringLiteral("[cloud_webview] ") + CloudBridge::consoleLine(message));
}

void CloudProjectController::retry()
{
    if (!_errorDetail.isEmpty()) {
        _errorDetail.clear();
        emit errorDetailChanged();
    }
    // Emptying the address makes the coming one a change even if it is the same as before.
    _pageUrl = QUrl();
    emit pageUrlChanged();
    // The job begins before bootstrap(), which may finish it immediately when there is no origin.
    _job->begin();
    bootstrap();
}

void CloudProjectController::backPressed()
{
    // Without a bridge, as after a failed load, no page can answer, so the screen closes at once.
    // Otherwise the script's result comes back through backAnswered(), which closes the screen
    // unless the page went back itself.
    if (!_bridge) {
        exitToProjectList();
        return;
    }
    emit backScriptRequested(kBackScript);
}

bool CloudProjectController::pageHandledBack(const QVariant &result)
{
    // The page's result arrives as whatever type the script value was converted to. The match is
    // exact: 1 and 1.0 count as handled, while 2, "1" and "TRUE" do not. No value at all falls to
    // the default, so a silent page does not keep the user on the screen.
    switch (result.typeId()) {
    case QMetaType::Bool:
        return result.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return result.toDouble() == 1.0;
    case QMetaType::QString:
        return result.toString() == u"true";
    default:
        return false;
    }
}

void CloudProjectController::backAnswered(const QVariant &result)
{
    if (pageHandledBack(result)) {
        LogManager::instance().info(QStringLiteral("[cloud_project_screen] back handled by SPA"));
        return;
    }
    exitToProjectList();
}

void CloudProjectController::exitToProjectList()
{
    LogManager::instance().info(QStringLiteral("[cloud_project_screen] exit to Studio project list"));
    // On the bottom page of the navigator there is nothing to go back to, and the screen stays.
    if (_deps.navigator && _deps.navigator->canPop())
        _deps.navigator->pop();
}

void CloudProjectController::openInBrowser()
{
    const QString origin = _deps.studio->origin();
    const QUrl url(CloudWebUrl::projectUrl(origin, _projectId, /*fromStudio=*/true));
    // The event is sent before the browser is tried, so it counts requests and not successful
    // openings.
    _deps.analytics.amplitude(QStringLiteral("cloud_project_open_browser"), {{QStringLiteral("project_id"), _projectId}});
    if (_deps.studio->openExternal(url))
        LogManager::instance().info(QStringLiteral("[cloud_project_screen] opened cloud project in browser"));
    else
        LogManager::instance().error(QStringLiteral("[cloud_project_screen] openInBrowser failed: the browser did not open"));
}

// Takes over another project without touching the page address, so the web view is not sent to a
// new one; the live bridge is told the new id instead. A call with the current id changes nothing,
// even if its name or path differs.
void CloudProjectController::switchProject(const QString &id, const QString &name, const QString &path)
{
    if (id == _projectId)
        return;
    // Kept because _projectId is overwritten below, and it is the project being left whose
    // thumbnail is fetched again.
    const QString old = _projectId;
    LogManager::instance().info(QStringLiteral("[cloud_project_screen] switch project: %1 → %2 (%3)").arg(old, id, name));
    _projectId = id;
    _projectName = name;
    _projectPath = path;
    emit projectChanged();
    _job->finish(JobOutcome::success());
    _deps.analytics.amplitude(QStringLiteral("cloud_project_open"), {{QStringLiteral("project_id"), id}});
    if (_bridge)
        _bridge->setProjectId(id);
    refreshThumbnailLater(old);
}

// The delayed call holds its own share of the studio and a copy of the id and nothing of this
// object, which lets the destructor use it too.
void CloudProjectController::refreshThumbnailLater(const QString &projectId)
{
    if (projectId.isEmpty())
        return;
    // Later, from the application: this screen may be on its way out.
    QTimer::singleShot(0, QCoreApplication::instance(), [studio = _deps.studio, projectId] { studio->refreshThumbnail(projectId); });
}

bool CloudProjectController::showToast(const QString &message, const QString &severity)
{
    emit toastRequested(message, severity);
    return true;
}

QCoro::Task<QString> CloudProjectController::pickSavePath(QString title, QString suggestedName)
{
    // The controller may be destroyed while the dialog is open, so members are reached through
    // this pointer and only after it has been checked.
    QPointer<CloudProjectController> self(this);
    const int id = _nextDialog++;
    emit saveDialogRequested(id, Translations::text(title), suggestedName);
    // The answer may come while the request is still being emitted.
    QString path;
    // Any dialog's answer wakes every waiter. With dialogs 1 and 2 open, the answer to 2 also
    // wakes the waiter for 1, which finds no entry under its own id and waits again.
    while (self && !self->_saveAnswers.contains(id))
        co_await qCoro(self.data(), &CloudProjectController::saveDialogAnswered);
    if (!self)
        co_return QString();
    // Taking the answer out keeps the table down to answers nobody has collected yet.
    path = self->_saveAnswers.take(id);
    if (path.isEmpty())
        co_return QString();
    // An answer that names nothing writable is told here; the page hears of a cancel. Whether a
    // file that is there may be replaced is asked once the download's size is known (confirmReplace).
    if (const SaveProblem problem = SaveTarget::check(path); !problem.isEmpty()) {
        LogManager::instance().warning(QStringLiteral("[cloud_project_screen] cannot save to %1: %2").arg(path, problem.reason));
        showToast(SaveTarget::failureText(QStringLiteral("cloud_save_failed"), path, problem), QStringLiteral("error"));
        co_return QString();
    }
    co_return path;
}

QCoro::Task<bool> CloudProjectController::confirmReplace(QString path)
{
    QCoro::Task<bool> asking = SaveTarget::mayReplace(std::move(path), _askReplace);
    const bool replace = co_await std::move(asking);
    co_return replace;
}

void CloudProjectController::answerSaveDialog(int requestId, const QUrl &file)
{
    const QString path = SaveTarget::localPath(file);
    // The answer is stored before the signal, because a woken waiter looks in the table and not at
    // the signal's arguments; the other way round it would go back to waiting.
    _saveAnswers.insert(requestId, path);
    emit saveDialogAnswered(requestId, path);
}

} // namespace zorv
