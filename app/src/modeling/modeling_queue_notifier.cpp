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

QCoro::Task<void> showDesktop(QString title, QString body)
{
    co_await DesktopNotificationService::instance().show(title, body);
}

QCoro::Task<void> completionDialog(QString taskName, QString time, std::optional<Json> metrics)
{
    MessageDialog dialog;
    dialog.title = t(u"task_complete_title"_s, {{u"taskName"_s, taskName}});
    dialog.body = t(u"task_complete_time"_s, {{u"time"_s, time}});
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
    QStringList parts;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (const auto it = metrics.find("psnr"); it != metrics.end() && it->is_number())
        parts << u"PSNR %1 dB"_s.arg(it->get<double>(), 0, 'f', 2);
    if (const auto it = metrics.find("ssim"); it != metrics.end() && it->is_number())
        parts << u"SSIM %1"_s.arg(it->get<double>(), 0, 'f', 4);
    if (const auto it = metrics.find("lpips"); it != metrics.end() && it->is_number())
        parts << u"LPIPS %1"_s.arg(it->get<double>(), 0, 'f', 4);
    if (const auto it = metrics.find("gaussians"); it != metrics.end() && it->is_number_integer())
        parts << english.toString(it->get<qint64>()) + u" Gaussians"_s;
    return parts.join(u" · "_s);
}

} // namespace

ModelingQueueNotifier::Dependencies ModelingQueueNotifier::studio(QueueScreenHost &screens)
{
    Dependencies d;
    d.displayName = [&screens](const ModelingJob &job) { return screens.displayName(job); };
    d.isProjectOnScreen = [&screens](const ModelingJob &job) { return screens.isProjectOnScreen(job); };
    d.reloadProjectTree = [&screens] { screens.reloadProjectTree(); };
    d.windowFocused = [] { return focusedNow(); };
    d.desktopNotification = [](QString title, QString body) { return showDesktop(std::move(title), std::move(body)); };
    d.hasLiveContext = [] { return QGuiApplication::focusWindow() || !QGuiApplication::topLevelWindows().isEmpty(); };
    d.infoBar = [](QString title, QString message, QueueInfoSeverity severity, ModelingJobRef job) {
        ModelingQueueUi::info(title, message, severity, std::move(job));
    };
    d.completionDialog = [](QString task, QString time, std::optional<Json> metrics) {
        return completionDialog(std::move(task), std::move(time), std::move(metrics));
    };
    d.cancellationDialog = [] { return cancellationDialog(); };
    d.processingFailedDialog = [](std::function<void()> open) { return failedDialog(std::move(open)); };
    d.openFolder = &ModelingQueueNotifier::openFolder;
    d.metricsLine = &metricsLineOf;
    return d;
}

ModelingQueueNotifier::ModelingQueueNotifier(ModelingQueueService *queue, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
{
    if (!queue)
        return;
    connect(queue, &ModelingQueueService::jobEvent, this, [this](const ModelingJobEvent &event) {
        QCoro::connect(handle(event), this, [] {});
    });
    const auto showProblem = [this](const QString &message) {
        if (_deps.infoBar && !message.isEmpty())
            _deps.infoBar(t(u"queue_file_problem_title"_s), message, QueueInfoSeverity::Warning, nullptr);
    };
    connect(queue, &ModelingQueueService::fileProblemRaised, this, showProblem);
    // A damaged file found while the queue loaded, before this notifier existed: shown once the
    // event loop runs (the window is up by then).
    const QString early = queue->fileProblem();
    if (!early.isEmpty())
        QMetaObject::invokeMethod(this, [showProblem, early] { showProblem(early); }, Qt::QueuedConnection);
}

void ModelingQueueNotifier::openFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return;
    QCoro::connect(FileExplorer::openFolder(folder), QCoreApplication::instance(), [](bool) {});
}

QCoro::Task<void> ModelingQueueNotifier::notifyDesktop(QString title, QString body)
{
    bool focused = false;
    try {
        focused = _deps.windowFocused ? co_await _deps.windowFocused() : false;
    } catch (...) {
        focused = false;
    }
    if (focused || !_deps.desktopNotification)
        co_return;
    try {
        co_await _deps.desktopNotification(title, body);
    } catch (...) {
        // A notification that cannot be shown is not worth more than its absence.
    }
}

QCoro::Task<void> ModelingQueueNotifier::handle(ModelingJobEvent event)
{
    if (!event.job)
        co_return;
    // Copied: this object lives for the process, but the handler must not depend on it after a wait.
    const Dependencies deps = _deps;
    const ModelingJobRef job = event.job;
    const QString name = deps.displayName ? deps.displayName(*job) : job->projectName;
    const bool onScreen = deps.isProjectOnScreen && deps.isProjectOnScreen(*job);
    const bool live = deps.hasLiveContext && deps.hasLiveContext();
    if (onScreen && event.type != ModelingJobEventType::Started && deps.reloadProjectTree)
        deps.reloadProjectTree();

    switch (event.type) {
    case ModelingJobEventType::Started:
        co_return;
    case ModelingJobEventType::Completed: {
        const QString time = event.elapsed.value_or(QString());
        const QString title = t(job->alignOnly ? u"queue_alignment_complete_title"_s : u"queue_modeling_complete_title"_s);
        const QVariantMap args{{u"name"_s, name}, {u"time"_s, time}};
        const QString body = t(u"queue_os_complete_body"_s, args);
        co_await notifyDesktop(title, body);
        if (!live)
            co_return;
        if (onScreen) {
            const QString task = t(job->alignOnly ? u"queue_task_name_alignment"_s : u"queue_task_name_modeling"_s);
            if (deps.completionDialog)
                co_await deps.completionDialog(task, time, event.metrics);
        } else if (deps.infoBar) {
            QString message = t(u"queue_complete_body"_s, args);
            if (event.metrics && deps.metricsLine)
                message += u'\n' + deps.metricsLine(*event.metrics);
            deps.infoBar(title, message, QueueInfoSeverity::Success, job);
        }
        co_return;
    }
    case ModelingJobEventType::Failed: {
        const QString reason = event.reason.value_or(t(u"queue_unknown_error"_s));
        const QString title = t(u"queue_modeling_failed_title"_s);
        const QString body = name + u": "_s + reason;
        co_await notifyDesktop(title, body);
        if (!live)
            co_return;
        if (onScreen) {
            if (deps.processingFailedDialog) {
                const auto open = deps.openFolder;
                const QString folder = job->projectPath + u"/log"_s;
                // Named first: a capturing lambda written inside the co_await is destroyed too early
                // by this compiler.
                const std::function<void()> openLogFolder = [open, folder] {
                    if (open)
                        open(folder);
                };
                co_await deps.processingFailedDialog(openLogFolder);
            }
        } else if (deps.infoBar) {
            const QString message = QLatin1Char('"') + name + QLatin1String("\": ") + reason;
            deps.infoBar(title, message, QueueInfoSeverity::Error, job);
        }
        co_return;
    }
    case ModelingJobEventType::Cancelled:
        if (onScreen && live && deps.cancellationDialog)
            co_await deps.cancellationDialog();
        co_return;
    case ModelingJobEventType::Held: {
        const QString reason = event.reason.value_or(t(u"queue_next_job_not_started"_s));
        const QString title = t(u"queue_on_hold_title"_s);
        co_await notifyDesktop(title, reason);
        if (live && deps.infoBar)
            deps.infoBar(title, reason, QueueInfoSeverity::Warning, nullptr);
        co_return;
    }
    }
}

} // namespace zorv
