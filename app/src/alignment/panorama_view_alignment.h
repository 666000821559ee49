#pragma once

// The way 360 frames are aligned when the installed COLMAP has neither spherical cameras nor camera
// rigs: every frame's perspective views (the eight views of the rig layout, cut by the camera or by
// the studio from a panorama) are plain pinhole images, matched with the views of the same and the next frames,
// and mapped with their known intrinsics held fixed.

#include "alignment/scene_reason.h"
#include "core/json.h"
#include "system/tool_pipeline.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace zorv {

// Which input panorama a cut view belongs to. Views are named after their panorama's whole name,
// its extension included, so that "a.jpg" and "a.png" keep views of their own; views cut before
// names kept the extension ("<dir>/<stem>_view<k>.jpg", in older projects' models) are read as the
// one panorama with that stem, and as none where two share it. The one place that maps a view's
// name back to its input: the model check, the masks and anything else that does so asks here.
class CutViewIndex
{
public:
    // `panoramas`: the input panoramas, relative to the input folder with "/".
    explicit CutViewIndex(const QStringList &panoramas);
    // The input panorama `viewName` was cut from, or empty.
    [[nodiscard]] QString panoramaOf(const QString &viewName) const;

private:
    std::map<QString, QString> _byCutName;  // cut name (see PanoramaViewAlignment::cutViewBase) -> panorama
    std::map<QString, QString> _byStem;     // "<dir>/<stem>" -> panorama, stems one panorama alone has
};

class PanoramaViewAlignment
{
public:
    // The name of view `index` (0-7) cut from the panorama at `panoramaName` (relative, "/"):
    // "<dir>/<name>_view<k>.jpg", the panorama's name with its extension. COLMAP reads each line
    // of a pair list as two names split at a space and skips lines that start with "#", so
    // whitespace anywhere in the path and a leading "#" become "_".
    [[nodiscard]] static QString cutViewName(const QString &panoramaName, int index);
    // What the names of one cut view's siblings share: the view's name without "_view<k>.jpg",
    // or empty for a name that is no cut view. A key that groups views, not an input's name.
    [[nodiscard]] static QString cutViewBase(const QString &viewName);
    // The input panorama among `panoramas` that `viewName` was cut from, or empty (CutViewIndex
    // for many views).
    [[nodiscard]] static QString panoramaOfCutView(const QString &viewName, const QStringList &panoramas);
    // Panoramas whose views would take the same names ("a b.jpg" and "a_b.jpg" in one folder):
    // one "<a>, <b>" entry per shared name, in name order, each name as visibleName() shows it;
    // empty when every panorama keeps its own.
    [[nodiscard]] static QStringList sharedCutViewNames(const QStringList &panoramas);
    // Why such panoramas are refused, naming the first few of `shared` (sharedCutViewNames).
    [[nodiscard]] static SceneReason sharedNamesReason(const QStringList &shared);
    // Each panorama's views under `imagesFolder`, in the order of `panoramas`, each in name
    // order (an empty list for a panorama none of whose views is there); names relative with "/".
    [[nodiscard]] static QList<QStringList> cutViewsByPanorama(const QString &imagesFolder,
                                                               const QStringList &panoramas);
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
    // `views` finds when the step starts. A run that leaves no verified pair in the database
    // fails, saying whether COLMAP knew the listed images at all. When it knew them and still
    // verified none, the pictures are the cause: `unmatched` (when given) is told why, in the
    // words the job's user reads.
    [[nodiscard]] static PipelineStep pairMatchingStep(const QString &database, const QString &pairListPath,
                                                       std::function<QList<QStringList>()> views, int window,
                                                       bool useGpu,
                                                       std::function<void(const SceneReason &)> unmatched = {});
    // Why a pair matching left nothing to map, in the words of a missing output ("matched view
    // pair: ..."), or empty when the database holds a verified pair. `pairList` as written.
    // `sceneReason` (when given) gets the user's reason where COLMAP knew listed images and kept
    // no pair of them.
    [[nodiscard]] static QString unmatchedPairs(const QString &database, const QByteArray &pairList,
                                                SceneReason *sceneReason = nullptr);

    // One extraction per view size: a shared pinhole camera whose focal length is that of a 90°
    // view (half the size), read from an image list of the views of that size.
    [[nodiscard]] static QList<PipelineStep> cutViewExtractionSteps(const QString &imagesFolder,
                                                                    const QStringList &panoramas,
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
