#pragma once

#include "analytics/analytics.h"
#include "inputs/blur_scoring.h"
#include "inputs/excluded_frames.h"
#include "inputs/exiftool_service.h"
#include "inputs/frame_deletion.h"
#include "inputs/frame_project.h"
#include "inputs/image_metadata_text.h"
#include "inputs/image_source_lists.h"
#include "inputs/panorama_image_check.h"
#include "inputs/shown_image.h"
#include "inputs/strip_selection.h"
#include "inputs/thumbnail_choice.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <memory>
#include <optional>

namespace zorv {

class ThumbnailController;
class VideoController;

// The project's input frames, one part per job: the source lists and the frames on show
// (`lists`), the picture in the viewer and its tags (`shown`), the strip's selection
// (`selection`), the blur check (`blur`), excluding and restoring (`exclusion`), deleting
// (`deletion`), the project thumbnail (`thumbnail`) and the 360 check of picked pictures
// (`panoramaCheck`). It builds and wires the parts and does what spans them: switching the
// source on show and starting over for another project.
//
// Registered by the work screen and kept for the application's lifetime. UI thread only.
class ImageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the work screen")
    Q_PROPERTY(zorv::ImageSourceLists *lists READ lists CONSTANT FINAL)
    Q_PROPERTY(zorv::ShownImage *shown READ shown CONSTANT FINAL)
    Q_PROPERTY(zorv::StripSelection *selection READ selection CONSTANT FINAL)
    Q_PROPERTY(zorv::BlurScoring *blur READ blur CONSTANT FINAL)
    Q_PROPERTY(zorv::ExcludedFrames *exclusion READ exclusion CONSTANT FINAL)
    Q_PROPERTY(zorv::FrameDeletion *deletion READ deletion CONSTANT FINAL)
    Q_PROPERTY(zorv::ThumbnailChoice *thumbnail READ thumbnail CONSTANT FINAL)
    Q_PROPERTY(zorv::PanoramaImageCheck *panoramaCheck READ panoramaCheck CONSTANT FINAL)
    Q_PROPERTY(bool inputsLocked READ inputsLocked NOTIFY inputsLockedChanged FINAL)

public:
    struct Dependencies {
        std::shared_ptr<FrameProject> project;        // none: no project is open
        std::shared_ptr<FrameAlignments> alignments;  // none: no frame counts as used by a kept alignment
        std::shared_ptr<MediaTags> tags;  // required: the photos' tags (the studio's: exiftool)
        QPointer<VideoController> videos;             // its selection is cleared when a frame shows
        QPointer<ThumbnailController> thumbnails;     // reads the thumbnail again after one is saved
        // The deletion questions; none: the studio's dialogs without the used-frames question
        // (frames used by kept alignments then stay).
        std::shared_ptr<FrameDeletionDialogs> deletionDialogs;
        Analytics analytics;
    };

    explicit ImageController(Dependencies dependencies, QObject *parent = nullptr);
    ~ImageController() override;

    void setAnalytics(const Analytics &analytics);

    [[nodiscard]] ImageSourceLists *lists() const { return _lists; }
    [[nodiscard]] ShownImage *shown() const { return _shown; }
    [[nodiscard]] StripSelection *selection() const { return _selection; }
    [[nodiscard]] BlurScoring *blur() const { return _blur; }
    [[nodiscard]] ExcludedFrames *exclusion() const { return _exclusion; }
    [[nodiscard]] FrameDeletion *deletion() const { return _deletion; }
    [[nodiscard]] ThumbnailChoice *thumbnail() const { return _thumbnail; }
    [[nodiscard]] PanoramaImageCheck *panoramaCheck() const { return _panoramaCheck; }

    [[nodiscard]] bool inputsLocked() const;
    // Tells QML that the lock may have changed (the shell calls it when the queue changes).
    void notifyInputsLockedChanged();

    // Clears the sources and loads every source of "<P>/colmap/<image folder>": its loose images as
    // "default" (selected when nothing is), every "input…" and "pano_camera…" sub-folder.
    QCoro::Task<> loadExistingImages(QString projectPath);
    // Shows `source`: nothing selected, previewed or shown, its frames in the strip.
    Q_INVOKABLE void selectSource(const QString &source);
    Q_INVOKABLE void clearSourceSelection();
    // Back to the state of a new controller (a project closes or another opens).
    Q_INVOKABLE void reset();

signals:
    void inputsLockedChanged();

private:
    std::shared_ptr<FrameProject> _project;
    ImageSourceLists *_lists;
    ShownImage *_shown;
    StripSelection *_selection;
    BlurScoring *_blur;
    ExcludedFrames *_exclusion;
    FrameDeletion *_deletion;
    ThumbnailChoice *_thumbnail;
    PanoramaImageCheck *_panoramaCheck;
};

} // namespace zorv
