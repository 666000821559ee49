/*
 * Builds the parts that handle a project's input frames and connects them. The constructor creates
 * them in order of need, because later parts receive pointers to earlier ones, and each is a child
 * of the controller, so Qt deletes them with it. The other methods forward to the parts or combine
 * them: switching the source clears the selection and then changes the list, and a reset takes
 * that same path before it empties the lists and the blur results.
 */
#include "inputs/image_controller.h"

#include "inputs/thumbnail_controller.h"
#include "inputs/video_controller.h"

namespace zorv {

ImageController::ImageController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _project(dependencies.project)
{
    Q_ASSERT(dependencies.tags);
    const std::shared_ptr<MediaTags> tags = dependencies.tags;
    _lists = new ImageSourceLists(_project, this);
    _shown = new ShownImage(tags, this);
    _selection = new StripSelection(_lists, _shown, dependencies.videos, this);
    _blur = new BlurScoring(_lists, _selection, this);
    _exclusion = new ExcludedFrames(_project, {_lists, _selection, _shown, _blur}, this);
    FrameDeletion::Dependencies deletion;
    deletion.project = _project;
    deletion.alignments = std::move(dependencies.alignments);
    deletion.dialogs = std::move(dependencies.deletionDialogs);
    deletion.lists = _lists;
    deletion.selection = _selection;
    deletion.blur = _blur;
    deletion.exclusion = _exclusion;
    _deletion = new FrameDeletion(std::move(deletion), this);
    _thumbnail = new ThumbnailChoice(_project, _shown, dependencies.thumbnails, this);
    _panoramaCheck = new PanoramaImageCheck(tags, this);
    // The lists are built first, so their frame model can get the selection and blur parts only
    // here, once both exist.
    _lists->frameModel()->setFlagSources(_selection, _blur);
    setAnalytics(dependencies.analytics);
}

ImageController::~ImageController() = default;

void ImageController::setAnalytics(const Analytics &analytics)
{
    _blur->setAnalytics(analytics);
    _exclusion->setAnalytics(analytics);
    _deletion->setAnalytics(analytics);
}

bool ImageController::inputsLocked() const
{
    return _project && _project->inputsLocked();
}

void ImageController::notifyInputsLockedChanged()
{
    emit inputsLockedChanged();
}

QCoro::Task<> ImageController::loadExistingImages(QString projectPath)
{
    QPointer<ImageController> self(this);
    QPointer<ImageSourceLists> lists = _lists;
    const bool listed = co_await lists->listAllSources(std::move(projectPath));
    // The controller may have been deleted while the folders were listed. A listing that answers
    // false leaves the selection as it is.
    if (!self || !listed)
        co_return;
    if (!_lists->hasSelectedSource() && _lists->sourceMap().contains(QStringLiteral("default")))
        selectSource(QStringLiteral("default"));
}

void ImageController::selectSource(const QString &source)
{
    _selection->clear();
    _lists->showSource(source);
}

void ImageController::clearSourceSelection()
{
    _selection->clear();
    _lists->showSource(std::nullopt);
    _shown->clearMetadata();
}

void ImageController::reset()
{
    clearSourceSelection();
    _lists->reset();
    _blur->reset();
}

} // namespace zorv
