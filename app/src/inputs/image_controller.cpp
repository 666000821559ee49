#include "inputs/image_controller.h"

#include "core/file_util.h"

#include "core/logging.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "inputs/exiftool_service.h"
#include "inputs/frame_selection.h"
#include "inputs/thumbnail_controller.h"
#include "inputs/video_controller.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_util.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QQuickItem>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>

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

QString normalisedSourceFile(const QString &path)
{
    QString text = path;
    text.replace(u'\\', u'/');
    return text.toLower();
}

QString jsonText(const Json &value)
{
    if (value.is_string())
        return toQt(value.get<std::string>());
    return toQt(value.dump());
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

ImageController::ImageController(ImageControllerHooks hooks, Analytics analytics, QObject *parent)
    : QObject(parent), _hooks(std::move(hooks)), _analytics(std::move(analytics)), _model(new FrameListModel(this))
{
    connect(this, &ImageController::selectionChanged, this, &ImageController::actionStateChanged);
    connect(this, &ImageController::previewIndexChanged, this, &ImageController::actionStateChanged);
    connect(this, &ImageController::shownImageChanged, this, &ImageController::actionStateChanged);
    connect(this, &ImageController::multiSelectModeChanged, this, &ImageController::actionStateChanged);
    connect(this, &ImageController::visibleFramesChanged, this, &ImageController::actionStateChanged);
}

ImageController::~ImageController() = default;

ImageController *ImageController::to()
{
    return ServiceContainer::instance().find<ImageController>();
}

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
    return _hooks.projectPath ? _hooks.projectPath() : QString();
}

QString ImageController::sourceImageFolder() const
{
    const QString folder = _hooks.sourceImageFolder ? _hooks.sourceImageFolder() : QString();
    return folder.isEmpty() ? QStringLiteral("input") : folder;
}

bool ImageController::inputsLocked() const
{
    return _hooks.inputsLocked && _hooks.inputsLocked();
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
    if (_hooks.loadDirectoryTree)
        _hooks.loadDirectoryTree();
}

void ImageController::clearVideo()
{
    if (_hooks.clearSelectedVideo) {
        _hooks.clearSelectedVideo();
    } else if (VideoController *videos = VideoController::to()) {
        videos->clearSelectedVideo();
    }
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
        Json tags;
        if (_hooks.readImageExif)
            tags = co_await _hooks.readImageExif(file);
        else
            tags = co_await ExiftoolService::getImageExif(file);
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

// --- blur results --------------------------------------------------------------------------------

bool ImageController::hasBlurResult() const
{
    return _selectedSource && _scoredSources.contains(*_selectedSource);
}

bool ImageController::isBlurryFrame(int index) const
{
    return inRange(index) && _blurryPaths.contains(_visible[index]);
}

QList<int> ImageController::blurryFrameIndices() const
{
    QList<int> indices;
    if (_blurryPaths.isEmpty())
        return indices;
    for (int i = 0; i < _visible.size(); ++i) {
        if (_blurryPaths.contains(_visible[i]))
            indices << i;
    }
    return indices;
}

int ImageController::blurryUsedCount() const
{
    int count = 0;
    for (int i : blurryFrameIndices()) {
        if (!isExcludedFrame(i))
            ++count;
    }
    return count;
}

void ImageController::setBlurResult(const QString &source, const QSet<QString> &blurryPaths)
{
    for (const QString &frame : _sources.value(source))
        _blurryPaths.remove(frame);
    _blurryPaths.unite(blurryPaths);
    _scoredSources.insert(source);
    _model->touch({}, {FrameListModel::BlurryRole});
    emit blurResultChanged();
}

void ImageController::clearBlurResult()
{
    if (_selectedSource)
        forgetBlurResult(*_selectedSource);
}

void ImageController::forgetBlurResult(const QString &source)
{
    _scoredSources.remove(source);
    for (const QString &frame : _sources.value(source))
        _blurryPaths.remove(frame);
    if (_selectedSource == source) {
        for (const QString &frame : std::as_const(_visible))
            _blurryPaths.remove(frame);
    }
    _model->touch({}, {FrameListModel::BlurryRole});
    emit blurResultChanged();
}

QString ImageController::blurStamp(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists() || !info.isFile())
        return {};
    return QStringLiteral("%1:%2").arg(info.lastModified().toMSecsSinceEpoch()).arg(info.size());
}

void ImageController::setBlurDetecting(bool on)
{
    if (_detecting == on)
        return;
    _detecting = on;
    emit blurDetectingChanged();
}

void ImageController::setBlurProgress(int progress)
{
    if (_blurProgress == progress)
        return;
    _blurProgress = progress;
    emit blurProgressChanged();
}

QCoro::Task<> ImageController::detectBlurryFrames()
{
    if (_detecting || !_selectedSource)
        co_return;
    const QString source = *_selectedSource;
    const QStringList frames = _visible;
    if (frames.isEmpty())
        co_return;
    QPointer<ImageController> self(this);
    const quint64 generation = _loadGeneration;
    setBlurDetecting(true);
    _cancelBlur = false;
    setBlurProgress(0);

    constexpr int BatchSize = 4;
    const auto scorer = blurScorer ? blurScorer : std::function(&BlurDetectionService::scoreFileNow);
    int done = 0;
    try {
        while (done < frames.size() && !_cancelBlur) {
            const int end = std::min<int>(done + BatchSize, int(frames.size()));
            struct Pending {
                QString path;
                QString stamp;
                QFuture<std::optional<double>> future;
            };
            std::vector<Pending> pending;
            for (int i = done; i < end; ++i) {
                const QString &path = frames[i];
                const QString stamp = blurStamp(path);
                if (stamp.isEmpty()) {
                    _blurScores.remove(path);
                    continue;
                }
                const auto cached = _blurScores.constFind(path);
                if (cached != _blurScores.cend() && cached->stamp == stamp)
                    continue;
                pending.push_back({path, stamp, QtConcurrent::run(scorer, path)});
            }
            for (Pending &one : pending) {
                const std::optional<double> score = co_await one.future;
                if (!self)
                    co_return;
                _blurScores.insert(one.path, BlurScore{score, one.stamp});
            }
            done = end;
            setBlurProgress(done);
        }
    } catch (...) {
        // The run ends with the error, without a result; the scores gathered so far stay.
        if (self)
            setBlurDetecting(false);
        throw;
    }
    setBlurDetecting(false);
    if (_cancelBlur || generation != _loadGeneration)
        co_return;

    _scoredSources.insert(source);
    const int marked = pickBlurryFrames(frames);
    _analytics.amplitude(QStringLiteral("detect_blurry_frames"),
                         {{QStringLiteral("frames"), int(frames.size())},
                          {QStringLiteral("blurry"), marked},
                          {QStringLiteral("sensitivity"), blurSensitivityName()}});
    if (_selectedSource == source)
        selectBlurryFrames();
}

QCoro::QmlTask ImageController::detectBlurryFramesQml()
{
    return detectBlurryFrames();
}

bool ImageController::cancelBlurDetection()
{
    _cancelBlur = true;
    return true;
}

void ImageController::setBlurSensitivity(BlurSensitivity sensitivity)
{
    if (_sensitivity != sensitivity) {
        _sensitivity = sensitivity;
        emit blurSensitivityChanged();
    }
    if (hasBlurResult()) {
        pickBlurryFrames(_visible);
        selectBlurryFrames();
    }
}

void ImageController::setBlurSensitivity(const QString &name)
{
    if (const std::optional<BlurSensitivity> sensitivity = blurSensitivityFromName(name))
        setBlurSensitivity(*sensitivity);
}

int ImageController::pickBlurryFrames(const QStringList &files)
{
    QList<std::optional<double>> scores;
    scores.reserve(files.size());
    for (const QString &file : files) {
        const auto cached = _blurScores.constFind(file);
        scores << (cached != _blurScores.cend() ? cached->score : std::nullopt);
    }
    const QSet<int> picked = BlurDetectionService::pickBlurry(scores, _sensitivity);
    for (const QString &file : files)
        _blurryPaths.remove(file);
    for (int i : picked)
        _blurryPaths.insert(files[i]);
    _model->touch({}, {FrameListModel::BlurryRole});
    emit blurResultChanged();
    return int(picked.size());
}

void ImageController::selectBlurryFrames()
{
    const QList<int> blurry = blurryFrameIndices();
    setMultiSelect(true);
    setSelection(QSet<int>(blurry.cbegin(), blurry.cend()));
    _anchor.reset();
    _anchorBase.clear();
    setAllSelected(!_visible.isEmpty() && _selection.size() == _visible.size());
    if (!blurry.isEmpty())
        showFrame(blurry.first());
}

int ImageController::adjacentBlurryFrame(bool forward) const
{
    const QList<int> blurry = blurryFrameIndices();
    if (blurry.isEmpty())
        return -1;
    if (!_preview)
        return forward ? blurry.first() : blurry.last();
    if (forward) {
        for (int i : blurry) {
            if (i > *_preview)
                return i;
        }
        return blurry.first();
    }
    for (auto it = blurry.crbegin(); it != blurry.crend(); ++it) {
        if (*it < *_preview)
            return *it;
    }
    return blurry.last();
}

// --- thumbnails ----------------------------------------------------------------------------------

QCoro::Task<bool> ImageController::writeThumbnail(QString projectPath, QString imageFile)
{
    if (projectPath.isEmpty())
        co_return false;
    QPointer<ImageController> self(this);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QFuture<bool> writing = QtConcurrent::run(&ProjectThumbnail::write, projectPath, imageFile, now);
    const bool written = co_await writing;
    if (!written)
        co_return false;
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    if (self) {
        if (_hooks.refreshThumbnail)
            _hooks.refreshThumbnail();
        else if (ThumbnailController *thumbnails = ThumbnailController::to())
            thumbnails->forceRefresh();
    }
    co_return true;
}

QCoro::Task<bool> ImageController::saveImageAsThumbnail(QString imageFile)
{
    co_return co_await writeThumbnail(projectPath(), imageFile);
}

QCoro::Task<bool> ImageController::saveSelectedImageAsThumbnail()
{
    if (!_shownImage)
        co_return false;
    co_return co_await writeThumbnail(projectPath(), *_shownImage);
}

QCoro::QmlTask ImageController::saveSelectedImageAsThumbnailQml()
{
    return [](QPointer<ImageController> self) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->saveSelectedImageAsThumbnail();
    }(this);
}

// --- 360 check -----------------------------------------------------------------------------------

QString ImageController::findMetadataValue(const Json &tags, const QStringList &keys, const QString &fallbackKey)
{
    if (tags.is_object()) {
        for (const QString &key : keys) {
            const auto it = tags.find(toStd(key));
            if (it != tags.end() && !it->is_null())
                return jsonText(*it);
        }
    }
    return fallbackKey.isEmpty() ? QString() : Translations::text(fallbackKey);
}

std::optional<QString> ImageController::findTagBySuffix(const Json &tags, const QString &suffix)
{
    if (!tags.is_object())
        return std::nullopt;
    const QString wanted = suffix.toLower();
    const QString tail = u':' + wanted;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const QString name = toQt(it.key()).toLower();
        if (name != wanted && !name.endsWith(tail))
            continue;
        if (it->is_null())
            continue;
        const QString text = jsonText(it.value());
        if (!text.isEmpty())
            return text.toLower();
    }
    return std::nullopt;
}

std::optional<double> ImageController::findNumericValue(const Json &tags, const QStringList &keys)
{
    const QString text = findMetadataValue(tags, keys, QString());
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QCoro::Task<QList<Non360Image>> ImageController::findNon360Images(QStringList paths)
{
    std::vector<Json> entries;
    if (_hooks.readMetadataBatch)
        entries = co_await _hooks.readMetadataBatch(paths);
    else
        entries = co_await ExiftoolService::getMetadataBatch(paths);

    QHash<QString, size_t> bySource;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto it = entries[i].find("SourceFile");
        if (it == entries[i].end() || !it->is_string())
            continue;
        const QString source = normalisedSourceFile(toQt(it->get<std::string>()));
        bySource.insert(source, i);
        // exiftool reports the absolute form we gave it; the caller may have given a relative one.
    }
    QList<Non360Image> found;
    for (const QString &path : std::as_const(paths)) {
        auto hit = bySource.constFind(normalisedSourceFile(path));
        if (hit == bySource.cend())
            hit = bySource.constFind(normalisedSourceFile(QFileInfo(path).absoluteFilePath()));
        if (hit == bySource.cend()) {
            found.append(Non360Image{path, std::nullopt});
            continue;
        }
        const Json &tags = entries[*hit];
        const std::optional<QString> projection = findTagBySuffix(tags, QStringLiteral("ProjectionType"));
        const std::optional<QString> viewer = findTagBySuffix(tags, QStringLiteral("UsePanoramaViewer"));
        if ((projection && (*projection == u"equirectangular" || *projection == u"cylindrical"))
            || (viewer && *viewer == u"true"))
            continue;
        const std::optional<double> width = findNumericValue(
            tags, {QStringLiteral("File:ImageWidth"), QStringLiteral("EXIF:ImageWidth"),
                   QStringLiteral("IFD0:ImageWidth"), QStringLiteral("PNG:ImageWidth")});
        const std::optional<double> height = findNumericValue(
            tags, {QStringLiteral("File:ImageHeight"), QStringLiteral("EXIF:ImageHeight"),
                   QStringLiteral("IFD0:ImageHeight"), QStringLiteral("PNG:ImageHeight")});
        if (!width || !height || !(*width > 0) || !(*height > 0)) {
            found.append(Non360Image{path, std::nullopt});
            continue;
        }
        const double ratio = *width / *height;
        if (ratio < 1.9 || ratio > 2.1)
            found.append(Non360Image{path, ratio});
    }
    co_return found;
}

QCoro::QmlTask ImageController::findNon360ImagesQml(const QStringList &paths)
{
    return [](QPointer<ImageController> self, QStringList list) -> QCoro::Task<QVariant> {
        if (!self)
            co_return QVariant();
        const QList<Non360Image> found = co_await self->findNon360Images(list);
        QVariantList result;
        for (const Non360Image &image : found)
            result.append(image.toVariantMap());
        co_return QVariant(result);
    }(this, paths);
}

// --- exclusion and deletion ----------------------------------------------------------------------

QCoro::Task<> ImageController::toggleExcludeSelected()
{
    const QList<int> indices = selectedFrameIndices();
    if (indices.isEmpty())
        co_return;
    QList<int> included;
    for (int i : indices) {
        if (!isExcludedFrame(i))
            included << i;
    }
    if (included.isEmpty())
        co_await restoreFrames(indices);
    else
        co_await excludeFrames(included);
}

QCoro::Task<> ImageController::restoreAllFrames()
{
    QList<int> excluded;
    for (int i = 0; i < _visible.size(); ++i) {
        if (isExcludedFrame(i))
            excluded << i;
    }
    co_await restoreFrames(excluded);
}

QCoro::Task<> ImageController::excludeBlurryFrames()
{
    QList<int> blurry;
    for (int i : blurryFrameIndices()) {
        if (!isExcludedFrame(i))
            blurry << i;
    }
    co_await excludeFrames(blurry);
}

QCoro::Task<> ImageController::excludeFrames(QList<int> indices)
{
    if (indices.isEmpty() || inputsLocked())
        co_return;
    int blurry = 0;
    for (int i : std::as_const(indices)) {
        if (isBlurryFrame(i))
            ++blurry;
    }
    _analytics.amplitude(QStringLiteral("exclude_frames"),
                         {{QStringLiteral("frames"), int(indices.size())}, {QStringLiteral("blurry"), blurry}});
    if (FrameInclusion::isActive(projectPath()))
        co_await markFrames(indices, /*exclude=*/true);
    else
        co_await moveFrames(indices, /*exclude=*/true);
}

QCoro::Task<> ImageController::restoreFrames(QList<int> indices)
{
    if (indices.isEmpty() || inputsLocked())
        co_return;
    _analytics.amplitude(QStringLiteral("restore_frames"), {{QStringLiteral("frames"), int(indices.size())}});
    QPointer<ImageController> self(this);
    if (FrameInclusion::isActive(projectPath())) {
        co_await markFrames(indices, /*exclude=*/false);
        co_return;
    }
    const int failed = co_await moveFrames(indices, /*exclude=*/false);
    if (self && failed > 0 && _hooks.showRestoreConflict)
        _hooks.showRestoreConflict(failed);
}

QCoro::Task<bool> ImageController::markFrames(QList<int> indices, bool exclude)
{
    QStringList files;
    for (int i : std::as_const(indices)) {
        if (inRange(i))
            files << _visible[i];
    }
    QPointer<ImageController> self(this);
    const QString project = projectPath();
    const QStringList none;
    bool written = false;
    if (exclude)
        written = co_await FrameExclusion::mark(project, files, none);
    else
        written = co_await FrameExclusion::mark(project, none, files);
    if (!self)
        co_return written;
    if (!written)
        qCWarning(lcAlignment) << "frame selection: the exclusion list could not be written";
    refreshExcludedFlags();
    emit sourcesChanged();
    reloadDirectoryTree();
    co_return written;
}

QCoro::Task<int> ImageController::moveFrames(QList<int> indices, bool exclude)
{
    if (!_selectedSource)
        co_return 0;
    QPointer<ImageController> self(this);
    const QString project = projectPath();
    const QString source = *_selectedSource;
    int failed = 0;
    for (int i : std::as_const(indices)) {
        if (!self)
            co_return failed;
        if (!inRange(i))
            continue;
        const QString old = _visible[i];
        // g++ 12 miscompiles a co_await inside a conditional expression: one plain await each.
        QString moved;
        if (exclude)
            moved = co_await FrameExclusion::exclude(project, old);
        else
            moved = co_await FrameExclusion::restore(project, old);
        if (!self)
            co_return failed;
        if (moved.isEmpty()) {
            ++failed;
            continue;
        }
        // The list may have changed while the move ran; follow the frame by its path.
        const int at = (inRange(i) && _visible[i] == old) ? i : int(_visible.indexOf(old));
        if (at >= 0) {
            _visible[at] = moved;
            _model->setPath(at, moved);
        }
        auto it = _sources.find(source);
        if (it != _sources.end()) {
            const qsizetype pos = it->indexOf(old);
            if (pos >= 0)
                (*it)[pos] = moved;
        }
        if (_blurryPaths.remove(old))
            _blurryPaths.insert(moved);
        // A move keeps the file's time and size, so its score still holds at the new path.
        if (_blurScores.contains(old))
            _blurScores.insert(moved, _blurScores.take(old));
        if (_shownImage == old)
            setShownImage(moved);
    }
    if (!self)
        co_return failed;
    refreshExcludedFlags();
    emit sourcesChanged();
    emit visibleFramesChanged();
    reloadDirectoryTree();
    co_return failed;
}

QStringList ImageController::framesOfAction(bool withShownImage) const
{
    QStringList files;
    for (int i : selectedFrameIndices()) {
        if (inRange(i))
            files << _visible[i];
    }
    if (withShownImage && !_multiSelect && _shownImage && !files.contains(*_shownImage))
        files << *_shownImage;
    return files;
}

QCoro::Task<QList<int>> ImageController::alignmentsUsingSelection()
{
    const QString project = projectPath();
    if (project.isEmpty() || (_hooks.is360Project && _hooks.is360Project()) || !_hooks.alignmentsUsing)
        co_return QList<int>();
    const QStringList files = framesOfAction(/*withShownImage=*/false);
    const auto lookUp = _hooks.alignmentsUsing;
    QFuture<QList<int>> finding = QtConcurrent::run([lookUp, project, files]() -> QList<int> {
        try {
            return lookUp(project, files);
        } catch (...) {
            return {};
        }
    });
    co_return co_await finding;
}

QCoro::Task<> ImageController::deleteSelectedFrames(QQuickItem *context)
{
    if (!hasSelectedImages() || (_multiSelect && _selection.isEmpty()) || inputsLocked())
        co_return;
    QPointer<ImageController> self(this);
    QPointer<QQuickItem> view(context);
    const auto gone = [&] { return !self || (context && !view); };

    QStringList files = framesOfAction(/*withShownImage=*/true);
    if (_hooks.canRemoveFrames) {
        const bool may = co_await _hooks.canRemoveFrames(context, files);
        if (!may || gone())
            co_return;
    }
    const QList<int> alignments = co_await alignmentsUsingSelection();
    if (gone())
        co_return;
    if (!alignments.isEmpty()) {
        QString choice;
        if (askUsedFrames) {
            choice = co_await askUsedFrames(context, alignments);
        } else if (ChoiceDialogService *dialogs = ChoiceDialogService::to()) {
            QStringList labels;
            for (int n : alignments)
                labels << Translations::text(QStringLiteral("alignment.group"), {{QStringLiteral("n"), n}});
            const QString body = Translations::text(QStringLiteral("frame_delete.used_body"),
                                                    {{QStringLiteral("alignments"), labels.join(QStringLiteral(", "))}});
            const QList<ChoiceText> paragraphs{choiceText(body)};
            const QList<ChoiceButton> buttons{
                ChoiceButton{Translations::text(QStringLiteral("cancel")), QVariant(), false, false},
                ChoiceButton{Translations::text(QStringLiteral("frame_delete.delete_anyway")),
                             QStringLiteral("delete"), false, true},
                ChoiceButton{Translations::text(QStringLiteral("frame_delete.exclude_instead")),
                             QStringLiteral("exclude"), true, false}};
            const QVariant answer = co_await dialogs->showChoiceDialog(
                Translations::text(QStringLiteral("frame_delete.used_title")), paragraphs, buttons);
            choice = answer.toString();
        }
        if (gone() || choice.isEmpty())
            co_return;
        if (choice == u"exclude") {
            QList<int> included;
            for (int i : selectedFrameIndices()) {
                if (!isExcludedFrame(i))
                    included << i;
            }
            co_await excludeFrames(included);
            co_return;
        }
        if (choice != u"delete")
            co_return;
    } else {
        bool confirmed = false;
        if (confirmDelete) {
            confirmed = co_await confirmDelete(context, int(files.size()));
        } else {
            const QString body = Translations::text(QStringLiteral("delete_selected_files"),
                                                    {{QStringLiteral("totalSelected"), int(files.size())}});
            confirmed = co_await DialogUtil::showConfirmDialog(context, QStringLiteral("delete_file"), body,
                                                               QStringLiteral("cancel"), QStringLiteral("delete"),
                                                               QColor(0xFF, 0x3B, 0x30));
        }
        if (!confirmed || gone())
            co_return;
    }
    _analytics.ga(QStringLiteral("click_delete_selected_frames"));
    _analytics.amplitude(QStringLiteral("click_delete_selected_frames"));

    // The selection may have moved while the dialogs were open: take the frames again.
    files = framesOfAction(/*withShownImage=*/true);
    const QString project = projectPath();
    QStringList deleted;
    QString error;
    for (const QString &file : std::as_const(files)) {
        if (!QFileInfo::exists(file)) {
            deleted << file;  // already gone: it leaves the lists too
            continue;
        }
        QFile handle(file);
        if (!handle.remove()) {
            error = QStringLiteral("%1: %2").arg(file, handle.errorString());
            break;
        }
        deleted << file;
    }
    // Deleted frames leave the lists even when a later one failed, so the strip never shows files
    // that are gone; the exclusion list forgets them so it names only frames on disk.
    if (FrameInclusion::isActive(project)) {
        QStringList none;
        co_await FrameExclusion::mark(project, none, deleted);
        if (!self)
            co_return;
    }
    if (_selectedSource) {
        auto it = _sources.find(*_selectedSource);
        if (it != _sources.end()) {
            for (const QString &file : std::as_const(deleted))
                it->removeAll(file);
        }
    }
    QStringList visible = _visible;
    for (const QString &file : std::as_const(deleted)) {
        visible.removeAll(file);
        _blurryPaths.remove(file);
    }
    setMultiSelect(false);
    setSelection({});
    _anchor.reset();
    _anchorBase.clear();
    setAllSelected(false);
    setPreview(std::nullopt);
    setShownImage(std::nullopt);
    setVisible(std::move(visible));
    emit sourcesChanged();
    reloadDirectoryTree();
    if (!error.isEmpty()) {
        qCWarning(lcAlignment) << "frame deletion failed:" << error;
        if (showDeleteError) {
            showDeleteError(context, error);
        } else if (!context || view) {
            DialogUtil::showAlertDialog(
                context, QStringLiteral("error"),
                Translations::text(QStringLiteral("file_delete_error"), {{QStringLiteral("error"), error}}));
        }
    }
}

QCoro::QmlTask ImageController::toggleExcludeSelectedQml()
{
    return toggleExcludeSelected();
}

QCoro::QmlTask ImageController::restoreAllFramesQml()
{
    return restoreAllFrames();
}

QCoro::QmlTask ImageController::excludeBlurryFramesQml()
{
    return excludeBlurryFrames();
}

QCoro::QmlTask ImageController::deleteSelectedFramesQml(QQuickItem *context)
{
    return deleteSelectedFrames(context);
}

} // namespace zorv
