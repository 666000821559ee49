/*
 * Turns one picture into the project's thumbnail in the background. Both save methods end in
 * writeThumbnail, which encodes the file on a worker thread, waits briefly and then has the
 * thumbnail controller look at the folder again. The project path is read when a save starts, so a
 * project must be open by then; without one the save gives false.
 */
#include "inputs/thumbnail_choice.h"

#include "inputs/frame_selection.h"
#include "inputs/shown_image.h"
#include "inputs/thumbnail_controller.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

namespace zorv {

ThumbnailChoice::ThumbnailChoice(std::shared_ptr<FrameProject> project, ShownImage *shown,
                                 QPointer<ThumbnailController> thumbnails, QObject *parent)
    : QObject(parent)
    , _project(std::move(project))
    , _shown(shown)
    , _thumbnails(thumbnails)
{
}

QString ThumbnailChoice::projectPath() const
{
    return _project ? _project->projectPath() : QString();
}

bool ThumbnailChoice::hasThumbnail() const
{
    return ProjectThumbnail::exists(projectPath());
}

QCoro::Task<bool> ThumbnailChoice::writeThumbnail(QString projectPath, QString imageFile)
{
    if (projectPath.isEmpty())
        co_return false;
    // The object may be destroyed during either wait. The result then still tells whether the file
    // was written, and only the refresh is left out.
    QPointer<ThumbnailChoice> self(this);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QFuture<bool> writing = QtConcurrent::run(&ProjectThumbnail::write, projectPath, imageFile, now);
    const bool written = co_await writing;
    if (!written)
        co_return false;
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    if (self) {
        if (_thumbnails)
            _thumbnails->forceRefresh();
    }
    co_return true;
}

QCoro::Task<bool> ThumbnailChoice::saveImageAsThumbnail(QString imageFile)
{
    co_return co_await writeThumbnail(projectPath(), imageFile);
}

QCoro::Task<bool> ThumbnailChoice::saveSelectedImageAsThumbnail()
{
    const std::optional<QString> shown = _shown->shown();
    if (!shown)
        co_return false;
    co_return co_await writeThumbnail(projectPath(), *shown);
}

QCoro::QmlTask ThumbnailChoice::saveSelectedImageAsThumbnailQml()
{
    // The pointer goes in as a parameter because parameters are copied into the coroutine, while
    // captures would end with the temporary lambda.
    return [](QPointer<ThumbnailChoice> self) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->saveSelectedImageAsThumbnail();
    }(this);
}

} // namespace zorv
