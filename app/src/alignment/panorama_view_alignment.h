#pragma once

// The way 360 frames are aligned when the installed COLMAP has neither spherical cameras nor camera
// rigs: every frame's perspective views (the eight views of the rig layout, cut by the camera or by
// the studio from a panorama) are plain pinhole images, matched with the views of the same and the next frames,
// and mapped with their known intrinsics held fixed.

#include "core/json.h"
#include "system/tool_pipeline.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace zorv {

class PanoramaViewAlignment
{
public:
    // The frames' views in frame order, each frame's views in name order; names relative to
    // `imagesFolder` with "/". Views the studio cut from a panorama, "<dir>/<stem>_view<k>.jpg",
    // belong to the panorama "<dir>/<stem>"; any other file is left out.
    [[nodiscard]] static QList<QStringList> cutViewsByPanorama(const QString &imagesFolder);
    // The panorama "<dir>/<stem>" a cut view belongs to, or empty.
    [[nodiscard]] static QString panoramaOfCutView(const QString &viewName);
    // The name of view `index` cut from the panorama at `panoramaName` (relative, "/"-separated).
    [[nodiscard]] static QString cutViewName(const QString &panoramaName, int index);
    // The image files under `folder`, relative with "/", in name order.
    [[nodiscard]] static QStringList imagesIn(const QString &folder);
    // Rig views "pano_camera<k>/cam<k>_<frame>" belong to "<frame>".
    [[nodiscard]] static QList<QStringList> rigViewsByFrame(const QString &imagesFolder);

    // "a b" lines: every view with the other views of its frame and with every view of the next
    // `window` frames (the frame order is the capture order, as for sequential matching).
    [[nodiscard]] static QByteArray pairList(const QList<QStringList> &viewsByFrame, int window);
    // How many following frames a view is matched with: the user's "SequentialMatching.overlap"
    // when it is a positive whole number, else a few frames.
    [[nodiscard]] static int frameWindow(const Json &sequentialOptions);

    // COLMAP's pair matching of the listed pairs; `prepare` writes the list from the views that
    // `views` finds when the step starts.
    [[nodiscard]] static PipelineStep pairMatchingStep(const QString &database, const QString &pairListPath,
                                                       std::function<QList<QStringList>()> views, int window,
                                                       bool useGpu);

    // One extraction per view size: a shared pinhole camera whose focal length is that of a 90°
    // view (half the size), read from an image list of the views of that size.
    [[nodiscard]] static QList<PipelineStep> cutViewExtractionSteps(const QString &imagesFolder,
                                                                    const QString &database,
                                                                    const QString &listFolder,
                                                                    const Json &userOptions, bool useGpu);

    // Mapping with the intrinsics held: the focal lengths are known from the views' geometry.
    [[nodiscard]] static QStringList fixedIntrinsicsMapper(const QString &database, const QString &imagesFolder,
                                                           const QString &outputFolder);

    // The one job-log line of each way.
    [[nodiscard]] static QString cutViewLine();
    [[nodiscard]] static QString rigFreeLine();
};

} // namespace zorv
