/*
 * Deletes the selected frames from disk and then brings the lists, the selection, the blur data
 * and the exclusion list into line with what is left. deleteSelectedFrames is one long coroutine:
 * it asks the project whether the frames may go, looks up on a worker thread which kept alignments
 * use them, asks the user, removes the files and updates the in-memory state. The controller or
 * the calling item can vanish during any of these waits, so liveness is tested again before
 * members are used. StudioFrameDeletionDialogs supplies the questions and the error notice.
 */
#include "inputs/frame_deletion.h"

#include "core/logging.h"
#include "core/translations.h"
#include "inputs/blur_scoring.h"
#include "inputs/excluded_frames.h"
#include "inputs/frame_selection.h"
#include "inputs/image_source_lists.h"
#include "inputs/strip_selection.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_util.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QtConcurrent/QtConcurrentRun>

namespace zorv {

FrameDeletion::FrameDeletion(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
{
    // After this the dialogs pointer is set, so the deletion code calls through it without a null
    // test.
    if (!_deps.dialogs)
        _deps.dialogs = std::make_shared<StudioFrameDeletionDialogs>(nullptr);
}

bool FrameDeletion::inputsLocked() const
{
    // Without a project nothing is locked.
    return _deps.project && _deps.project->inputsLocked();
}

QCoro::Task<QList<int>> FrameDeletion::alignmentsUsingSelection()
{
    // The path and the file list are fetched here on the UI thread, so the worker gets plain
    // copies and touches no controller or project object.
    const QString project = _deps.project ? _deps.project->projectPath() : QString();
    if (project.isEmpty() || (_deps.project && _deps.project->is360Project()) || !_deps.alignments)
        co_return QList<int>();
    const QStringList files = _deps.selection->framesOfAction(/*withShownImage=*/false);
    // Shared with the worker, so the look-up outlives a controller deleted while it runs.
    const std::shared_ptr<const FrameAlignments> lookUp = _deps.alignments;
    QFuture<QList<int>> finding = QtConcurrent::run([lookUp, project, files]() -> QList<int> {
        // An exception would otherwise be carried by the future and thrown again at the co_await.
        // A failed look-up counts as "no alignment uses them", which leads to the plain
        // confirmation.
        try {
            return lookUp->alignmentsUsing(project, files);
        } catch (...) {
            return {};
        }
    });
    // No member is read after this wait, so the controller may be gone by the time it ends.
    co_return co_await finding;
}

QCoro::Task<> FrameDeletion::deleteSelectedFrames(QQuickItem *context)
{
    // In multi-select mode an empty selection means there is nothing to act on, whatever
    // hasSelectedImages() answers.
    if (!_deps.selection->hasSelectedImages()
        || (_deps.selection->multiSelectMode() && _deps.selection->selection().isEmpty()) || inputsLocked())
        co_return;
    QPointer<FrameDeletion> self(this);
    QPointer<QQuickItem> view(context);
    // True when the controller has been destroyed, or when an item was given and has since been
    // destroyed. A null `context` is legitimate and does not count as gone. After a wait the raw
    // pointer may dangle, so it is only compared with null here.
    const auto gone = [&] { return !self || (context && !view); };

    QStringList files = _deps.selection->framesOfAction(/*withShownImage=*/true);
    if (_deps.project) {
        // Held for the wait: the project side may be replaced while its dialog is open.
        const std::shared_ptr<FrameProject> project = _deps.project;
        const bool may = co_await project->canRemoveFrames(context, files);
        if (!may || gone())
            co_return;
    }
    const QList<int> alignments = co_await alignmentsUsingSelection();
    if (gone())
        co_return;
    if (!alignments.isEmpty()) {
        // A local owner keeps the dialogs object alive while its question is open, even if this
        // controller is destroyed meanwhile.
        const std::shared_ptr<FrameDeletionDialogs> dialogs = _deps.dialogs;
        const QString choice = co_await dialogs->askUsedFrames(context, alignments);
        // An empty answer is a cancel, and also what the studio's dialogs give when they have no
        // choice service.
        if (gone() || choice.isEmpty())
            co_return;
        if (choice == u"exclude") {
            // Frames that are already excluded are skipped, so only those still included are
            // handed over. No file is deleted on this route.
            QList<int> included;
            for (int i : _deps.selection->selectedFrameIndices()) {
                if (!_deps.lists->isExcludedFrame(i))
                    included << i;
            }
            co_await _deps.exclusion->excludeFrames(included);
            co_return;
        }
        // Any answer other than the two known words leaves the files alone.
        if (choice != u"delete")
            co_return;
    } else {
        const std::shared_ptr<FrameDeletionDialogs> dialogs = _deps.dialogs;
        const bool confirmed = co_await dialogs->confirmDelete(context, int(files.size()));
        if (!confirmed || gone())
            co_return;
    }
    _analytics.ga(QStringLiteral("click_delete_selected_frames"));
    _analytics.amplitude(QStringLiteral("click_delete_selected_frames"));

    // The selection may have moved while the dialogs were open: take the frames again.
    files = _deps.selection->framesOfAction(/*withShownImage=*/true);
    const QString project = _deps.lists->projectPath();
    QStringList deleted;
    QString error;
    // Stops at the first file that cannot be removed. With a, b and c where b fails, `deleted`
    // holds only a, while b and c stay on disk and in the lists.
    for (const QString &file : std::as_const(files)) {
        if (!QFileInfo::exists(file)) {
            deleted << file;  // already gone: it leaves the lists too
            continue;
        }
        QFile handle(file);
        if (!handle.remove()) {
            error = QStringLiteral("%1: %2").arg(file, handle.errorString());
            break;
        }
        deleted << file;
    }
    // Deleted frames leave the lists even when a later one failed, so the strip never shows files
    // that are gone; the exclusion list forgets them so it names only frames on disk.
    if (FrameInclusion::isActive(project)) {
        // Passing the deleted frames as the ones to include takes their entries out. mark() writes
        // the list file even when nothing changes, and the mere existence of that file switches a
        // project to list mode, hence the test above.
        QStringList none;
        co_await FrameExclusion::mark(project, none, deleted);
        // Only the controller matters from here on: the files are gone, so the lists must be
        // corrected even if the item that asked has been destroyed.
        if (!self)
            co_return;
    }
    _deps.lists->dropFromShownSource(deleted);
    QStringList visible = _deps.lists->visibleFrames();
    for (const QString &file : std::as_const(deleted))
        visible.removeAll(file);
    _deps.blur->forgetFrames(deleted);
    // Cleared before the shorter list goes in, so that no selected index is left pointing at a
    // frame that has moved up.
    _deps.selection->clear();
    _deps.lists->setVisible(std::move(visible));
    _deps.lists->notifyChanged();
    _deps.lists->reloadDirectoryTree();
    // Reported last, when the lists already match the disk. If the item that asked is gone, the
    // log entry is all that remains.
    if (!error.isEmpty()) {
        qCWarning(lcAlignment) << "frame deletion failed:" << error;
        if (!context || view)
            _deps.dialogs->showDeleteError(context, error);
    }
}

QCoro::QmlTask FrameDeletion::deleteSelectedFramesQml(QQuickItem *context)
{
    return deleteSelectedFrames(context);
}

// --- the studio's deletion dialogs ----------------------------------------------------------------

StudioFrameDeletionDialogs::StudioFrameDeletionDialogs(ChoiceDialogService *dialogs)
    : _dialogs(dialogs)
{
}

QCoro::Task<bool> StudioFrameDeletionDialogs::confirmDelete(QQuickItem *context, int count)
{
    const QString body = Translations::text(QStringLiteral("delete_selected_files"),
                                            {{QStringLiteral("totalSelected"), count}});
    co_return co_await DialogUtil::showConfirmDialog(context, QStringLiteral("delete_file"), body,
                                                     QStringLiteral("cancel"), QStringLiteral("delete"),
                                                     QColor(0xFF, 0x3B, 0x30));
}

QCoro::Task<QString> StudioFrameDeletionDialogs::askUsedFrames(QQuickItem *, QList<int> alignments)
{
    // The service is held weakly and may be gone; the empty string returned then reads as a cancel
    // in deleteSelectedFrames.
    const QPointer<ChoiceDialogService> dialogs = _dialogs;
    if (!dialogs)
        co_return QString();
    QStringList labels;
    for (int n : alignments)
        labels << Translations::text(QStringLiteral("alignment.group"), {{QStringLiteral("n"), n}});
    const QString body = Translations::text(QStringLiteral("frame_delete.used_body"),
                                            {{QStringLiteral("alignments"), labels.join(QStringLiteral(", "))}});
    const QList<ChoiceText> paragraphs{choiceText(body)};
    // The variant in each button is the answer it gives, and "delete" and "exclude" must match the
    // words deleteSelectedFrames compares with. Cancel carries an invalid variant, whose
    // toString() below is the empty string.
    const QList<ChoiceButton> buttons{
        ChoiceButton{Translations::text(QStringLiteral("cancel")), QVariant(), false, false},
        ChoiceButton{Translations::text(QStringLiteral("frame_delete.delete_anyway")), QStringLiteral("delete"), false,
                     true},
        ChoiceButton{Translations::text(QStringLiteral("frame_delete.exclude_instead")), QStringLiteral("exclude"), true,
                     false}};
    const QVariant answer =
        co_await dialogs->showChoiceDialog(Translations::text(QStringLiteral("frame_delete.used_title")), paragraphs, buttons);
    co_return answer.toString();
}

void StudioFrameDeletionDialogs::showDeleteError(QQuickItem *context, QString error)
{
    DialogUtil::showAlertDialog(context, QStringLiteral("error"),
                                Translations::text(QStringLiteral("file_delete_error"), {{QStringLiteral("error"), error}}));
}

} // namespace zorv
