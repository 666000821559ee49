#pragma once

#include "workspace/input_source_widget.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace zorv {

class ImageController;
class ProjectController;

// The project one work screen shows: the panel works on it alone, whatever the session held
// before the screen's opening step.
struct ScreenProject {
    QString projectPath;
    bool is360Panorama = false;
    bool is360V2Pipeline = false;
};

// The open project's session as the input sources panel sees it. Without a screen project the
// path and kind are the session's and the panel is always ready; with one they are the screen's,
// and the panel is ready once the session has opened that project (markOpened). The session may
// go first: then there is no project, no result and no lock.
class SessionInputProject : public InputSourceProject, public InputsLock, public OpenResult, public SourceRemoval
{
public:
    explicit SessionInputProject(ProjectController *session, std::optional<ScreenProject> screen = std::nullopt);

    void markOpened() { _opened = true; }

    [[nodiscard]] bool ready() const override;
    [[nodiscard]] QString projectPath() const override;
    [[nodiscard]] QString sourceImageFolder() const override;
    [[nodiscard]] bool is360Panorama() const override;
    [[nodiscard]] bool is360V2Pipeline() const override;
    [[nodiscard]] bool inputsLocked() const override;
    void showInputsLocked() override;
    [[nodiscard]] QString selectedPly() const override;
    void closeResult() override;
    QCoro::Task<> loadDirectoryTree() override;
    // Without a session nothing can use the frames: they may go.
    QCoro::Task<bool> canRemoveFrames(QQuickItem *context, QStringList files) override;
    QCoro::Task<bool> deleteFrameExclusions(QString projectPath, QString imageFolder, QString id) override;

private:
    QPointer<ProjectController> _session;
    std::optional<ScreenProject> _screen;
    bool _opened = false;
};

// The image controller's lists (the frames of every source, the shown source, the 360 check and
// the thumbnail). The controller may go first: then the lists read empty and changes go nowhere.
class ImageControllerInputs : public SourceFrameLists,
                              public SourceThumbnail,
                              public InputSourceFrames,
                              public PanoramaCheck
{
public:
    explicit ImageControllerInputs(ImageController *images);

    [[nodiscard]] QMap<QString, QStringList> imageSources() const override;
    QCoro::Task<> loadImagesForSource(QString id, QString projectPath) override;
    void setSourceImages(QString id, QStringList files) override;
    void removeSourceImages(QString id) override;
    void selectSource(QString id) override;
    void clearSourceSelection() override;
    [[nodiscard]] int usedFrameCount(QString id) const override;
    QCoro::Task<bool> saveImageAsThumbnail(QString image) override;
    QCoro::Task<QList<Non360Report>> findNon360Images(QStringList paths) override;

private:
    QPointer<ImageController> _images;
};

// The panel's parts over the session and the image controller (either may be null: that side is
// then left out).
InputSourceWidget::Dependencies panelDependencies(const std::shared_ptr<SessionInputProject> &project,
                                                  const std::shared_ptr<ImageControllerInputs> &images);

// Rebuilds the panel's rows when the open result, the project's kind or its jobs change.
void followSession(InputSourceWidget &widget, ProjectController &session);

// Rebuilds the panel's rows when the image lists, the excluded frames or the inputs lock change.
void followImages(InputSourceWidget &widget, ImageController &images);

} // namespace zorv
