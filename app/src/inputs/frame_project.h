#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

class QQuickItem;

namespace zorv {

// What the frame controllers need from the open project, which lives in a folder above this one.
// The studio passes the open-project session's side in; tests pass a small double. UI thread only.
class FrameProject
{
public:
    virtual ~FrameProject() = default;

    [[nodiscard]] virtual QString projectPath() const = 0;       // "" when no project is open
    [[nodiscard]] virtual QString sourceImageFolder() const = 0;  // "images" for 360 rig projects; "" reads as "input"
    [[nodiscard]] virtual bool inputsLocked() const = 0;          // a 360 project with queued jobs
    [[nodiscard]] virtual bool is360Project() const = 0;
    // Reads the project's file tree again; not awaited.
    virtual void loadDirectoryTree() = 0;
    // Explains in its own dialog when queued or running jobs use any of `files`; true when the
    // files may go.
    virtual QCoro::Task<bool> canRemoveFrames(QQuickItem *context, QStringList files) = 0;
    // Shows the restore-conflict notice ("frame_exclude.restore_conflict" with {count}).
    virtual void showRestoreConflict(int count) = 0;
    // Clears the selected result file and the text viewer's selection, so a chosen video shows.
    virtual void clearResultSelection() = 0;
};

// Which kept alignments were made from given frames.
class FrameAlignments
{
public:
    virtual ~FrameAlignments() = default;

    // Numbers of the kept alignments made from any of `files` at their current size and time; an
    // empty list on any failure. Called on a worker thread: an implementation touches files only,
    // never a QObject.
    [[nodiscard]] virtual QList<int> alignmentsUsing(const QString &projectPath, const QStringList &files) const = 0;
};

} // namespace zorv
