/*
 * Holds the frame lists of a project's image sources and the strip of frames shown for the
 * selected one. Directory listings run on worker threads as free functions that touch no members,
 * and the coroutines apply their results when they resume. Each coroutine notes the load
 * generation at its start and drops its listing if reset() has advanced it or the object is gone.
 * The strip lives twice, as the visible paths and as model rows carrying excluded flags, and the
 * two must stay parallel by index.
 */
#include "inputs/image_source_lists.h"

#include "core/file_util.h"
#include "core/logging.h"
#include "inputs/frame_selection.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zorv {

namespace {

bool isFrameImageName(const QString &name)
{
    const QString lower = name.toLower();
    return lower.endsWith(u".jpg") || lower.endsWith(u".jpeg") || lower.endsWith(u".png");
}

QString frameBaseName(const QString &path)
{
    // Both separators are accepted, so "a/b.jpg" and "a\b.jpg" both give "b.jpg"; a path without
    // any is returned whole.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

// One source's frames as the strip lists them: the images lying directly in the folder plus,
// while the legacy excluded folder is in force, the source's frames moved there. Sorted by base
// name in UTF-16 code-unit order. None when the folder does not exist. Blocking.
std::optional<QStringList> listSourceFrames(const QString &projectPath, const QString &imageFolder,
                                            const QString &source)
{
    const QString folder = projectPath + QStringLiteral("/colmap/") + imageFolder + u'/' + source;
    const QDir dir(folder);
    if (!dir.exists())
        return std::nullopt;
    QStringList frames;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString &name : names) {
        if (isFrameImageName(name))
            frames << folder + u'/' + name;
    }
    frames << FrameExclusion::listSource(projectPath, imageFolder, source);
    // Names compare by code unit, not by number or locale: "f10.jpg" comes before "f2.jpg", and
    // "B.jpg" before "a.jpg". The sort is stable, so when two frames share a base name, the one
    // lying in the folder precedes the one from the excluded folder.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const QString &a, const QString &b) { return frameBaseName(a) < frameBaseName(b); });
    return frames;
}

// Every source below "<P>/colmap/<image folder>": "default" for loose images, then each
// "input…" and "pano_camera…" sub-folder. Blocking.
QMap<QString, QStringList> listEverySource(const QString &projectPath, const QString &imageFolder)
{
    QMap<QString, QStringList> sources;
    const QString folder = projectPath + QStringLiteral("/colmap/") + imageFolder;
    const QDir dir(folder);
    if (!dir.exists())
        return sources;
    QStringList loose;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        if (isFrameImageName(name))
            loose << folder + u'/' + name;
    }
    // Without loose images there is no "default" entry at all, whereas a matching sub-folder is
    // listed even when it holds no frames.
    if (!loose.isEmpty()) {
        std::sort(loose.begin(), loose.end(),
                  [](const QString &a, const QString &b) { return frameBaseName(a) < frameBaseName(b); });
        sources.insert(QStringLiteral("default"), loose);
    }
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!name.startsWith(u"input") && !name.startsWith(u"pano_camera"))
            continue;
        // The folder can vanish between the listing above and this call; it is then left out
        // instead of appearing as an empty source.
        if (std::optional<QStringList> frames = listSourceFrames(projectPath, imageFolder, name))
            sources.insert(name, *frames);
    }
    return sources;
}

std::vector<bool> sourceExcludedFlags(const QString &projectPath, const QStringList &frames)
{
    return FrameExclusion::excludedFlags(projectPath, frames);
}

// Excluded paths of the list store whose files are gone. Blocking.
QStringList staleExclusions(const QString &projectPath)
{
    QStringList stale;
    // Without an active list there is nothing to compare with the disk.
    if (!FrameInclusion::isActive(projectPath))
        return stale;
    // A write killed half-way leaves its temporary beside the list; the list itself is whole.
    removeStaleTemporaries(FrameInclusion::path(projectPath));
    const QString input = FrameInclusion::inputDir(projectPath);
    // The names are relative to the input folder and are returned in that form, as the update of
    // the list takes them.
    for (const QString &rel : FrameInclusion::excluded(projectPath)) {
        if (!QFileInfo::exists(input + u'/' + rel))
            stale << rel;
    }
    return stale;
}

// "default" first, then "input<N>" by N, then any other name in code-unit order.
bool sourceOrderLess(const QString &a, const QString &b)
{
    // Ranks compare as pairs, group first and number second: "input2" gives {1, 2} and "input10"
    // gives {1, 10}, so 2 precedes 10, which plain text order would reverse. Equal ranks, such as
    // "input07" and "input7", are settled by the names themselves, which keeps the order strict
    // for the sort.
    const auto rank = [](const QString &id) -> std::pair<int, qint64> {
        if (id == u"default")
            return {0, 0};
        static const QRegularExpression input(QStringLiteral("^input(\\d+)$"));
        const QRegularExpressionMatch match = input.match(id);
        if (match.hasMatch())
            return {1, match.captured(1).toLongLong()};
        return {2, 0};
    };
    const auto ra = rank(a);
    const auto rb = rank(b);
    if (ra != rb)
        return ra < rb;
    return a < b;
}

} // namespace

ImageSourceLists::ImageSourceLists(std::shared_ptr<FrameProject> project, QObject *parent)
    : QObject(parent)
    , _project(std::move(project))
    , _model(new FrameListModel(this))
{
}

QVariantMap ImageSourceLists::sourcesVariant() const
{
    QVariantMap map;
    for (auto it = _sources.cbegin(); it != _sources.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QStringList ImageSourceLists::sourceIds() const
{
    QStringList ids = _sources.keys();
    // The map's keys come in text order, which would put "input10" before "input2", so they are
    // sorted again.
    std::sort(ids.begin(), ids.end(), sourceOrderLess);
    return ids;
}

QString ImageSourceLists::projectPath() const
{
    return _project ? _project->projectPath() : QString();
}

QString ImageSourceLists::sourceImageFolder() const
{
    const QString folder = _project ? _project->sourceImageFolder() : QString();
    // Falls back to "input" both without a project and when the project names no folder.
    return folder.isEmpty() ? QStringLiteral("input") : folder;
}

QString ImageSourceLists::getFirstImageFromAllSources() const
{
    // Follows the display order of the sources and skips empty ones. Excluded frames are not
    // filtered out.
    for (const QString &id : sourceIds()) {
        const QStringList &frames = _sources[id];
        if (!frames.isEmpty())
            return frames.first();
    }
    return {};
}

bool ImageSourceLists::isExcludedFrame(int index) const
{
    if (!inRange(index))
        return false;
    const auto &rows = _model->rows();
    // The model's flag is used only if its row holds the same path. While one of the two lists has
    // been updated and the other has not, the exclusion store is asked instead.
    if (size_t(index) < rows.size() && rows[size_t(index)].path == _visible[index])
        return rows[size_t(index)].excluded;
    const QString project = projectPath();
    if (project.isEmpty())
        return false;
    return FrameExclusion::isExcluded(project, _visible[index]);
}

void ImageSourceLists::reloadDirectoryTree()
{
    if (_project)
        _project->loadDirectoryTree();
}

void ImageSourceLists::setVisible(QStringList frames)
{
    // The flags must come back one per frame in the same order, since they are matched by index
    // below. They are fetched before the frames are moved away.
    const std::vector<bool> flags = sourceExcludedFlags(projectPath(), frames);
    std::vector<FrameRow> rows;
    rows.reserve(size_t(frames.size()));
    for (qsizetype i = 0; i < frames.size(); ++i)
        rows.push_back(FrameRow{frames[i], flags[size_t(i)]});
    _visible = std::move(frames);
    _model->setRows(std::move(rows));
    emit visibleFramesChanged();
}

void ImageSourceLists::refreshExcludedFlags()
{
    // Replaces the flags alone and keeps the rows, so this fits when exclusions changed but the
    // frames did not.
    _model->setExcluded(sourceExcludedFlags(projectPath(), _visible));
    emit excludedFlagsChanged();
}

void ImageSourceLists::renameFrame(const QString &source, int at, const QString &old, const QString &moved)
{
    // An index outside the strip skips this half, while the source's own list is still corrected
    // below. The method emits no signal of its own; notifyChanged() announces such edits.
    if (at >= 0 && at < _visible.size()) {
        _visible[at] = moved;
        _model->setPath(at, moved);
    }
    auto it = _sources.find(source);
    if (it != _sources.end()) {
        const qsizetype pos = it->indexOf(old);
        if (pos >= 0)
            (*it)[pos] = moved;
    }
}

// Edits the stored list of the selected source only. The visible strip is left alone and no signal
// is emitted, so the caller has to deal with both.
void ImageSourceLists::dropFromShownSource(const QStringList &files)
{
    if (!_selectedSource)
        return;
    auto it = _sources.find(*_selectedSource);
    if (it == _sources.end())
        return;
    for (const QString &file : files)
        it->removeAll(file);
}

void ImageSourceLists::notifyChanged(bool visibleFramesToo)
{
    emit sourcesChanged();
    if (visibleFramesToo)
        emit visibleFramesChanged();
}

// The path is taken by value because the coroutine outlives the caller's expression; a reference
// could dangle after the first suspension. Answers true only when the lists were applied.
QCoro::Task<bool> ImageSourceLists::listAllSources(QString projectPath)
{
    const quint64 generation = _loadGeneration;
    QPointer<ImageSourceLists> self(this);
    const QString imageFolder = sourceImageFolder();
    QFuture<QMap<QString, QStringList>> listing = QtConcurrent::run(&listEverySource, projectPath, imageFolder);
    QMap<QString, QStringList> sources = co_await listing;
    // The pointer is tested first because reading the generation is itself a member access,
    // invalid once the object is destroyed. The test is repeated after each wait, since either
    // condition can change during any of them.
    if (!self || generation != _loadGeneration)
        co_return false;
    // A deletion stopped between removing files and rewriting the list (a crash, a kill) leaves
    // names of files that are gone; they go now, so a later frame of the same name is not born
    // excluded.
    QFuture<QStringList> checking = QtConcurrent::run(&staleExclusions, projectPath);
    const QStringList stale = co_await checking;
    if (!self || generation != _loadGeneration)
        co_return false;
    if (!stale.isEmpty()) {
        qCInfo(lcAlignment) << "frame selection: forgetting" << stale.size() << "excluded frames no longer on disk";
        const QStringList none;
        co_await FrameInclusion::update(projectPath, none, stale);
        if (!self || generation != _loadGeneration)
            co_return false;
    }
    setSources(std::move(sources));
    co_return true;
}

void ImageSourceLists::setSources(QMap<QString, QStringList> sources)
{
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        // Emitted before the new map is stored, so a listener that reads the lists still finds the
        // old frames.
        if (_sources.value(it.key()) != it.value())
            emit sourceReplaced(it.key());
    }
    _sources = std::move(sources);
    emit sourcesChanged();
    if (_selectedSource) {
        // A selected source that is absent from the new map yields an empty list, which empties
        // the strip while the selection stays. An unchanged list skips the rebuild.
        const QStringList frames = _sources.value(*_selectedSource);
        if (frames != _visible)
            setVisible(frames);
    }
}

QCoro::Task<> ImageSourceLists::loadImagesForSource(QString source, QString projectPath)
{
    const quint64 generation = _loadGeneration;
    QPointer<ImageSourceLists> self(this);
    const QString imageFolder = sourceImageFolder();
    QFuture<std::optional<QStringList>> listing =
        QtConcurrent::run(&listSourceFrames, projectPath, imageFolder, source);
    std::optional<QStringList> frames = co_await listing;
    if (!self || generation != _loadGeneration)
        co_return;
    // A missing folder keeps the list held so far, yet still reports the load as finished so that
    // whoever waits for the signal goes on.
    if (!frames) {
        emit sourceLoaded(source);
        co_return;
    }
    // A reloaded source's frames may be others than those scored: its blur result goes (the
    // scores stay, checked by stamp at the next run).
    emit sourceReloading(source);
    _sources.insert(source, *frames);
    emit sourcesChanged();
    if (_selectedSource == source)
        setVisible(*frames);

    if (!frames->isEmpty()) {
        const QString first = frames->first();
        // The size is read on a worker because it opens the file. The path is captured by copy, so
        // the task depends on neither the object nor the list.
        QFuture<QSize> sizing = QtConcurrent::run([first] { return QImageReader(first).size(); });
        const QSize size = co_await sizing;
        // An unreadable image gives an invalid size, and the previous size is then kept.
        if (self && size.isValid() && size != _firstImageSize) {
            _firstImageSize = size;
            emit firstImageSizeChanged();
        }
    }
    if (!self)
        co_return;
    reloadDirectoryTree();
    emit sourceLoaded(source);
}

void ImageSourceLists::reloadSource(const QString &source)
{
    // The task is not awaited: the call returns at the first suspension and the load carries on
    // from the event loop, with sourceLoaded marking its end.
    loadImagesForSource(source, projectPath());
}

void ImageSourceLists::showSource(std::optional<QString> source)
{
    if (!source) {
        if (_selectedSource) {
            _selectedSource.reset();
            emit selectedSourceChanged();
        }
        if (!_visible.isEmpty())
            setVisible({});
        return;
    }
    // The selection signal goes out before the strip is filled, so its listeners still see the
    // previous frames. Showing the same source again emits no selection change but rebuilds the
    // strip with fresh flags.
    if (_selectedSource != source) {
        _selectedSource = source;
        emit selectedSourceChanged();
    }
    setVisible(_sources.value(*source));
}

void ImageSourceLists::reset()
{
    // Advancing the generation makes listings still under way discard their results instead of
    // refilling the cleared map. The selected source and the visible strip are not touched here.
    ++_loadGeneration;
    _sources.clear();
    emit sourcesChanged();
    if (_firstImageSize.isValid()) {
        _firstImageSize = QSize();
        emit firstImageSizeChanged();
    }
}

} // namespace zorv
