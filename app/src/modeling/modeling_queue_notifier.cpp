/*
 * Turns the queue's job events into a desktop notification and then a dialog or an info bar. The
 * notifier decides what to say and where. A notice sink, shared so that it can outlive the
 * notifier, does the showing through Qt windows, dialogs and the desktop service. Each event runs
 * as its own coroutine: it first reads what it needs from the screens, then tries the desktop, and
 * last shows the in-app notice if there was a window when the event arrived. Queue file problems
 * skip this path and go straight to a warning bar.
 */
#include "modeling/modeling_queue_notifier.h"

#include "core/translations.h"
#include "modeling/modeling_queue_service.h"
#include "projects/project_controller.h"
#include "results/result_details.h"
#include "system/desktop_notification_service.h"
#include "system/file_explorer.h"
#include "ui/dialog_util.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

QCoro::Task<bool> focusedNow()
{
    co_return QGuiApplication::focusWindow() != nullptr;
}

// The strings are taken by value because a coroutine keeps its parameters in its frame: references
// could dangle once it suspends.
QCoro::Task<void> showDesktop(QString title, QString body)
{
    co_await DesktopNotificationService::instance().show(title, body);
}

QCoro::Task<void> completionDialog(QString taskName, QString time, std::optional<Json> metrics)
{
    MessageDialog dialog;
    dialog.title = t(u"task_complete_title"_s, {{u"taskName"_s, taskName}});
    dialog.body = t(u"task_complete_time"_s, {{u"time"_s, time}});
    // Without metrics the detail stays unset and the dialog shows only title and time.
    if (metrics)
        dialog.detail = resultQualityText(*metrics);
    dialog.buttons = {DialogButton{t(u"confirm"_s), u"confirm"_s, true, {}}};
    co_await DialogUtil::showMessageDialog(nullptr, dialog);
}

QCoro::Task<void> cancellationDialog()
{
    co_await DialogUtil::showAlertDialog(nullptr, t(u"task_cancel_complete"_s), t(u"modeling_cancel_message"_s));
}

QCoro::Task<void> failedDialog(std::function<void()> openLogFolder)
{
    co_await DialogUtil::showProcessingFailedDialog(nullptr, std::move(openLogFolder));
}

// "PSNR 27.41 dB · SSIM 0.8812 · LPIPS 0.1234 · 1,234,567 Gaussians" from the registry's metrics.
QString metricsLineOf(const Json &metrics)
{
    // A metric that is missing or not a number drops out with its separator: PSNR 27.414 alone
    // gives "PSNR 27.41 dB", and no usable metric gives an empty string.
    QStringList parts;
    // Fixed to US English so that the count is grouped with commas whatever the system's locale
    // is.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (const auto it = metrics.find("psnr"); it != metrics.end() && it->is_number())
        parts << u"PSNR %1 dB"_s.arg(it->get<double>(), 0, 'f', 2);
    if (const auto it = metrics.find("ssim"); it != metrics.end() && it->is_number())
        parts << u"SSIM %1"_s.arg(it->get<double>(), 0, 'f', 4);
    if (const auto it = metrics.find("lpips"); it != metrics.end() && it->is_number())
        parts << u"LPIPS %1"_s.arg(it->get<double>(), 0, 'f', 4);
    // Stricter than the others: a count stored as a floating-point number is left out.
    if (const auto it = metrics.find("gaussians"); it != metrics.end() && it->is_number_integer())
        parts << english.toString(it->get<qint64>()) + u" Gaussians"_s;
    return parts.join(u" · "_s);
}

} // namespace

namespace {

// The sink used by the running application. It keeps only a reference to the command service,
// which must outlive every holder of the sink.
class StudioQueueNotices : public QueueNoticeSink
{
public:
    explicit StudioQueueNotices(CommandService &commands) : _commands(commands) {}

    QCoro::Task<bool> windowFocused() override { return focusedNow(); }
    QCoro::Task<void> desktopNotification(QString title, QString body) override
    {
        return showDesktop(std::move(title), std::move(body));
    }
    bool hasLiveContext() const override
    {
        // Any top-level window is enough, focused or not, so this can be true while
        // `windowFocused` is false.
        return QGuiApplication::focusWindow() || !QGuiApplication::topLevelWindows().isEmpty();
    }
    void infoBar(QString title, QString message, QueueInfoSeverity severity, ModelingJobRef job) override
    {
        ModelingQueueUi::info(title, message, severity, std::move(job));
    }
    QCoro::Task<void> completionDialog(QString task, QString time, std::optional<Json> metrics) override
    {
        // The namespace is needed: inside the class the bare name finds this member, which hides
        // the free function.
        return zorv::completionDialog(std::move(task), std::move(time), std::move(metrics));
    }
    QCoro::Task<void> cancellationDialog() override { return zorv::cancellationDialog(); }
    QCoro::Task<void> processingFailedDialog(std::function<void()> open) override { return failedDialog(std::move(open)); }
    void openFolder(QString folder) override { ModelingQueueNotifier::openFolder(_commands, folder); }
    QString metricsLine(const Json &metrics) const override { return metricsLineOf(metrics); }

private:
    CommandService &_commands;
};

} // namespace

std::shared_ptr<QueueNoticeSink> ModelingQueueNotifier::studioNotices(CommandService &commands)
{
    return std::make_shared<StudioQueueNotices>(commands);
}

ModelingQueueNotifier::ModelingQueueNotifier(ModelingQueueService *queue, QueueScreenHost &screens,
                                             std::shared_ptr<QueueNoticeSink> notices, QObject *parent)
    : QObject(parent)
    , _screens(screens)
    , _notices(std::move(notices))
{
    // Handlers call the sink without a null check.
    Q_ASSERT(_notices);
    // Without a queue nothing is subscribed, and `handle` works only when called directly.
    if (!queue)
        return;
    connect(queue, &ModelingQueueService::jobEvent, this, [this](const ModelingJobEvent &event) {
        // `handle` takes the event by value, so its copy lasts through the waits after the
        // signal's reference is gone.
        QCoro::connect(handle(event), this, [] {});
    });
    const auto showProblem = [this](const QString &message) {
        if (!message.isEmpty())
            _notices->infoBar(t(u"queue_file_problem_title"_s), message, QueueInfoSeverity::Warning, nullptr);
    };
    connect(queue, &ModelingQueueService::fileProblemRaised, this, showProblem);
    // A damaged file found while the queue loaded, before this notifier existed: shown once the
    // event loop runs (the window is up by then).
    const QString early = queue->fileProblem();
    if (!early.isEmpty())
        QMetaObject::invokeMethod(this, [showProblem, early] { showProblem(early); }, Qt::QueuedConnection);
}

void ModelingQueueNotifier::openFolder(CommandService &commands, const QString &folder)
{
    // A path that is missing or names a plain file ends here silently.
    if (!QFileInfo(folder).isDir())
        return;
    // This function is static, so the application object serves as the context for the task's end.
    QCoro::connect(FileExplorer::openFolder(commands, folder), QCoreApplication::instance(), [](bool) {});
}

// Static, with its own share of the sink, so that nothing here touches the notifier after a wait.
QCoro::Task<void> ModelingQueueNotifier::notifyDesktop(std::shared_ptr<QueueNoticeSink> notices, QString title, QString body)
{
    bool focused = false;
    try {
        focused = co_await notices->windowFocused();
    } catch (...) {
        focused = false;
    }
    if (focused)
        co_return;
    try {
        co_await notices->desktopNotification(title, body);
    } catch (...) {
        // A notification that cannot be shown is not worth more than its absence.
    }
}

QCoro::Task<void> ModelingQueueNotifier::handle(ModelingJobEvent event)
{
    // Applies to Held as well: without a job no notice is shown.
    if (!event.job)
        co_return;
    // Held here: this object lives for the process, but the handler must not depend on it after a
    // wait; the screens are asked only before the first one.
    const std::shared_ptr<QueueNoticeSink> notices = _notices;
    const ModelingJobRef job = event.job;
    const QString name = _screens.displayName(*job);
    const bool onScreen = _screens.isProjectOnScreen(*job);
    // Read once before the waits, so the choice of in-app notice rests on the moment the event
    // arrived.
    const bool live = notices->hasLiveContext();
    // Done before the waits below, so the tree does not wait for a notice to finish.
    if (onScreen && event.type != ModelingJobEventType::Started)
        _screens.reloadProjectTree();

    switch (event.type) {
    case ModelingJobEventType::Started:
        co_return;
    case ModelingJobEventType::Completed: {
        const QString time = event.elapsed.value_or(QString());
        const QString title = t(job->alignOnly ? u"queue_alignment_complete_title"_s : u"queue_modeling_complete_title"_s);
        const QVariantMap args{{u"name"_s, name}, {u"time"_s, time}};
        const QString body = t(u"queue_os_complete_body"_s, args);
        co_await notifyDesktop(notices, title, body);
        if (!live)
            co_return;
        if (onScreen) {
            const QString task = t(job->alignOnly ? u"queue_task_name_alignment"_s : u"queue_task_name_modeling"_s);
            co_await notices->completionDialog(task, time, event.metrics);
        } else {
            // Note and metrics each go on a line of their own below the body, when present.
            QString message = t(u"queue_complete_body"_s, args);
            if (job->note)
                message += u'\n' + job->note->text();
            if (event.metrics)
                message += u'\n' + notices->metricsLine(*event.metrics);
            notices->infoBar(title, message, QueueInfoSeverity::Success, job);
        }
        co_return;
    }
    case ModelingJobEventType::Failed: {
        const QString reason = event.reason.value_or(t(u"queue_unknown_error"_s));
        const QString title = t(u"queue_modeling_failed_title"_s);
        const QString body = name + u": "_s + reason;
        co_await notifyDesktop(notices, title, body);
        if (!live)
            co_return;
        if (onScreen) {
            // Built as a plain string up front; the callback then needs only the folder and its
            // share of the sink.
            const QString folder = job->projectPath + u"/log"_s;
            // Named first: a capturing lambda written inside the co_await is destroyed too early
            // by this compiler.
            const std::function<void()> openLogFolder = [notices, folder] { notices->openFolder(folder); };
            co_await notices->processingFailedDialog(openLogFolder);
        } else {
            const QString message = QLatin1Char('"') + name + QLatin1String("\": ") + reason;
            notices->infoBar(title, message, QueueInfoSeverity::Error, job);
        }
        co_return;
    }
    case ModelingJobEventType::Cancelled:
        // A cancelled job gets no desktop notification, and none at all when its project is not on
        // screen.
        if (onScreen && live)
            co_await notices->cancellationDialog();
        co_return;
    case ModelingJobEventType::Held: {
        const QString reason = event.reason.value_or(t(u"queue_next_job_not_started"_s));
        const QString title = t(u"queue_on_hold_title"_s);
        co_await notifyDesktop(notices, title, reason);
        // The hold concerns the queue rather than one result, so the bar gets no job to open, and
        // it appears whichever project is on screen.
        if (live)
            notices->infoBar(title, reason, QueueInfoSeverity::Warning, nullptr);
        co_return;
    }
    }
}

} // namespace zorv
