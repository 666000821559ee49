#include "results/result_actions.h"

#include "core/qml_screen.h"
#include "core/translations.h"
#include "results/qwil_service.h"
#include "results/result_dialogs.h"
#include "ui/app_colors.h"
#include "ui/dialog_util.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QtConcurrent/QtConcurrentRun>

namespace zorv {

namespace {

struct UnlockResult {
    std::optional<QString> path;
    QString error;
};

} // namespace

ResultActions::ResultActions(ResultActionHooks hooks, QObject *parent) : QObject(parent), _hooks(std::move(hooks)) {}

QQuickItem *ResultActions::context() const
{
    return _hooks.context ? _hooks.context() : nullptr;
}

bool ResultActions::shown() const
{
    return !_hooks.isShown || _hooks.isShown();
}

void ResultActions::snack(const QString &text, bool error) const
{
    if (_hooks.showSnackBar && shown())
        _hooks.showSnackBar(text, error);
}

void ResultActions::reloadDetached()
{
    if (_hooks.reload)
        QCoro::connect(_hooks.reload(), this, [] {});
}

QList<ResultActionEntry> ResultActions::plyActions(const QString &file, const std::optional<ResultRecord> &record) const
{
    QList<ResultActionEntry> entries;
    entries.append({QStringLiteral("details"), QStringLiteral("details"), /*emphasised=*/true, false});
    entries.append({QStringLiteral("quality_metrics"), QStringLiteral("result_quality_metrics"), false, false});
    if (record && record->maskSetId && _hooks.hasMaskSet && _hooks.hasMaskSet(*record->maskSetId))
        entries.append({QStringLiteral("load_mask_set"), QStringLiteral("mask_set.load_short"), false, false});
    entries.append({QStringLiteral("open_in_folder"), QStringLiteral("project_open_in_folder"), false, false});
    entries.append({QStringLiteral("rename"), QStringLiteral("result_rename"), false, false});
    if (QwilService::isQwilFile(QFileInfo(file).fileName()))
        entries.append({QStringLiteral("unlock_to_ply"), QStringLiteral("result_unlock_to_ply"), false, false});
    entries.append({QStringLiteral("delete"), QStringLiteral("delete"), false, /*destructive=*/true});
    return entries;
}

QCoro::Task<void> ResultActions::run(QString action, QString file, std::optional<ResultRecord> record)
{
    // Each step is made before it is awaited: g++ 12 mishandles temporaries inside co_await.
    if (action == QLatin1String("details")) {
        QCoro::Task<void> step = openDetails(file);
        co_await std::move(step);
    } else if (action == QLatin1String("quality_metrics")) {
        QCoro::Task<void> step = openMetrics(file);
        co_await std::move(step);
    } else if (action == QLatin1String("load_mask_set")) {
        if (record && record->maskSetId && _hooks.loadMaskSet)
            _hooks.loadMaskSet(*record->maskSetId);
    } else if (action == QLatin1String("open_in_folder")) {
        openInFolder(file);
    } else if (action == QLatin1String("rename")) {
        QCoro::Task<void> step = renameFile(file);
        co_await std::move(step);
    } else if (action == QLatin1String("unlock_to_ply")) {
        QCoro::Task<void> step = unlockToPly(file);
        co_await std::move(step);
    } else if (action == QLatin1String("delete")) {
        QCoro::Task<bool> step = deleteFile(file);
        co_await std::move(step);
    }
}

QCoro::Task<void> ResultActions::openDetails(QString file)
{
    _hooks.analytics.amplitude(QStringLiteral("result_details"));
    QCoro::Task<void> dialog = _hooks.showDetails ? _hooks.showDetails(file) : showResultDetailsDialog(context(), file);
    co_await std::move(dialog);
}

QCoro::Task<void> ResultActions::openMetrics(QString file)
{
    _hooks.analytics.amplitude(QStringLiteral("result_quality_metrics"));
    QCoro::Task<void> dialog = _hooks.showMetrics ? _hooks.showMetrics(file)
                                                  : showResultMetricsDialog(context(), file, _hooks.metrics);
    co_await std::move(dialog);
}

void ResultActions::openInFolder(const QString &file)
{
    if (_hooks.revealFile)
        _hooks.revealFile(QFileInfo(file).absoluteFilePath());
}

QCoro::Task<void> ResultActions::renameFile(QString file)
{
    QPointer<ResultActions> self(this);
    const QString absolute = QFileInfo(file).absoluteFilePath();
    QCoro::Task<ResultRenameOutcome> dialog = _hooks.rename ? _hooks.rename(absolute) : showRenameResultDialog(context(), absolute);
    const ResultRenameOutcome outcome = co_await std::move(dialog);
    if (!self)
        co_return;
    if (!outcome.renamed) {
        if (!outcome.error.isEmpty())
            snack(t(QStringLiteral("result_rename_failed"), {{QStringLiteral("error"), outcome.error}}), /*error=*/true);
        co_return;
    }
    _hooks.analytics.amplitude(QStringLiteral("rename_result"));
    if (_hooks.selectedResult && _hooks.selectResult
        && QFileInfo(_hooks.selectedResult()).absoluteFilePath() == absolute)
        _hooks.selectResult(*outcome.renamed);
    // The file carries its new name even when its record could not follow: the list shows it.
    if (_hooks.reload) {
        QCoro::Task<void> reloading = _hooks.reload();
        co_await std::move(reloading);
    }
    if (self && !outcome.error.isEmpty())
        snack(t(QStringLiteral("result_rename_failed"), {{QStringLiteral("error"), outcome.error}}), /*error=*/true);
}

bool ResultActions::deleteNow(const QString &file, QString *error)
{
    const QFileInfo info(file);
    const QString absolute = info.absoluteFilePath();
    // The viewer lets go of the file before it goes, and does not stay on a deleted result.
    if (_hooks.selectedResult && _hooks.selectResult && !_hooks.selectedResult().isEmpty()
        && QFileInfo(_hooks.selectedResult()).absoluteFilePath() == absolute)
        _hooks.selectResult(QString());
    QFile handle(absolute);
    if (!handle.remove()) {
        if (error)
            *error = handle.errorString();
        return false;
    }
    // A record left behind for a missing file is harmless, so a failed save is not reported.
    ResultRegistry registry = ResultRegistry::load(info.absolutePath());
    (void)registry.remove(info.fileName());
    return true;
}

QCoro::Task<bool> ResultActions::deleteFile(QString file)
{
    QPointer<ResultActions> self(this);
    const QString name = QFileInfo(file).fileName();
    bool confirmed = false;
    if (_hooks.confirmDelete) {
        QCoro::Task<bool> question = _hooks.confirmDelete(name);
        confirmed = co_await std::move(question);
    } else {
        const QString title = QStringLiteral("delete_file");
        const QVariantMap arguments{{QStringLiteral("name"), name}};
        const QString body = t(QStringLiteral("delete_confirmation"), arguments);
        const QString cancel = QStringLiteral("cancel");
        const QString confirm = QStringLiteral("delete");
        QCoro::Task<bool> question = DialogUtil::showConfirmDialog(context(), title, body, cancel, confirm, AppColors::error());
        confirmed = co_await std::move(question);
    }
    if (!self || !confirmed)
        co_return false;
    QString error;
    const bool deleted = deleteNow(file, &error);
    if (!deleted)
        snack(t(QStringLiteral("result_delete_failed"), {{QStringLiteral("error"), error}}), /*error=*/true);
    reloadDetached();
    co_return deleted;
}

QCoro::Task<void> ResultActions::unlockToPly(QString file)
{
    if (!_hooks.qwil)
        co_return;
    QPointer<ResultActions> self(this);
    const QFileInfo info(file);
    _hooks.analytics.amplitude(QStringLiteral("Unlock_qwil"));
    std::optional<bool> removeOriginal;
    if (_hooks.askUnlock) {
        QCoro::Task<std::optional<bool>> question = _hooks.askUnlock(info.fileName());
        removeOriginal = co_await std::move(question);
    } else {
        const QUrl url = qmlScreenUrl(u"results/UnlockResultDialog.qml");
        const QVariantMap properties{{QStringLiteral("fileName"), info.fileName()}};
        QCoro::Task<QString> dialog = DialogUtil::runDialog(context(), url, properties);
        const QString action = co_await std::move(dialog);
        if (action == QLatin1String("unlock"))
            removeOriginal = false;
        else if (action == QLatin1String("unlock_remove"))
            removeOriginal = true;
    }
    if (!self || !removeOriginal)
        co_return;
    const bool progress = !_hooks.askUnlock && shown();
    if (progress)
        DialogUtil::showProgressDialog(context(), t(QStringLiteral("result_unlocking")));
    // Unlocking reads the whole file: off the UI thread.
    const QString path = info.absoluteFilePath();
    const bool remove = *removeOriginal;
    QwilService *qwil = _hooks.qwil;
    QFuture<UnlockResult> unlocking = QtConcurrent::run([qwil, path, remove] {
        UnlockResult out;
        out.path = qwil->unlockQwilToPly(path, remove, /*replaceExisting=*/false, &out.error);
        return out;
    });
    co_await unlocking;
    const UnlockResult result = unlocking.result();
    if (progress)
        DialogUtil::hideProgressDialog();
    if (!self)
        co_return;
    if (!result.path) {
        snack(t(QStringLiteral("result_unlock_failed"), {{QStringLiteral("error"), result.error}}), /*error=*/true);
        co_return;
    }
    reloadDetached();
    snack(t(QStringLiteral("result_unlock_success"), {{QStringLiteral("fileName"), QFileInfo(*result.path).fileName()}}),
          /*error=*/false);
    _hooks.analytics.amplitude(QStringLiteral("unlock_qwil_to_ply"), {{QStringLiteral("file_name"), info.fileName()}});
}

} // namespace zorv
