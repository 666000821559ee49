#include "inputs/image_controller.h"
#include "core/file_util.h"

#include "core/logging.h"
#include "core/translations.h"
#include "inputs/exiftool_service.h"
#include "inputs/frame_selection.h"
#include "inputs/thumbnail_controller.h"
#include "inputs/video_controller.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QQuickItem>
#include <QRegularExpression>
#include <QUrl>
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
    std::stable_sort(frames.begin(), frames.end(),
                     [](const QString &a, const QString &b) { return frameBaseName(a) < frameBaseName(b); });
    return frames;
}

// Every source below "<P>/colmap/<image folder>": "default" for loose images, then each
// "input…" and "pano_camera…" sub-folder. Blocking.
QMap<QString, QStringList> listAllSources(const QString &projectPath, const QString &imageFolder)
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
    if (!loose.isEmpty()) {
        std::sort(loose.begin(), loose.end(),
                  [](const QString &a, const QString &b) { return frameBaseName(a) < frameBaseName(b); });
        sources.insert(QStringLiteral("default"), loose);
    }
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!name.startsWith(u"input") && !name.startsWith(u"pano_camera"))
            continue;
        if (std::optional<QStringList> frames = listSourceFrames(projectPath, imageFolder, name))
            sources.insert(name, *frames);
    }
    return sources;
}

std::vector<bool> excludedFlags(const QString &projectPath, const QStringList &frames)
{
    return FrameExclusion::excludedFlags(projectPath, frames);
}

// Excluded paths of the list store whose files are gone. Blocking.
QStringList staleExclusions(const QString &projectPath)
{
    QStringList stale;
    if (!FrameInclusion::isActive(projectPath))
        return stale;
    // A write killed half-way leaves its temporary beside the list; the list itself is whole.
    removeStaleTemporaries(FrameInclusion::path(projectPath));
    const QString input = FrameInclusion::inputDir(projectPath);
    for (const QString &rel : FrameInclusion::excluded(projectPath)) {
        if (!QFileInfo::exists(input + u'/' + rel))
            stale << rel;
    }
    return stale;
}

// "default" first, then "input<N>" by N, then any other name in code-unit order.
bool sourceOrderLess(const QString &a, const QString &b)
{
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

QVariantMap Non360Image::toVariantMap() const
{
    return {{QStringLiteral("path"), path},
            {QStringLiteral("aspectRatio"), aspectRatio ? QVariant(*aspectRatio) : QVariant()}};
}

// --- FrameListModel ------------------------------------------------------------------------------

FrameListModel::FrameListModel(ImageController *owner) : QAbstractListModel(owner), _owner(owner) {}

int FrameListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant FrameListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(_rows.size()))
        return {};
    const FrameRow &row = _rows[size_t(index.row())];
    switch (role) {
    case PathRole:
        return row.path;
    case UrlRole:
        return QUrl::fromLocalFile(row.path);
    case NumberRole:
        return index.row() + 1;
    case SelectedRole:
        return _owner->isSelected(index.row());
    case PreviewedRole:
        return _owner->previewIndex() == index.row();
    case ExcludedRole:
        return row.excluded;
    case BlurryRole:
        return _owner->_blurryPaths.contains(row.path);
    default:
        return {};
    }
}

QHash<int, QByteArray> FrameListModel::roleNames() const
{
    return {{PathRole, "path"},         {UrlRole, "url"},           {NumberRole, "number"},
            {SelectedRole, "selected"}, {PreviewedRole, "previewed"}, {ExcludedRole, "excluded"},
            {BlurryRole, "blurry"}};
}

void FrameListModel::setRows(std::vector<FrameRow> rows)
{
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

void FrameListModel::setPath(int row, const QString &path)
{
    if (row < 0 || row >= int(_rows.size()))
        return;
    _rows[size_t(row)].path = path;
    emit dataChanged(index(row), index(row), {PathRole, UrlRole, BlurryRole});
}

void FrameListModel::setExcluded(const std::vector<bool> &excluded)
{
    int first = -1;
    int last = -1;
    for (size_t i = 0; i < _rows.size() && i < excluded.size(); ++i) {
        if (_rows[i].excluded == excluded[i])
            continue;
        _rows[i].excluded = excluded[i];
        if (first < 0)
            first = int(i);
        last = int(i);
    }
    if (first >= 0)
        emit dataChanged(index(first), index(last), {ExcludedRole});
}

void FrameListModel::touch(const QList<int> &rows, const QList<int> &roles)
{
    if (_rows.empty())
        return;
    if (rows.isEmpty()) {
        emit dataChanged(index(0), index(int(_rows.size()) - 1), roles);
        return;
    }
    for (int row : rows) {
        if (row >= 0 && row < int(_rows.size()))
            emit dataChanged(index(row), index(row), roles);
    }
}

// --- ImageController: state ----------------------------------------------------------------------

ImageController::ImageController() : ImageController(Dependencies{})
{
}

ImageController::ImageController(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      _project(std::move(dependencies.project)),
      _alignments(std::move(dependencies.alignments)),
      _tags(std::move(dependencies.tags)),
      _videos(dependencies.videos),
      _thumbnails(dependencies.thumbnails),
      _deletionDialogs(std::move(dependencies.deletionDialogs)),
      _analytics(std::move(dependencies.analytics)),
      _blurJob(new JobState(this)),
      _model(new FrameListModel(this))
{
    if (!_tags)
        _tags = ExiftoolMediaTags::make();
    if (!_deletionDialogs)
        _deletionDialogs = std::make_shared<StudioFrameDeletionDialogs>(nullptr);
    connect(this, &ImageController::selectionChanged, this, &ImageController::actionStateChanged);
    connect(this, &ImageController::previewIndexChanged, this, &ImageController::actionStateChanged);
    connect(this, &ImageController::shownImageChanged, this, &ImageController::actionStateChanged);
    connect(this, &ImageController::multiSelectModeChanged, this, &ImageController::actionStateChanged);
    connect(this, &ImageController::visibleFramesChanged, this, &ImageController::actionStateChanged);
}

ImageController::~ImageController() = default;

QVariantMap ImageController::sourcesVariant() const
{
    QVariantMap map;
    for (auto it = _sources.cbegin(); it != _sources.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QStringList ImageController::sourceIds() const
{
    QStringList ids = _sources.keys();
    std::sort(ids.begin(), ids.end(), sourceOrderLess);
    return ids;
}

QList<int> ImageController::selectionList() const
{
    QList<int> list(_selection.cbegin(), _selection.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QString ImageController::projectPath() const
{
    return _project ? _project->projectPath() : QString();
}

QString ImageController::sourceImageFolder() const
{
    const QString folder = _project ? _project->sourceImageFolder() : QString();
    return folder.isEmpty() ? QStringLiteral("input") : folder;
}

bool ImageController::inputsLocked() const
{
    return _project && _project->inputsLocked();
}

QCoro::Task<bool> ImageController::canRemoveFrames(QQuickItem *context, QStringList files)
{
    if (!_project)
        co_return true;
    // Held for the wait: the project side may be replaced while its dialog is open.
    const std::shared_ptr<FrameProject> project = _project;
    co_return co_await project->canRemoveFrames(context, std::move(files));
}

bool ImageController::hasSelectedImages() const
{
    return !_selection.isEmpty() || _preview.has_value() || _shownImage.has_value();
}

QList<int> ImageController::selectedFrameIndices() const
{
    QSet<int> indices = _selection;
    if (!_multiSelect && _preview)
        indices.insert(*_preview);
    QList<int> list(indices.cbegin(), indices.cend());
    std::sort(list.begin(), list.end());
    return list;
}

bool ImageController::selectionIsAllExcluded() const
{
    const QList<int> indices = selectedFrameIndices();
    if (indices.isEmpty())
        return false;
    return std::all_of(indices.cbegin(), indices.cend(), [this](int i) { return isExcludedFrame(i); });
}

int ImageController::excludedFrameCount() const
{
    const auto &rows = _model->rows();
    return int(std::count_if(rows.cbegin(), rows.cend(), [](const FrameRow &row) { return row.excluded; }));
}

bool ImageController::isExcludedFile(const QString &file) const
{
    const QString project = projectPath();
    if (project.isEmpty())
        return false;
    return FrameExclusion::isExcluded(project, file);
}

bool ImageController::isExcludedFrame(int index) const
{
    if (!inRange(index))
        return false;
    const auto &rows = _model->rows();
    if (size_t(index) < rows.size() && rows[size_t(index)].path == _visible[index])
        return rows[size_t(index)].excluded;
    return isExcludedFile(_visible[index]);
}

int ImageController::usedFrameCount(const QString &source) const
{
    const auto it = _sources.constFind(source);
    if (it == _sources.cend())
        return 0;
    const std::vector<bool> flags = excludedFlags(projectPath(), *it);
    return int(std::count(flags.cbegin(), flags.cend(), false));
}

void ImageController::setVisible(QStringList frames)
{
    const std::vector<bool> flags = excludedFlags(projectPath(), frames);
    std::vector<FrameRow> rows;
    rows.reserve(size_t(frames.size()));
    for (qsizetype i = 0; i < frames.size(); ++i)
        rows.push_back(FrameRow{frames[i], flags[size_t(i)]});
    _visible = std::move(frames);
    _model->setRows(std::move(rows));
    // Indices past the end of a shortened list name no frame; the anchor may stay (it then counts
    // as none).
    QSet<int> kept;
    for (int i : std::as_const(_selection)) {
        if (i < _visible.size())
            kept.insert(i);
    }
    if (kept.size() != _selection.size()) {
        _selection = std::move(kept);
        emit selectionChanged();
    }
    emit visibleFramesChanged();
    emit blurResultChanged();
}

void ImageController::refreshExcludedFlags()
{
    _model->setExcluded(excludedFlags(projectPath(), _visible));
    emit actionStateChanged();
    emit blurResultChanged();
}

void ImageController::setSelection(QSet<int> selection)
{
    if (_selection == selection)
        return;
    QList<int> touched;
    for (int i : std::as_const(_selection)) {
        if (!selection.contains(i))
            touched << i;
    }
    for (int i : std::as_const(selection)) {
        if (!_selection.contains(i))
            touched << i;
    }
    _selection = std::move(selection);
    // Large changes (select all) signal the whole range once instead of row by row.
    if (touched.size() > 64)
        _model->touch({}, {FrameListModel::SelectedRole});
    else
        _model->touch(touched, {FrameListModel::SelectedRole});
    emit selectionChanged();
}

void ImageController::setPreview(std::optional<int> index)
{
    if (_preview == index)
        return;
    QList<int> touched;
    if (_preview)
        touched << *_preview;
    if (index)
        touched << *index;
    _preview = index;
    _model->touch(touched, {FrameListModel::PreviewedRole});
    emit previewIndexChanged();
}

void ImageController::setMultiSelect(bool on)
{
    if (_multiSelect == on)
        return;
    _multiSelect = on;
    emit multiSelectModeChanged();
}

void ImageController::setAllSelected(bool on)
{
    if (_allSelected == on)
        return;
    _allSelected = on;
    emit allSelectedChanged();
}

void ImageController::setShownImage(std::optional<QString> file)
{
    if (_shownImage == file)
        return;
    _shownImage = std::move(file);
    emit shownImageChanged();
}

void ImageController::setImageMetadata(QVariantMap metadata)
{
    if (_imageMetadata == metadata)
        return;
    _imageMetadata = std::move(metadata);
    emit imageMetadataChanged();
}

void ImageController::reloadDirectoryTree()
{
    if (_project)
        _project->loadDirectoryTree();
}

void ImageController::clearVideo()
{
    if (_videos)
        _videos->clearSelectedVideo();
}

// --- sources -------------------------------------------------------------------------------------

QCoro::Task<> ImageController::loadExistingImages(QString projectPath)
{
    const quint64 generation = _loadGeneration;
    QPointer<ImageController> self(this);
    const QString imageFolder = sourceImageFolder();
    QFuture<QMap<QString, QStringList>> listing = QtConcurrent::run(&listAllSources, projectPath, imageFolder);
    QMap<QString, QStringList> sources = co_await listing;
    if (!self || generation != _loadGeneration)
        co_return;
    // A deletion stopped between removing files and rewriting the list (a crash, a kill) leaves
    // names of files that are gone; they go now, so a later frame of the same name is not born
    // excluded.
    QFuture<QStringList> checking = QtConcurrent::run(&staleExclusions, projectPath);
    const QStringList stale = co_await checking;
    if (!self || generation != _loadGeneration)
        co_return;
    if (!stale.isEmpty()) {
        qCInfo(lcAlignment) << "frame selection: forgetting" << stale.size() << "excluded frames no longer on disk";
        const QStringList none;
        co_await FrameInclusion::update(projectPath, none, stale);
        if (!self || generation != _loadGeneration)
            co_return;
    }
    setSources(std::move(sources));
    if (!_selectedSource && _sources.contains(QStringLiteral("default")))
        selectSource(QStringLiteral("default"));
}

void ImageController::setSources(QMap<QString, QStringList> sources)
{
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        if (_sources.value(it.key()) != it.value())
            _scoredSources.remove(it.key());
    }
    _sources = std::move(sources);
    emit sourcesChanged();
    if (_selectedSource) {
        const QStringList frames = _sources.value(*_selectedSource);
        if (frames != _visible)
            setVisible(frames);
    }
    emit blurResultChanged();
}

QCoro::Task<> ImageController::loadImagesForSource(QString source, QString projectPath)
{
    const quint64 generation = _loadGeneration;
    QPointer<ImageController> self(this);
    const QString imageFolder = sourceImageFolder();
    QFuture<std::optional<QStringList>> listing =
        QtConcurrent::run(&listSourceFrames, projectPath, imageFolder, source);
    std::optional<QStringList> frames = co_await listing;
    if (!self || generation != _loadGeneration)
        co_return;
    if (!frames) {
        emit sourceLoaded(source);
        co_return;
    }
    // A reloaded source's frames may be others than those scored: its blur result goes (the
    // scores stay, checked by stamp at the next run).
    forgetBlurResult(source);
    _sources.insert(source, *frames);
    emit sourcesChanged();
    if (_selectedSource == source)
        setVisible(*frames);
    emit blurResultChanged();

    if (!frames->isEmpty()) {
        const QString first = frames->first();
        QFuture<QSize> sizing = QtConcurrent::run([first] { return QImageReader(first).size(); });
        const QSize size = co_await sizing;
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

void ImageController::reloadSource(const QString &source)
{
    loadImagesForSource(source, projectPath());
}

void ImageController::selectSource(const QString &source)
{
    setMultiSelect(false);
    setSelection({});
    setPreview(std::nullopt);
    setShownImage(std::nullopt);
    setAllSelected(false);
    _anchor.reset();
    _anchorBase.clear();
    if (_selectedSource != source) {
        _selectedSource = source;
        emit selectedSourceChanged();
    }
    setVisible(_sources.value(source));
}

void ImageController::clearSourceSelection()
{
    if (_selectedSource) {
        _selectedSource.reset();
        emit selectedSourceChanged();
    }
    setMultiSelect(false);
    setSelection({});
    setPreview(std::nullopt);
    setShownImage(std::nullopt);
    setAllSelected(false);
    _anchor.reset();
    _anchorBase.clear();
    if (!_visible.isEmpty())
        setVisible({});
    setImageMetadata({});
}

void ImageController::reset()
{
    ++_loadGeneration;
    clearSourceSelection();
    _sources.clear();
    emit sourcesChanged();
    _scoredSources.clear();
    _blurryPaths.clear();
    _blurScores.clear();
    // A run of the previous project stops after its batch and records nothing.
    _cancelBlur = true;
    emit blurResultChanged();
    if (_firstImageSize.isValid()) {
        _firstImageSize = QSize();
        emit firstImageSizeChanged();
    }
}

QString ImageController::getFirstImageFromAllSources() const
{
    for (const QString &id : sourceIds()) {
        const QStringList &frames = _sources[id];
        if (!frames.isEmpty())
            return frames.first();
    }
    return {};
}

bool ImageController::hasThumbnail() const
{
    return ProjectThumbnail::exists(projectPath());
}

// --- selection -----------------------------------------------------------------------------------

QCoro::Task<> ImageController::readShownMetadata()
{
    // Holding an arrow key shows dozens of frames a second: rather than one exiftool run per
    // frame, one run at a time, and when it ends on a frame no longer shown, one more for the
    // frame shown now. The answer for the frame on show is the one kept.
    if (_readingMetadata)
        co_return;
    _readingMetadata = true;
    QPointer<ImageController> self(this);
    while (_shownImage) {
        const QString file = *_shownImage;
        const std::shared_ptr<MediaTags> reader = _tags;
        const Json tags = co_await reader->imageTags(file);
        if (!self)
            co_return;
        if (_shownImage == file) {
            setImageMetadata(tags.is_object() ? toVariant(tags).toMap() : QVariantMap());
            break;
        }
    }
    _readingMetadata = false;
}

void ImageController::showFrame(int index)
{
    setPreview(index);
    const QString file = _visible[index];
    const bool changed = _shownImage != file;
    setShownImage(file);
    if (changed)
        readShownMetadata();
}

void ImageController::setAnchor(std::optional<int> anchor)
{
    _anchor = anchor;
    _anchorBase = _selection;
}

void ImageController::toggleFrame(int index)
{
    QSet<int> selection = _selection;
    if (!selection.remove(index))
        selection.insert(index);
    setSelection(std::move(selection));
    setAnchor(index);
}

void ImageController::selectFrameRange(int index, bool keepBase)
{
    if (_anchor && inRange(*_anchor)) {
        QSet<int> selection = keepBase ? _anchorBase : QSet<int>();
        const int from = std::min(*_anchor, index);
        const int to = std::max(*_anchor, index);
        for (int i = from; i <= to; ++i)
            selection.insert(i);
        setSelection(std::move(selection));
        return;
    }
    QSet<int> selection = keepBase ? _selection : QSet<int>();
    selection.insert(index);
    setSelection(std::move(selection));
    setAnchor(index);
}

void ImageController::selectFrameOnly(int index)
{
    if (!inRange(index))
        return;
    setSelection({index});
    setAnchor(index);
    showFrame(index);
}

void ImageController::moveFramePreview(int index)
{
    if (!inRange(index))
        return;
    showFrame(index);
}

void ImageController::extendFrameSelection(int index)
{
    if (!inRange(index))
        return;
    const bool wasOn = _multiSelect;
    setMultiSelect(true);
    selectFrameRange(index, wasOn);
    showFrame(index);
}

void ImageController::clickFrame(int index, bool shift, bool control)
{
    if (!inRange(index))
        return;
    clearVideo();
    if (_multiSelect || shift || control) {
        const bool wasOn = _multiSelect;
        setMultiSelect(true);
        if (shift)
            selectFrameRange(index, wasOn || control);
        else
            toggleFrame(index);
        showFrame(index);
        return;
    }
    selectFrameOnly(index);
}

void ImageController::checkFrame(int index)
{
    if (!inRange(index))
        return;
    clearVideo();
    if (_multiSelect) {
        toggleFrame(index);
    } else {
        setMultiSelect(true);
        setSelection({index});
        setAnchor(index);
    }
    showFrame(index);
}

void ImageController::toggleFramePreview()
{
    if (!_preview)
        return;
    if (_multiSelect) {
        if (inRange(*_preview))
            toggleFrame(*_preview);
        return;
    }
    checkFrame(*_preview);
}

void ImageController::exitMultiSelectMode()
{
    if (!_multiSelect)
        return;
    setMultiSelect(false);
    if (_preview && inRange(*_preview))
        setSelection({*_preview});
    else
        setSelection({});
    setAnchor(_preview);
    setAllSelected(false);
}

void ImageController::enterMultiSelectMode()
{
    setMultiSelect(true);
}

void ImageController::toggleSelectAll()
{
    setMultiSelect(true);
    if (!_visible.isEmpty() && _selection.size() == _visible.size()) {
        setSelection({});
        _anchor.reset();
        _anchorBase.clear();
    } else {
        QSet<int> all = _selection;
        all.reserve(_visible.size());
        for (int i = 0; i < _visible.size(); ++i)
            all.insert(i);
        setSelection(std::move(all));
    }
    setAllSelected(!_visible.isEmpty() && _selection.size() == _visible.size());
}

void ImageController::selectImage(const QString &file)
{
    setMultiSelect(false);
    setSelection({});
    setPreview(std::nullopt);
    setAllSelected(false);
    _anchor.reset();
    _anchorBase.clear();
    const bool changed = _shownImage != file;
    setShownImage(file.isEmpty() ? std::nullopt : std::optional<QString>(file));
    if (changed && !file.isEmpty())
        readShownMetadata();
}

} // namespace zorv
