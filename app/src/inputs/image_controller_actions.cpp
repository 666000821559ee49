/*
 * Carries out the actions on the frames on show: scoring them for blur, saving one as the
 * thumbnail, checking pictures for 360 projection, and excluding, restoring or deleting frames.
 * Callers name frames by index into `_visible`, but marks and scores are kept by file path, so a
 * moved file must be renamed wherever its path is held. Blur detection fills a score cache, picks
 * the blurry frames from it and selects them; a new sensitivity repeats only the last two steps.
 * Much of this runs in coroutines, which check a QPointer after waiting, before they touch members
 * again.
 */
#include "inputs/image_controller.h"

#include "core/file_util.h"

#include "core/logging.h"
#include "core/translations.h"
#include "inputs/exiftool_service.h"
#include "inputs/frame_selection.h"
#include "inputs/thumbnail_controller.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_util.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>

namespace zorv {

namespace {

// Makes the key that matches a tag entry to a requested file: "C:\Pics\A.JPG" and "c:/pics/a.jpg"
// both give "c:/pics/a.jpg". The key serves comparison only; results carry the caller's own
// spelling.
QString normalisedSourceFile(const QString &path)
{
    QString text = path;
    text.replace(u'\\', u'/');
    return text.toLower();
}

QString jsonText(const Json &value)
{
    // A string is taken bare, because dump() would keep its quotation marks. Other values become
    // their JSON text, so the number 4000 gives "4000" and the boolean true gives "true", which
    // the number parsing and the viewer test below count on.
    if (value.is_string())
        return toQt(value.get<std::string>());
    return toQt(value.dump());
}

} // namespace

// --- blur results --------------------------------------------------------------------------------

bool ImageController::hasBlurResult() const
{
    // Asks whether the source was scored, not whether marks exist: a scored source without a
    // single blurry frame has a result too.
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
    // Walking the strip from the start gives ascending indices. adjacentBlurryFrame and
    // selectBlurryFrames need that order to find the next, first and last blurry frame.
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
    // The old marks of this source go first, so a frame that is no longer blurry loses its mark.
    // Marks of frames outside this source's list stay.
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

// Removes the marks and the scored state but leaves `_blurScores` alone, so a later run can reuse
// the scores of unchanged files.
void ImageController::forgetBlurResult(const QString &source)
{
    _scoredSources.remove(source);
    for (const QString &frame : _sources.value(source))
        _blurryPaths.remove(frame);
    // The strip is cleared by its own list as well, so no frame on show keeps a mark even where
    // `_visible` and `_sources` hold different paths.
    if (_selectedSource == source) {
        for (const QString &frame : std::as_const(_visible))
            _blurryPaths.remove(frame);
    }
    _model->touch({}, {FrameListModel::BlurryRole});
    emit blurResultChanged();
}

// Modification time in milliseconds and size in bytes tell whether a cached score still fits the
// file: 2048 bytes changed five seconds after the epoch give "5000:2048". Empty means that no
// regular file is there.
QString ImageController::blurStamp(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists() || !info.isFile())
        return {};
    return QStringLiteral("%1:%2").arg(info.lastModified().toMSecsSinceEpoch()).arg(info.size());
}

void ImageController::setBlurProgress(int progress)
{
    if (_blurProgress == progress)
        return;
    _blurProgress = progress;
    emit blurProgressChanged();
}

// Scores the strip's frames in batches of four on the thread pool and waits for each batch before
// it starts the next, which leaves a point between batches where a cancel takes effect. Source and
// frame list are copied first, as the user may switch sources during the run. Nothing happens
// while a run is active, without a selected source or with an empty strip.
QCoro::Task<> ImageController::detectBlurryFrames()
{
    if (_blurJob->running() || !_selectedSource)
        co_return;
    const QString source = *_selectedSource;
    const QStringList frames = _visible;
    if (frames.isEmpty())
        co_return;
    QPointer<ImageController> self(this);
    // A counter that differs at the end shows that the run was overtaken, and its result is
    // dropped.
    const quint64 generation = _loadGeneration;
    _cancelBlur = false;
    setBlurProgress(0);
    _blurJob->begin();
    // The catch blocks can run after the controller is gone, so they reach the job through this
    // guarded pointer and not through the member.
    const QPointer<JobState> job(_blurJob);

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
            // The futures of a batch are all started before the first is awaited, so the files can
            // be scored in parallel. The stamp is taken before scoring: if the file changes
            // meanwhile, its new stamp will not match and the next run scores it again.
            std::vector<Pending> pending;
            for (int i = done; i < end; ++i) {
                const QString &path = frames[i];
                const QString stamp = blurStamp(path);
                // A file that has gone loses its cached score, so the pick below treats it as
                // having none.
                if (stamp.isEmpty()) {
                    _blurScores.remove(path);
                    continue;
                }
                const auto cached = _blurScores.constFind(path);
                // An entry without a score counts as cached too. A file that could not be scored
                // is therefore tried again only once its time or size changes.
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
            // Progress is counted in frames here, while the job gets a fraction: after two batches
            // of ten frames the values are 8 and 0.8. The last batch ends at 10, not 12, because
            // `end` is capped.
            setBlurProgress(done);
            _blurJob->setProgress(double(done) / double(frames.size()));
        }
    } catch (const std::exception &error) {
        // The run ends with the error, without a result; the scores gathered so far stay.
        if (job)
            job->finish(JobOutcome::failure(QStringLiteral("The blur check stopped with an error."),
                                            QString::fromUtf8(error.what())));
        throw;
    } catch (...) {
        if (job)
            job->finish(JobOutcome::failure(QStringLiteral("The blur check stopped with an error.")));
        throw;
    }
    // Only the marks are withheld in this case. The cached scores remain, so a run started after a
    // cancel skips the frames already done.
    if (_cancelBlur || generation != _loadGeneration) {
        // A stopped run, or one overtaken by another project, keeps no result: not ok, yet nothing
        // to show as an error.
        _blurJob->finish(JobOutcome{});
        co_return;
    }
    _blurJob->finish(JobOutcome::success());

    _scoredSources.insert(source);
    const int marked = pickBlurryFrames(frames);
    _analytics.amplitude(QStringLiteral("detect_blurry_frames"),
                         {{QStringLiteral("frames"), int(frames.size())},
                          {QStringLiteral("blurry"), marked},
                          {QStringLiteral("sensitivity"), blurSensitivityName()}});
    // If the user has moved to another source, the marks are kept for later but the selection of
    // the source now on show is not replaced.
    if (_selectedSource == source)
        selectBlurryFrames();
}

QCoro::QmlTask ImageController::detectBlurryFramesQml()
{
    return detectBlurryFrames();
}

bool ImageController::cancelBlurDetection()
{
    // Only sets a flag that the loop reads between batches, so files already handed to the pool
    // are still finished. The next run clears the flag when it starts.
    _cancelBlur = true;
    return true;
}

void ImageController::setBlurSensitivity(BlurSensitivity sensitivity)
{
    if (_sensitivity != sensitivity) {
        _sensitivity = sensitivity;
        emit blurSensitivityChanged();
    }
    // This also runs when the value did not change, so choosing the same sensitivity again brings
    // back the selection of the blurry frames. The pick uses cached scores and reads no image.
    if (hasBlurResult()) {
        pickBlurryFrames(_visible);
        selectBlurryFrames();
    }
}

void ImageController::setBlurSensitivity(const QString &name)
{
    // An unknown name is ignored and the current sensitivity stays.
    if (const std::optional<BlurSensitivity> sensitivity = blurSensitivityFromName(name))
        setBlurSensitivity(*sensitivity);
}

// Turns cached scores into marks for `files` and answers how many were picked. Scores and files
// must line up, because pickBlurry answers positions: if only the first and third of three files
// have scores, the list is score, nullopt, score, and a picked 2 marks the third file.
int ImageController::pickBlurryFrames(const QStringList &files)
{
    QList<std::optional<double>> scores;
    scores.reserve(files.size());
    for (const QString &file : files) {
        const auto cached = _blurScores.constFind(file);
        scores << (cached != _blurScores.cend() ? cached->score : std::nullopt);
    }
    const QSet<int> picked = BlurDetectionService::pickBlurry(scores, _sensitivity);
    // The earlier marks of these files are dropped before the new ones go in, otherwise a stricter
    // pick could never shrink the set.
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
    // An empty strip needs its own test: 0 selected of 0 frames would otherwise count as
    // everything selected.
    setAllSelected(!_visible.isEmpty() && _selection.size() == _visible.size());
    // Without blurry frames the selection ends up empty and the frame on show stays.
    if (!blurry.isEmpty())
        showFrame(blurry.first());
}

// Finds the nearest blurry frame on the wanted side of the preview and wraps at the ends; -1 means
// there is none. With blurry frames 2, 5 and 9 and the preview at 5, forward gives 9 and backward
// 2; from 9 forward wraps to 2. The preview need not be blurry itself: from 3 the answers are 5
// and 2. Without a preview the search starts at the matching end.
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
    // The arguments are copied into the worker's call, so the write does not depend on the
    // controller staying alive.
    QFuture<bool> writing = QtConcurrent::run(&ProjectThumbnail::write, projectPath, imageFile, now);
    const bool written = co_await writing;
    if (!written)
        co_return false;
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    // The controller may have gone during the write or the pause. The answer is still true, since
    // it speaks of the written thumbnail and not of the refresh.
    if (self) {
        if (_thumbnails)
            _thumbnails->forceRefresh();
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
    // The guard is passed as a parameter and not captured: parameters are copied into the
    // coroutine's frame, while captures would die with this temporary lambda at the first
    // suspension.
    return [](QPointer<ImageController> self) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->saveSelectedImageAsThumbnail();
    }(this);
}

// --- 360 check -----------------------------------------------------------------------------------

QString ImageController::findMetadataValue(const Json &tags, const QStringList &keys, const QString &fallbackKey)
{
    // Keys are tried in the caller's order and the first that is present and not null wins, even
    // if its text is empty. The fallback text is used only when none is found.
    if (tags.is_object()) {
        for (const QString &key : keys) {
            const auto it = tags.find(toStd(key));
            if (it != tags.end() && !it->is_null())
                return jsonText(*it);
        }
    }
    return fallbackKey.isEmpty() ? QString() : Translations::text(fallbackKey);
}

// Finds a tag whatever its group: "ProjectionType" matches "XMP-GPano:ProjectionType" but not
// "MyProjectionType", because the colon must come before the name. Null and empty values are
// passed over, so the same tag in another group can still answer. The text comes back in lower
// case, ready for the comparisons in findNon360Images.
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

// The whole trimmed text must be a number: "4000" gives 4000, "4000 px" gives nothing. The first
// key present decides; a later key is not tried when its text fails to parse.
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

// Lists the pictures that do not look like panoramas, in the order of `paths`. Tags decide first;
// only when they do not name a panorama does the width to height ratio count. An entry without a
// ratio means that the picture's tags or a usable size were not found.
QCoro::Task<QList<Non360Image>> ImageController::findNon360Images(QStringList paths)
{
    // This copy keeps the reader alive during the wait, even if the controller is deleted.
    const std::shared_ptr<MediaTags> reader = _tags;
    const std::vector<Json> entries = co_await reader->groupedTagsOfMany(paths);

    QHash<QString, size_t> bySource;
    for (size_t i = 0; i < entries.size(); ++i) {
        // An entry without a text "SourceFile" cannot be matched to a path, so its picture ends up
        // among those without tags.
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
        // Either tag is enough, and the ratio is then not looked at, so a cylindrical panorama of
        // any shape passes. A viewer tag of "false" does not reject the picture; it goes on to the
        // ratio test.
        if ((projection && (*projection == u"equirectangular" || *projection == u"cylindrical"))
            || (viewer && *viewer == u"true"))
            continue;
        const std::optional<double> width = findNumericValue(
            tags, {QStringLiteral("File:ImageWidth"), QStringLiteral("EXIF:ImageWidth"),
                   QStringLiteral("IFD0:ImageWidth"), QStringLiteral("PNG:ImageWidth")});
        const std::optional<double> height = findNumericValue(
            tags, {QStringLiteral("File:ImageHeight"), QStringLiteral("EXIF:ImageHeight"),
                   QStringLiteral("IFD0:ImageHeight"), QStringLiteral("PNG:ImageHeight")});
        // Zero must be caught before the division below. The negated comparison also rejects NaN,
        // which `<= 0` would let through.
        if (!width || !height || !(*width > 0) || !(*height > 0)) {
            found.append(Non360Image{path, std::nullopt});
            continue;
        }
        const double ratio = *width / *height;
        // Both limits pass: 3800 x 2000 gives 1.9 and is accepted, as is 5760 x 2880 with 2.0. A
        // 4000 x 3000 photo gives 1.33 and is reported with that ratio.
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
    // A mixed selection is not flipped frame by frame. With frame 1 excluded and frames 2 and 3 in
    // use, only 2 and 3 are excluded; a second call on the same selection finds all three excluded
    // and restores them.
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
    // Covers only the frames in the strip; excluded frames of other sources stay excluded.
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

// Serves both ways of excluding: with the list store in force the files stay and are marked in the
// list, otherwise each file moves to the excluded folder and its path changes. An empty request or
// locked inputs end here, before an event is sent. The event goes out ahead of the work, so it
// counts the frames asked for, not those that succeeded.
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
    // Only moving files can meet a conflict: a frame whose old place is taken, or that has no
    // place to return to, stays where it is and counts as failed. Marking leaves files in place,
    // so that branch shows no conflict.
    const int failed = co_await moveFrames(indices, /*exclude=*/false);
    if (self && failed > 0 && _project)
        _project->showRestoreConflict(failed);
}

QCoro::Task<bool> ImageController::markFrames(QList<int> indices, bool exclude)
{
    // Indices become paths before the first wait, because the strip may change during the write
    // and an index could then name another frame.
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
    // A failed write is logged and the strip is refreshed all the same; the store has then kept
    // its previous state.
    if (!written)
        qCWarning(lcAlignment) << "frame selection: the exclusion list could not be written";
    refreshExcludedFlags();
    emit sourcesChanged();
    reloadDirectoryTree();
    co_return written;
}

// Moves one file at a time and renames it in each list that holds its path before the next move
// starts. Answers the number of frames that could not be moved. Such a frame keeps its old path
// and the remaining ones are still tried.
QCoro::Task<int> ImageController::moveFrames(QList<int> indices, bool exclude)
{
    if (!_selectedSource)
        co_return 0;
    QPointer<ImageController> self(this);
    const QString project = projectPath();
    // Remembered for the whole run: if the user switches sources between two moves, the new paths
    // must still go into the list of the source they came from.
    const QString source = *_selectedSource;
    int failed = 0;
    for (int i : std::as_const(indices)) {
        if (!self)
            co_return failed;
        // Checked on each pass and not once at the start, as the strip can shrink during a wait.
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
        // -1 means that the frame has left the strip meanwhile. The source's own list below is
        // still brought up to date.
        if (at >= 0) {
            _visible[at] = moved;
            _model->setPath(at, moved);
        }
        auto it = _sources.find(source);
        if (it != _sources.end()) {
            // The path is replaced where it stands, so the frame keeps its place in the order.
            const qsizetype pos = it->indexOf(old);
            if (pos >= 0)
                (*it)[pos] = moved;
        }
        if (_blurryPaths.remove(old))
            _blurryPaths.insert(moved);
        // A move keeps the file's time and size, so its score still holds at the new path.
        if (_blurScores.contains(old))
            _blurScores.insert(moved, _blurScores.take(old));
        // The viewer follows the file, otherwise it would hold a path that no longer exists.
        if (_shownImage == old)
            setShownImage(moved);
    }
    if (!self)
        co_return failed;
    // Flags, signals and the folder tree are brought up to date once after the loop, not after
    // each file.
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
    // Outside multi-select the picture in the viewer counts as chosen even when no strip frame is
    // selected, and it is added only once. In multi-select the strip's selection alone decides.
    if (withShownImage && !_multiSelect && _shownImage && !files.contains(*_shownImage))
        files << *_shownImage;
    return files;
}

QCoro::Task<QList<int>> ImageController::alignmentsUsingSelection()
{
    const QString project = projectPath();
    // An empty answer here makes deleteSelectedFrames ask the plain confirmation instead of the
    // question about used frames.
    if (project.isEmpty() || (_project && _project->is360Project()) || !_alignments)
        co_return QList<int>();
    const QStringList files = framesOfAction(/*withShownImage=*/false);
    // Shared with the worker, so the look-up outlives a controller deleted while it runs.
    const std::shared_ptr<const FrameAlignments> lookUp = _alignments;
    QFuture<QList<int>> finding = QtConcurrent::run([lookUp, project, files]() -> QList<int> {
        try {
            return lookUp->alignmentsUsing(project, files);
        } catch (...) {
            // An exception must not leave the worker, as it would be thrown again at the co_await.
            // A failed look-up therefore counts as no alignment found.
            return {};
        }
    });
    co_return co_await finding;
}

// Asks first, then deletes: the project may refuse, then comes either the question about frames
// used by alignments or the plain confirmation. Files are removed from disk before the lists
// change, and errors are shown last, when strip and lists agree again.
QCoro::Task<> ImageController::deleteSelectedFrames(QQuickItem *context)
{
    if (!hasSelectedImages() || (_multiSelect && _selection.isEmpty()) || inputsLocked())
        co_return;
    QPointer<ImageController> self(this);
    QPointer<QQuickItem> view(context);
    // A null `context` is allowed and does not count as gone; only a view that was given and has
    // since been destroyed does. The test belongs after each wait, before members or the view are
    // used.
    const auto gone = [&] { return !self || (context && !view); };

    QStringList files = framesOfAction(/*withShownImage=*/true);
    if (_project) {
        const bool may = co_await canRemoveFrames(context, files);
        if (!may || gone())
            co_return;
    }
    const QList<int> alignments = co_await alignmentsUsingSelection();
    if (gone())
        co_return;
    if (!alignments.isEmpty()) {
        // The local copy keeps the dialog object alive while its question is open, even if the
        // controller is deleted.
        const std::shared_ptr<FrameDeletionDialogs> dialogs = _deletionDialogs;
        const QString choice = co_await dialogs->askUsedFrames(context, alignments);
        if (gone() || choice.isEmpty())
            co_return;
        // Excluding instead of deleting touches only selected frames that are still in use, and no
        // file is deleted. An empty answer has already ended the action above, and any text other
        // than "delete" ends it below.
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
        const std::shared_ptr<FrameDeletionDialogs> dialogs = _deletionDialogs;
        const bool confirmed = co_await dialogs->confirmDelete(context, int(files.size()));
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
    // Stops at the first file that cannot be removed. If the second of three fails, the first
    // leaves the lists while the second and third stay in them and on disk.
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
    // The shorter list is prepared as a copy and put in place by setVisible only after the
    // selection has been cleared.
    QStringList visible = _visible;
    for (const QString &file : std::as_const(deleted)) {
        visible.removeAll(file);
        _blurryPaths.remove(file);
    }
    // Selection and preview hold indices into the old list, so they are cleared before it is
    // replaced. After deleting one of five frames, index 4 would lie past the end.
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
        // The view may have been destroyed while the exclusion list was being written, so it is
        // checked once more before the raw pointer is passed on.
        if (!context || view)
            _deletionDialogs->showDeleteError(context, error);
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

// --- the studio's deletion dialogs ----------------------------------------------------------------

StudioFrameDeletionDialogs::StudioFrameDeletionDialogs(ChoiceDialogService *dialogs)
    : _dialogs(dialogs)
{
}

QCoro::Task<bool> StudioFrameDeletionDialogs::confirmDelete(QQuickItem *context, int count)
{
    // The body is translated here because the number of files has to be filled into it.
    const QString body = Translations::text(QStringLiteral("delete_selected_files"),
                                            {{QStringLiteral("totalSelected"), count}});
    co_return co_await DialogUtil::showConfirmDialog(context, QStringLiteral("delete_file"), body,
                                                     QStringLiteral("cancel"), QStringLiteral("delete"),
                                                     QColor(0xFF, 0x3B, 0x30));
}

// Answers the value of the chosen button: "delete", "exclude" or empty for cancel.
// deleteSelectedFrames compares these exact words, so they must change in both places. Alignments
// 1 and 3 appear in the body as two labels joined by a comma.
QCoro::Task<QString> StudioFrameDeletionDialogs::askUsedFrames(QQuickItem *, QList<int> alignments)
{
    const QPointer<ChoiceDialogService> dialogs = _dialogs;
    // Without a dialog service the answer is the same as for cancel, so the frames stay.
    if (!dialogs)
        co_return QString();
    QStringList labels;
    for (int n : alignments)
        labels << Translations::text(QStringLiteral("alignment.group"), {{QStringLiteral("n"), n}});
    const QString body = Translations::text(QStringLiteral("frame_delete.used_body"),
                                            {{QStringLiteral("alignments"), labels.join(QStringLiteral(", "))}});
    const QList<ChoiceText> paragraphs{choiceText(body)};
    const QList<ChoiceButton> buttons{
        ChoiceButton{Translations::text(QStringLiteral("cancel")), QVariant(), false, false},
        ChoiceButton{Translations::text(QStringLiteral("frame_delete.delete_anyway")), QStringLiteral("delete"), false,
                     true},
        ChoiceButton{Translations::text(QStringLiteral("frame_delete.exclude_instead")), QStringLiteral("exclude"), true,
                     false}};
    const QVariant answer =
        co_await dialogs->showChoiceDialog(Translations::text(QStringLiteral("frame_delete.used_title")), paragraphs, buttons);
    co_return answer.toString();
}

void StudioFrameDeletionDialogs::showDeleteError(QQuickItem *context, QString error)
{
    DialogUtil::showAlertDialog(context, QStringLiteral("error"),
                                Translations::text(QStringLiteral("file_delete_error"), {{QStringLiteral("error"), error}}));
}

} // namespace zorv
