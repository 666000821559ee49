/*
 * Turns folders of perspective views into the command lines and text files COLMAP needs to align
 * them without a rig. Views are found on disk, traced to their panorama or frame by name, grouped,
 * and written out as image lists for extraction and a pair list for matching. The name is the one
 * link between a view and its source, so the functions that make and parse names must agree.
 * Extraction has to fill the database before matching, which looks images up there by the same
 * relative names; afterwards the database is queried, so a matcher that exits cleanly without a
 * verified pair still fails.
 */
#include "alignment/panorama_view_alignment.h"

#include "alignment/cancellable_tool_run.h"
#include "alignment/colmap_align_options.h"
#include "alignment/colmap_pipeline_args.h"
#include "core/visible_name.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// When the user gave no overlap: each frame's views meet those of the next few frames, which
// links a walk-through without the cost of matching every pair.
constexpr int kDefaultFrameWindow = 5;

QStringList imagesUnder(const QString &folder)
{
    // Suffixes are lower-cased before the lookup, so "A.JPG" counts as an image; entries added
    // here must be lower case.
    static const QStringList extensions{u"jpg"_s, u"jpeg"_s, u"png"_s, u"tif"_s, u"tiff"_s, u"bmp"_s, u"webp"_s};
    QStringList names;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (extensions.contains(QFileInfo(path).suffix().toLower()))
            names << root.relativeFilePath(path);
    }
    // A directory walk promises no order. Sorting makes the lists and the frame grouping the same
    // on every run.
    names.sort();
    return names;
}

QList<QStringList> groupByFrame(const QStringList &names, const std::function<QString(const QString &)> &frameOf)
{
    // The map orders frames by key, and that order becomes the frame order used for matching, so
    // keys have to sort in capture order. Names with an empty key belong to no frame and are
    // dropped.
    std::map<QString, QStringList> frames;
    for (const QString &name : names) {
        const QString frame = frameOf(name);
        if (!frame.isEmpty())
            frames[frame] << name;
    }
    QList<QStringList> grouped;
    for (auto &entry : frames)
        grouped << entry.second;
    return grouped;
}

// A path as COLMAP's pair list can name it: each line is split at its first spaces, and a line
// that starts with "#" is a comment.
QString pairListSafe(QString path)
{
    // Each character is replaced one for one, so "#a b.jpg" becomes "_a_b.jpg". Different paths
    // can end up equal, which sharedCutViewNames() detects.
    for (QChar &c : path) {
        if (c.isSpace())
            c = u'_';
    }
    if (path.startsWith(u'#'))
        path[0] = u'_';
    return path;
}

QString folderAndStem(const QString &panorama)
{
    const QFileInfo info(panorama);
    // QFileInfo gives "." as the path of a name without a folder; leaving it out keeps the result
    // comparable with the base of a view name. Only the last suffix goes: "x/a.b.jpg" gives
    // "x/a.b".
    return (info.path() == u"."_s ? QString() : info.path() + u"/"_s) + info.completeBaseName();
}

} // namespace

CutViewIndex::CutViewIndex(const QStringList &panoramas)
{
    // Two passes are needed, because a stem is known to be unique only once every panorama has
    // been counted. With "a.jpg" and "a.png" the stem "a" counts 2 and neither is entered in
    // _byStem.
    std::map<QString, int> stems;
    for (const QString &panorama : panoramas) {
        _byCutName.emplace(pairListSafe(panorama), panorama);
        ++stems[folderAndStem(panorama)];
    }
    for (const QString &panorama : panoramas) {
        const QString stem = folderAndStem(panorama);
        if (stems[stem] == 1)
            _byStem.emplace(stem, panorama);
    }
}

QString CutViewIndex::panoramaOf(const QString &viewName) const
{
    const QString base = PanoramaViewAlignment::cutViewBase(viewName);
    if (base.isEmpty())
        return {};
    // The full cut name is tried before the stem: "d/a.jpg_view3.jpg" has the base "d/a.jpg" and
    // is found here, while the older form "d/a_view3.jpg" has the base "d/a" and is found by stem
    // below.
    if (const auto found = _byCutName.find(base); found != _byCutName.end())
        return found->second;
    if (const auto found = _byStem.find(base); found != _byStem.end())
        return found->second;
    return {};
}

QStringList PanoramaViewAlignment::imagesIn(const QString &folder)
{
    return imagesUnder(folder);
}

QString PanoramaViewAlignment::cutViewBase(const QString &viewName)
{
    // The first group is greedy, so only the last "_view<k>" is removed: "a_view1.jpg_view2.jpg"
    // gives "a_view1.jpg". The match is case-sensitive.
    static const QRegularExpression view(u"^(.+)_view[0-9]+\\.jpg$"_s);
    const auto match = view.match(viewName);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString PanoramaViewAlignment::cutViewName(const QString &panoramaName, int index)
{
    return pairListSafe(panoramaName) + u"_view"_s + QString::number(index) + u".jpg"_s;
}

QString PanoramaViewAlignment::panoramaOfCutView(const QString &viewName, const QStringList &panoramas)
{
    // Builds the whole index for a single lookup; inside a loop, keep one CutViewIndex instead.
    return CutViewIndex(panoramas).panoramaOf(viewName);
}

QStringList PanoramaViewAlignment::sharedCutViewNames(const QStringList &panoramas)
{
    std::map<QString, QStringList> byName;
    // Grouping by the sanitised name brings together the panoramas whose views would overwrite
    // each other: "a b.jpg" and "a_b.jpg" both land under "a_b.jpg".
    for (const QString &panorama : panoramas)
        byName[pairListSafe(panorama)] << panorama;
    QStringList shared;
    for (auto &[name, owners] : byName) {
        if (owners.size() > 1) {
            owners.sort();
            // The names differ in a character that may draw as a plain space: shown marked, the
            // pair reads as two names.
            QStringList shown;
            for (const QString &owner : std::as_const(owners))
                shown << visibleName(owner);
            shared << shown.join(u", "_s);
        }
    }
    return shared;
}

SceneReason PanoramaViewAlignment::sharedNamesReason(const QStringList &shared)
{
    const NameSample sample = NameSample::of(shared, u"; "_s);
    SceneReason reason{u"queue_reason_panoramas_share_view_names"_s,
                       u"Some panoramas differ in name only by spaces and \"_\", so their cut views would take the "
                       "same names: {names}. Rename one of each and align again."_s,
                       {{u"names"_s, sample.names}}};
    // The key, the English text and the arguments change together: the longer wording has a {more}
    // placeholder that needs its own argument.
    if (sample.more > 0) {
        reason.key = u"queue_reason_panoramas_share_view_names_more"_s;
        reason.english = u"Some panoramas differ in name only by spaces and \"_\", so their cut views would take "
                         "the same names: {names} and {more} more. Rename one of each and align again."_s;
        reason.args.append({u"more"_s, QString::number(sample.more)});
    }
    return reason;
}

QList<QStringList> PanoramaViewAlignment::cutViewsByPanorama(const QString &imagesFolder, const QStringList &panoramas)
{
    const CutViewIndex index(panoramas);
    std::map<QString, qsizetype> position;
    for (qsizetype i = 0; i < panoramas.size(); ++i)
        position.emplace(panoramas[i], i);
    // Sized up front so that entry i stays with panorama i even when none of its views is found.
    // The lookup by at() below cannot miss, since the index returns only names from this same
    // list.
    QList<QStringList> views(panoramas.size());
    for (const QString &name : imagesUnder(imagesFolder)) {
        const QString panorama = index.panoramaOf(name);
        if (!panorama.isEmpty())
            views[position.at(panorama)] << name;
    }
    return views;
}

QList<QStringList> PanoramaViewAlignment::rigViewsByFrame(const QString &imagesFolder)
{
    // The back-reference demands the same camera number in folder and file:
    // "pano_camera3/cam3_f01.jpg" belongs to frame "f01.jpg", while "pano_camera3/cam2_f01.jpg" is
    // ignored.
    static const QRegularExpression view(u"^pano_camera([0-9]+)/cam\\1_(.+)$"_s);
    return groupByFrame(imagesUnder(imagesFolder), [](const QString &name) {
        const auto match = view.match(name);
        return match.hasMatch() ? match.captured(2) : QString();
    });
}

QByteArray PanoramaViewAlignment::pairList(const QList<QStringList> &viewsByFrame, int window)
{
    QByteArray text;
    // Looking only at later views and later frames lists each pair once. Three frames of 8 views
    // with window 1 give 3 x 28 pairs inside the frames and 2 x 64 between neighbours, 212 lines
    // in all. An empty frame adds no lines but still uses up a place in the window.
    for (qsizetype f = 0; f < viewsByFrame.size(); ++f) {
        const QStringList &views = viewsByFrame[f];
        for (qsizetype a = 0; a < views.size(); ++a) {
            for (qsizetype b = a + 1; b < views.size(); ++b)
                text += views[a].toUtf8() + ' ' + views[b].toUtf8() + '\n';
            for (qsizetype g = f + 1; g <= f + window && g < viewsByFrame.size(); ++g) {
                for (const QString &other : viewsByFrame[g])
                    text += views[a].toUtf8() + ' ' + other.toUtf8() + '\n';
            }
        }
    }
    return text;
}

int PanoramaViewAlignment::frameWindow(const Json &sequentialOptions)
{
    if (sequentialOptions.is_object()) {
        if (const auto it = sequentialOptions.find("SequentialMatching.overlap"); it != sequentialOptions.end()) {
            // Text that is no whole number, zero and negative values all fall through to the
            // default: "12" gives 12, "0" and "abc" give 5.
            bool ok = false;
            const int overlap = ColmapAlignOptions::valueText(*it).toInt(&ok);
            if (ok && overlap > 0)
                return overlap;
        }
    }
    return kDefaultFrameWindow;
}

PipelineStep PanoramaViewAlignment::pairMatchingStep(const QString &database, const QString &pairListPath,
                                                     std::function<QList<QStringList>()> views, int window,
                                                     bool useGpu, std::function<void(const SceneReason &)> unmatched)
{
    const QStringList line{u"matches_importer"_s, u"--database_path"_s, database, u"--match_list_path"_s,
                           pairListPath, u"--match_type"_s, u"pairs"_s, u"--FeatureMatching.use_gpu"_s,
                           ColmapPipelineArgs::switchText(useGpu)};
    // The check runs only after COLMAP exited 0: a crash is the tool's failure, never the scene's.
    PipelineStep step = CancellableToolRun::colmapStep(u"Pair Matcher"_s, line, [database, pairListPath, unmatched] {
        // The list is read back from disk because it does not exist yet when this step is built.
        // If it cannot be opened, an empty list is checked, which can still pass when the database
        // holds a verified pair.
        QFile list(pairListPath);
        SceneReason reason;
        const QString missing =
            unmatchedPairs(database, list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray(), &reason);
        // The key stays empty unless the pictures were the cause, so other failures do not reach
        // the callback.
        if (unmatched && !reason.key.isEmpty())
            unmatched(reason);
        return missing;
    });
    // Captures are by value because the step outlives this call. The views are looked up at this
    // point so that files made by earlier steps are seen. A non-empty return text is the reason
    // the step cannot run.
    step.prepare = [pairListPath, views, window](PipelineStep &, const LineSink &log) -> QString {
        const QList<QStringList> frames = views();
        // all_of is true for an empty range, so having no frames at all ends here too.
        if (std::all_of(frames.begin(), frames.end(), [](const QStringList &frame) { return frame.isEmpty(); }))
            return u"No views to match"_s;
        const QByteArray pairs = pairList(frames, window);
        QFile file(pairListPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(pairs) != pairs.size())
            return u"Could not write the pair list "_s + pairListPath;
        log(u"🔗 "_s + QString::number(pairs.count('\n')) + u" view pairs over "_s + QString::number(frames.size())
            + u" frames (each with the next "_s + QString::number(window) + u")"_s);
        return {};
    };
    return step;
}

QString PanoramaViewAlignment::unmatchedPairs(const QString &database, const QByteArray &pairList,
                                              SceneReason *sceneReason)
{
    // Qt keeps connection names per process, and reusing one would replace a connection still in
    // use elsewhere; a fresh UUID keeps each check separate.
    const QString connection = u"view-pairs-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    qint64 verified = 0;
    QSet<QString> images;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(database);
        // Read-only mode keeps the check from changing the database or creating an empty one where
        // the file is missing. If opening fails, the count stays 0 and no image is known, so the
        // result is the "none of the listed pairs" message.
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        if (db.open()) {
            QSqlQuery query(db);
            // COLMAP also stores pairs that failed verification, with zero rows, so counting every
            // entry would hide a matching that found nothing.
            if (query.exec(u"SELECT COUNT(*) FROM two_view_geometries WHERE rows > 0"_s) && query.next())
                verified = query.value(0).toLongLong();
            if (verified == 0 && query.exec(u"SELECT name FROM images"_s)) {
                while (query.next())
                    images.insert(query.value(0).toString());
            }
        }
        db.close();
    }
    // The connection may be removed only after the QSqlDatabase and QSqlQuery objects are gone,
    // which is why they live in the block above.
    QSqlDatabase::removeDatabase(connection);
    if (verified > 0)
        return {};
    // Read as COLMAP 3.8 reads the list: trimmed lines, "#" comments, names split at a space.
    qsizetype listed = 0;
    qsizetype known = 0;
    for (const QByteArray &raw : pairList.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ++listed;
        const QList<QByteArray> names = line.split(' ');
        if (names.size() >= 2 && images.contains(QString::fromUtf8(names[0]))
            && images.contains(QString::fromUtf8(names[1])))
            ++known;
    }
    const QString count = QString::number(listed);
    // Names missing from the database point to a mismatch between list and extraction, not to poor
    // pictures, so this returns before a scene reason is set.
    if (known == 0) {
        return u"matched view pair: the database holds the images of none of the "_s + count
               + u" listed pairs"_s;
    }
    // The user is told the number of pairs COLMAP could really try: with 120 listed and 100 known,
    // the reason says 100 and the log text below gives both.
    if (sceneReason) {
        *sceneReason = {u"queue_reason_panorama_views_not_matched"_s,
                        u"None of the {pairs} pairs of views cut from the panoramas could be matched: they show too "
                        "little texture, or too little of the same scene. Panoramas taken closer together, with more "
                        "texture in view, align better."_s,
                        {{u"pairs"_s, QString::number(known)}}};
    }
    return u"matched view pair: none of the "_s + count + u" listed pairs ("_s + QString::number(known)
           + u" with both images in the database) kept matches that fit one geometry"_s;
}

QList<PipelineStep> PanoramaViewAlignment::cutViewExtractionSteps(const QString &imagesFolder,
                                                                  const QStringList &panoramas,
                                                                  const QString &database,
                                                                  const QString &listFolder,
                                                                  const Json &userOptions, bool useGpu)
{
    QMap<int, QStringList> viewsBySize;
    for (const QStringList &views : cutViewsByPanorama(imagesFolder, panoramas)) {
        for (const QString &view : views) {
            // QImageReader takes the size without decoding the picture. Unreadable files give an
            // invalid size and are left out, as are views that are not square, because one number
            // has to describe the whole camera.
            const QSize size = QImageReader(imagesFolder + u"/"_s + view).size();
            if (size.isValid() && size.width() == size.height())
                viewsBySize[size.width()] << view;
        }
    }
    if (viewsBySize.isEmpty())
        throw std::runtime_error(("no cut views in " + imagesFolder).toStdString());
    // The prepare functions below open their files directly, and QFile does not create missing
    // folders.
    QDir().mkpath(listFolder);
    QList<PipelineStep> steps;
    for (auto it = viewsBySize.cbegin(); it != viewsBySize.cend(); ++it) {
        const int size = it.key();
        // Half the width divided by tan(45°) is half the width, and the centre lies in the middle,
        // so a 1600-pixel view gets the parameters "800,800,800,800".
        const QString focal = QString::number(size / 2.0, 'g', 12);
        const QString centre = QString::number(size / 2.0, 'g', 12);
        const QString listPath = listFolder + u"/views_"_s + QString::number(size) + u".txt"_s;
        // single_camera gives all images of one run the same camera, so each size needs its own
        // run and its own list.
        QStringList line{u"feature_extractor"_s, u"--database_path"_s, database, u"--image_path"_s, imagesFolder,
                         u"--image_list_path"_s, listPath, u"--ImageReader.single_camera"_s, u"1"_s,
                         u"--ImageReader.camera_model"_s, u"PINHOLE"_s, u"--ImageReader.camera_params"_s,
                         focal + u","_s + focal + u","_s + centre + u","_s + centre,
                         u"--FeatureExtraction.use_gpu"_s, ColmapPipelineArgs::switchText(useGpu)};
        if (userOptions.is_object()) {
            for (auto option = userOptions.begin(); option != userOptions.end(); ++option) {
                const QString flag = u"--"_s + QString::fromStdString(option.key());
                // Flags already in the line win over the user's, and all ImageReader options are
                // refused, since they could contradict the camera fixed above.
                if (!line.contains(flag) && !flag.startsWith(u"--ImageReader."_s))
                    line << flag << ColmapAlignOptions::valueText(option.value());
            }
        }
        QByteArray listText;
        for (const QString &view : it.value())
            listText += view.toUtf8() + '\n';
        PipelineStep step = CancellableToolRun::colmapStep(
            u"Feature Extraction (PINHOLE "_s + QString::number(size) + u"x"_s + QString::number(size) + u")"_s, line,
            [database] { return QFileInfo::exists(database) ? QString() : u"database "_s + database; });
        // The list text is fixed when the steps are built, unlike in pairMatchingStep(), so the
        // views must already be on disk when this function is called; only the writing waits for
        // the step to start.
        step.prepare = [listPath, listText](PipelineStep &, const LineSink &) -> QString {
            QFile file(listPath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(listText) != listText.size())
                return u"Could not write the image list "_s + listPath;
            return {};
        };
        steps << step;
    }
    return steps;
}

QStringList PanoramaViewAlignment::fixedIntrinsicsMapper(const QString &database, const QString &imagesFolder,
                                                         const QString &outputFolder)
{
    // Without these switches bundle adjustment could move the focal length and centre away from
    // the values given at extraction.
    return {u"mapper"_s, u"--database_path"_s, database, u"--image_path"_s, imagesFolder, u"--output_path"_s,
            outputFolder, u"--Mapper.ba_refine_focal_length"_s, u"0"_s, u"--Mapper.ba_refine_principal_point"_s,
            u"0"_s, u"--Mapper.ba_refine_extra_params"_s, u"0"_s};
}

QString PanoramaViewAlignment::cutViewLine()
{
    return u"ℹ️ The installed COLMAP has no EQUIRECTANGULAR camera model: each panorama is cut into 8 overlapping "
           "perspective views, and the views are aligned as pinhole cameras."_s;
}

QString PanoramaViewAlignment::rigFreeLine()
{
    return u"ℹ️ The installed COLMAP has no camera rigs (rig_configurator, view_graph_calibrator): the eight "
           "views of every frame are aligned as separate pinhole cameras, matched with the views of the next "
           "frames."_s;
}

} // namespace zorv
