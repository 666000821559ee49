/*
 * Lets the input sources panel work with the session and the image controller through small
 * interfaces, and passes their change signals on to it. Each adapter holds its controller weakly,
 * so a call that needs a destroyed controller does nothing or returns a neutral value.
 * panelDependencies puts one shared adapter into several slots of the panel, so those slots see
 * the same state, such as the opened mark. followSession and followImages then route the signals
 * into one refresh call.
 */
#include "workspace/input_source_wiring.h"

#include "inputs/frame_selection.h"
#include "inputs/image_controller.h"
#include "projects/project_controller.h"

namespace zorv {

namespace {

// canRemoveFrames is a plain function that passes a task on, so its answer without a session has
// to be a task too.
QCoro::Task<bool> framesMayGo()
{
    co_return true;
}

} // namespace

SessionInputProject::SessionInputProject(ProjectController *session, std::optional<ScreenProject> screen)
    : _session(session)
    , _screen(std::move(screen))
{
}

bool SessionInputProject::ready() const
{
    // Without a screen project the mark is not looked at. Nothing in this class takes the mark
    // back once it is set.
    return !_screen || _opened;
}

QString SessionInputProject::projectPath() const
{
    if (_screen)
        return _screen->projectPath;
    return _session ? _session->projectPath() : QString();
}

QString SessionInputProject::sourceImageFolder() const
{
    // Only a panorama outside the V2 pipeline uses "images": panorama true with V2 false gives
    // "images", while panorama true with V2 true gives "input". The V2 flag alone changes nothing.
    if (_screen)
        return _screen->is360Panorama && !_screen->is360V2Pipeline ? QStringLiteral("images") : QStringLiteral("input");
    return _session ? _session->sourceImageFolder() : QStringLiteral("input");
}

bool SessionInputProject::is360Panorama() const
{
    if (_screen)
        return _screen->is360Panorama;
    return _session && _session->is360Panorama();
}

bool SessionInputProject::is360V2Pipeline() const
{
    if (_screen)
        return _screen->is360V2Pipeline;
    return _session && _session->is360V2Pipeline();
}

bool SessionInputProject::inputsLocked() const
{
    // The lock comes from the session even when a screen project supplies the path and kind.
    return _session && _session->inputsLocked();
}

void SessionInputProject::showInputsLocked()
{
    if (_session)
        _session->showInputsLocked();
}

QString SessionInputProject::selectedPly() const
{
    return _session ? _session->selectedPly() : QString();
}

void SessionInputProject::closeResult()
{
    if (_session)
        _session->selectPly(QString());
}

QCoro::Task<> SessionInputProject::loadDirectoryTree()
{
    // The pointer is copied into the coroutine, and no member is read after the wait begins.
    QPointer<ProjectController> session = _session;
    if (session)
        co_await session->loadDirectoryTree();
}

QCoro::Task<bool> SessionInputProject::canRemoveFrames(QQuickItem *context, QStringList files)
{
    if (!_session)
        return framesMayGo();
    return _session->canRemoveFrames(context, std::move(files));
}

QCoro::Task<bool> SessionInputProject::deleteFrameExclusions(QString projectPath, QString imageFolder, QString id)
{
    // Works from the given path and folder alone, so it needs no session.
    return FrameExclusion::deleteSource(std::move(projectPath), std::move(imageFolder), std::move(id));
}

ImageControllerInputs::ImageControllerInputs(ImageController *images)
    : _images(images)
{
}

QMap<QString, QStringList> ImageControllerInputs::imageSources() const
{
    return _images ? _images->lists()->sourceMap() : QMap<QString, QStringList>();
}

QCoro::Task<> ImageControllerInputs::loadImagesForSource(QString id, QString projectPath)
{
    QPointer<ImageController> images = _images;
    if (images)
        co_await images->lists()->loadImagesForSource(id, projectPath);
}

void ImageControllerInputs::setSourceImages(QString id, QStringList files)
{
    if (!_images)
        return;
    // The lists are replaced as a whole, so the current map is copied, one entry is set and the
    // map is handed back. An existing entry for this id is overwritten; the other sources keep
    // theirs.
    QMap<QString, QStringList> sources = _images->lists()->sourceMap();
    sources.insert(id, files);
    _images->lists()->setSources(sources);
}

void ImageControllerInputs::removeSourceImages(QString id)
{
    // An unknown id returns early, so setSources is not called with an unchanged map.
    if (!_images || !_images->lists()->sourceMap().contains(id))
        return;
    QMap<QString, QStringList> sources = _images->lists()->sourceMap();
    sources.remove(id);
    _images->lists()->setSources(sources);
}

void ImageControllerInputs::selectSource(QString id)
{
    if (_images)
        _images->selectSource(id);
}

void ImageControllerInputs::clearSourceSelection()
{
    if (_images)
        _images->clearSourceSelection();
}

int ImageControllerInputs::usedFrameCount(QString id) const
{
    // A caller cannot tell a missing controller from a source with no used frames: both give 0.
    return _images ? _images->exclusion()->usedFrameCount(id) : 0;
}

QCoro::Task<bool> ImageControllerInputs::saveImageAsThumbnail(QString image)
{
    QPointer<ImageController> images = _images;
    if (!images)
        co_return false;
    co_return co_await images->thumbnail()->saveImageAsThumbnail(image);
}

QCoro::Task<QList<Non360Report>> ImageControllerInputs::findNon360Images(QStringList paths)
{
    QPointer<ImageController> images = _images;
    QList<Non360Report> reports;
    if (!images)
        co_return reports;
    const QList<Non360Image> found = co_await images->panoramaCheck()->findNon360Images(paths);
    for (const Non360Image &image : found)
        reports.append(Non360Report{image.path, image.aspectRatio});
    co_return reports;
}

InputSourceWidget::Dependencies panelDependencies(const std::shared_ptr<SessionInputProject> &project,
                                                  const std::shared_ptr<ImageControllerInputs> &images)
{
    InputSourceWidget::Dependencies deps;
    if (project) {
        deps.project = project;
        deps.lock = project;
        deps.result = project;
        deps.removal = project;
    }
    if (images) {
        deps.frameLists = images;
        deps.frames = images;
        deps.thumbnail = images;
        deps.panoramaCheck = images;
    }
    return deps;
}

// The widget is the receiver, so Qt drops a connection when either end is destroyed. A second call
// for the same pair would connect again, and each signal would then notify twice.
void followImages(InputSourceWidget &widget, ImageController &images)
{
    QObject::connect(images.lists(), &ImageSourceLists::sourcesChanged, &widget, &InputSourceWidget::notifyImagesChanged);
    QObject::connect(images.exclusion(), &ExcludedFrames::stateChanged, &widget, &InputSourceWidget::notifyImagesChanged);
    QObject::connect(&images, &ImageController::inputsLockedChanged, &widget, &InputSourceWidget::notifyImagesChanged);
}

void followSession(InputSourceWidget &widget, ProjectController &session)
{
    QObject::connect(&session, &ProjectController::selectedPlyChanged, &widget, &InputSourceWidget::notifyImagesChanged);
    QObject::connect(&session, &ProjectController::identityChanged, &widget, &InputSourceWidget::notifyImagesChanged);
    QObject::connect(&session, &ProjectController::openJobsChanged, &widget, &InputSourceWidget::notifyImagesChanged);
}

} // namespace zorv
