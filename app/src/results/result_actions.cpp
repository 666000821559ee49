/*
 * Builds the menu of actions for a result file and carries out the chosen one. The ids plyActions
 * puts in its entries are the strings run compares, so the two must change together. Questions and
 * views go through the dialogs object, and code that needs this object after an await first checks
 * a QPointer, since the owner may close meanwhile. Unlocking works on a pool thread and reports
 * through the _unlock job, whose signals drive the progress dialog, the closing notice and the
 * reload of the list.
 */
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

// Carries the worker's outcome back by value: without a path, the error holds the reason.
struct UnlockResult {
    std::optional<QString> path;
    QString error;
};

} // namespace

// --- the studio's dialogs ----------------------------------------------------------------------

QCoro::Task<bool> StudioResultDialogs::confirmDelete(QString fileName)
{
    const QString title = QStringLiteral("delete_file");
    const QVariantMap arguments{{QStringLiteral("name"), fileName}};
    // The body is translated here because the file name has to be filled in; the title and button
    // texts are handed on as they stand.
    const QString body = t(QStringLiteral("delete_confirmation"), arguments);
    const QString cancel = QStringLiteral("cancel");
    const QString confirm = QStringLiteral("delete");
    QCoro::Task<bool> question = DialogUtil::showConfirmDialog(nullptr, title, body, cancel, confirm, AppColors::error());
    co_return co_await std::move(question);
}

QCoro::Task<std::optional<bool>> StudioResultDialogs::askUnlock(QString fileName)
{
    const QUrl url = qmlScreenUrl(u"results/UnlockResultDialog.qml");
    const QVariantMap properties{{QStringLiteral("fileName"), fileName}};
    QCoro::Task<QString> dialog = DialogUtil::runDialog(nullptr, url, properties);
    // Three answers come out of this: false unlocks and keeps the scrambled file, true also
    // removes it, and none means any other way of leaving the dialog. Callers must not treat none
    // as false.
    const QString action = co_await std::move(dialog);
    if (action == QLatin1String("unlock"))
        co_return false;
    if (action == QLatin1String("unlock_remove"))
        co_return true;
    co_return std::nullopt;
}

QCoro::Task<ResultRenameOutcome> StudioResultDialogs::rename(QString file)
{
    // Not a coroutine itself: it hands the inner task straight to the caller, who awaits it.
    return showRenameResultDialog(nullptr, std::move(file));
}

QCoro::Task<void> StudioResultDialogs::showDetails(QString file)
{
    return showResultDetailsDialog(nullptr, std::move(file));
}

QCoro::Task<void> StudioResultDialogs::showMetrics(QString file)
{
    return showResultMetricsDialog(nullptr, std::move(file), _metrics);
}

QCoro::Task<bool> StudioResultDialogs::confirmStop()
{
    return DialogUtil::showModelingInProgressDialog(nullptr);
}

void StudioResultDialogs::showProgress(const QString &text)
{
    DialogUtil::showProgressDialog(nullptr, text);
}

void StudioResultDialogs::hideProgress()
{
    DialogUtil::hideProgressDialog();
}

// --- the actions -------------------------------------------------------------------------------

ResultActions::ResultActions(Parts parts, QObject *parent)
    : QObject(parent), _parts(std::move(parts)), _unlock(new JobState(this))
{
    // The host and dialogs are used without further tests. The desktop, masks and qwil parts may
    // be null and are checked where they are needed.
    Q_ASSERT(_parts.host && _parts.dialogs);
    // The progress dialog follows the job's state, so unlockToPly does not open it, and closes it
    // directly only when this object is gone and the connection with it.
    connect(_unlock, &JobState::runningChanged, this, [this] {
        if (_unlock->running())
            _parts.dialogs->showProgress(t(QStringLiteral("result_unlocking")));
        else
            _parts.dialogs->hideProgress();
    });
    connect(_unlock, &JobState::finished, this, &ResultActions::unlockEnded);
}

// Reads _unlockedName, which unlockToPly has to set before it finishes the job. The list is
// reloaded on success only.
void ResultActions::unlockEnded(const JobOutcome &outcome)
{
    if (!outcome.ok) {
        snack(outcome.userMessage, /*error=*/true);
        return;
    }
    reloadDetached();
    snack(t(QStringLiteral("result_unlock_success"), {{QStringLiteral("fileName"), _unlockedName}}), /*error=*/false);
}

void ResultActions::snack(const QString &text, bool error) const
{
    if (_parts.desktop)
        _parts.desktop->showNotice(text, error);
}

void ResultActions::reloadDetached()
{
    // Starts the reload without waiting for it; the callback is empty because nothing here depends
    // on its end.
    QCoro::connect(_parts.host->reload(), this, [] {});
}

QList<ResultActionEntry> ResultActions::plyActions(const QString &file, const std::optional<ResultRecord> &record) const
{
    QList<ResultActionEntry> entries;
    entries.append({QStringLiteral("details"), QStringLiteral("details"), /*emphasised=*/true, false});
    entries.append({QStringLiteral("quality_metrics"), QStringLiteral("result_quality_metrics"), false, false});
    // Offered only when the record names a mask set that still has a label, so a set without one
    // gives no dead entry.
    if (record && record->maskSetId && _parts.masks && !_parts.masks->label(*record->maskSetId).isEmpty())
        entries.append({QStringLiteral("load_mask_set"), QStringLiteral("mask_set.load_short"), false, false});
    entries.append({QStringLiteral("open_in_folder"), QStringLiteral("project_open_in_folder"), false, false});
    entries.append({QStringLiteral("rename"), QStringLiteral("result_rename"), false, false});
    // Decided by name alone: "scan.qwil.ply" gets the entry, "scan.ply" does not.
    if (QwilService::isQwilFile(QFileInfo(file).fileName()))
        entries.append({QStringLiteral("unlock_to_ply"), QStringLiteral("result_unlock_to_ply"), false, false});
    entries.append({QStringLiteral("delete"), QStringLiteral("delete"), false, /*destructive=*/true});
    return entries;
}

// The arguments are taken by value because a coroutine keeps its parameters across suspensions,
// while references could dangle by then. An unknown action does nothing.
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
        // The conditions are tested again since the action arrives as a plain string and need not
        // come from a menu built for this record.
        if (record && record->maskSetId && _parts.masks)
            _parts.masks->load(*record->maskSetId);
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
    _parts.analytics.amplitude(QStringLiteral("result_details"));
    QCoro::Task<void> dialog = _parts.dialogs->showDetails(file);
    co_await std::move(dialog);
}

QCoro::Task<void> ResultActions::openMetrics(QString file)
{
    _parts.analytics.amplitude(QStringLiteral("result_quality_metrics"));
    QCoro::Task<void> dialog = _parts.dialogs->showMetrics(file);
    co_await std::move(dialog);
}

void ResultActions::openInFolder(const QString &file)
{
    if (_parts.desktop)
        _parts.desktop->revealFile(QFileInfo(file).absoluteFilePath());
}

QCoro::Task<void> ResultActions::renameFile(QString file)
{
    QPointer<ResultActions> self(this);
    // Taken before the dialog so that the old path can still be compared with the selection once
    // the file has moved.
    const QString absolute = QFileInfo(file).absoluteFilePath();
    QCoro::Task<ResultRenameOutcome> dialog = _parts.dialogs->rename(absolute);
    const ResultRenameOutcome outcome = co_await std::move(dialog);
    if (!self)
        co_return;
    // No new name and no error means the dialog was dismissed, which passes silently.
    if (!outcome.renamed) {
        if (!outcome.error.isEmpty())
            snack(t(QStringLiteral("result_rename_failed"), {{QStringLiteral("error"), outcome.error}}), /*error=*/true);
        co_return;
    }
    _parts.analytics.amplitude(QStringLiteral("rename_result"));
    // Keeps the viewer on the same result under its new name; another selection is left alone.
    if (QFileInfo(_parts.host->selectedResult()).absoluteFilePath() == absolute)
        _parts.host->selectResult(*outcome.renamed);
    // The file carries its new name even when its record could not follow: the list shows it.
    QCoro::Task<void> reloading = _parts.host->reload();
    co_await std::move(reloading);
    // The reload was a second suspension, so the object is checked once more. An error here
    // accompanies a rename that did happen.
    if (self && !outcome.error.isEmpty())
        snack(t(QStringLiteral("result_rename_failed"), {{QStringLiteral("error"), outcome.error}}), /*error=*/true);
}

// Works at once and without a question; deleteFile adds the confirmation and the notices around
// it.
bool ResultActions::deleteNow(const QString &file, QString *error)
{
    const QFileInfo info(file);
    const QString absolute = info.absoluteFilePath();
    // The viewer lets go of the file before it goes, and does not stay on a deleted result.
    if (const QString selected = _parts.host->selectedResult();
        !selected.isEmpty() && QFileInfo(selected).absoluteFilePath() == absolute)
        _parts.host->selectResult(QString());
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
    QCoro::Task<bool> question = _parts.dialogs->confirmDelete(name);
    const bool confirmed = co_await std::move(question);
    // The pointer is tested first, as everything below uses members.
    if (!self || !confirmed)
        co_return false;
    QString error;
    const bool deleted = deleteNow(file, &error);
    if (!deleted)
        snack(t(QStringLiteral("result_delete_failed"), {{QStringLiteral("error"), error}}), /*error=*/true);
    // Reloads after a failed deletion too, so the list is refreshed in either case.
    reloadDetached();
    co_return deleted;
}

QCoro::Task<void> ResultActions::unlockToPly(QString file)
{
    // Without the service the question is not even asked.
    if (!_parts.qwil)
        co_return;
    QPointer<ResultActions> self(this);
    const QFileInfo info(file);
    _parts.analytics.amplitude(QStringLiteral("Unlock_qwil"));
    QCoro::Task<std::optional<bool>> question = _parts.dialogs->askUnlock(info.fileName());
    const std::optional<bool> removeOriginal = co_await std::move(question);
    // The order matters: the pointer guards the member access, and begin() comes last because it
    // starts the job. A dismissed question therefore leaves no job running.
    if (!self || !removeOriginal || !_unlock->begin())
        co_return;
    // Unlocking tells nothing of how far it is.
    _unlock->setProgress(-1);
    // A share of the dialogs is kept in the coroutine, so the progress can still be hidden after
    // this object and its parts are gone.
    const std::shared_ptr<ResultDialogs> dialogs = _parts.dialogs;
    // Unlocking reads the whole file: off the UI thread.
    const QString path = info.absoluteFilePath();
    const bool remove = *removeOriginal;
    QwilService *qwil = _parts.qwil;
    // The lambda captures values and the service pointer but not this, since the work may outlast
    // the object. The service itself has to live until the work ends.
    QFuture<UnlockResult> unlocking = QtConcurrent::run([qwil, path, remove] {
        UnlockResult out;
        // An existing ".ply" of that name is not overwritten: the unlock fails and its text
        // reaches the user through the job.
        out.path = qwil->unlockQwilToPly(path, remove, /*replaceExisting=*/false, &out.error);
        return out;
    });
    co_await unlocking;
    // The await above has seen the future finish, so this does not block.
    const UnlockResult result = unlocking.result();
    if (!self) {
        // The job went with its owner; the wait it showed must not outlive the work.
        dialogs->hideProgress();
        co_return;
    }
    if (!result.path) {
        _unlock->finish(JobOutcome::failure(t(QStringLiteral("result_unlock_failed"), {{QStringLiteral("error"), result.error}}),
                                            result.error));
        co_return;
    }
    // Set before finish(), because the success notice in unlockEnded shows this name.
    _unlockedName = QFileInfo(*result.path).fileName();
    _unlock->finish(JobOutcome::success());
    // Slots connected to the job run during finish() and may have destroyed this object, hence
    // another check.
    if (self)
        _parts.analytics.amplitude(QStringLiteral("unlock_qwil_to_ply"), {{QStringLiteral("file_name"), info.fileName()}});
}

} // namespace zorv
