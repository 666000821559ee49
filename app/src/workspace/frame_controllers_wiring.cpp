/*
 * Answers the frame controllers' questions about the open project by passing each one on to the
 * session, and looks up which alignments use given frames. The session and the text viewer are
 * held weakly, so every call tests its pointer first and falls back to a neutral answer once the
 * object is gone. The alignment lookup keeps no state and reads the history anew on each call.
 */
#include "workspace/frame_controllers_wiring.h"

#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_history.h"
#include "inputs/image_controller.h"
#include "inputs/thumbnail_controller.h"
#include "inputs/video_controller.h"
#include "projects/project_controller.h"
#include "projects/text_file_controller.h"
#include "core/translations.h"
#include "modeling/modeling_queue_ui.h"

namespace zorv {

using namespace Qt::StringLiterals;

SessionFrameProject::SessionFrameProject(ProjectController *session, TextFileController *text)
    : _session(session), _text(text)
{
}

QString SessionFrameProject::projectPath() const
{
    return _session ? _session->projectPath() : QString();
}

QString SessionFrameProject::sourceImageFolder() const
{
    return _session ? _session->sourceImageFolder() : u"input"_s;
}

bool SessionFrameProject::inputsLocked() const
{
    return _session && _session->inputsLocked();
}

bool SessionFrameProject::is360Project() const
{
    return _session && _session->is360Panorama();
}

void SessionFrameProject::loadDirectoryTree()
{
    if (_session)
        _session->loadDirectoryTree();
}

QCoro::Task<bool> SessionFrameProject::canRemoveFrames(QQuickItem *context, QStringList files)
{
    // The local copy lives in the coroutine, and nothing after the await touches a member. Without
    // a session the answer is true, so removal goes ahead unasked.
    const QPointer<ProjectController> session = _session;
    if (!session)
        co_return true;
    co_return co_await session->canRemoveFrames(context, std::move(files));
}

void SessionFrameProject::showRestoreConflict(int count)
{
    ModelingQueueUi::info(Translations::text(u"frame_exclude.restore_conflict"_s, {{u"count"_s, count}}), QString(),
                          QueueInfoSeverity::Warning);
}

void SessionFrameProject::clearResultSelection()
{
    // Each pointer is tested on its own, since either object can be gone while the other still has
    // a selection to clear.
    if (_session)
        _session->selectPly(QString());
    if (_text)
        _text->clearSelection();
}

QList<int> HistoryFrameAlignments::alignmentsUsing(const QString &projectPath, const QStringList &files) const
{
    const Result<AlignmentHistory> history = AlignmentHistory::read(projectPath);
    // A history that can't be read gives the same empty list as frames no alignment uses; the
    // caller can't tell the two apart.
    if (!history.value)
        return {};
    return AlignmentFrameSync::alignmentsUsing(projectPath, *history.value, files);
}

} // namespace zorv
