/*
 * Scores the visible frames of the selected source in batches on worker threads, keeps each score
 * by path with a stamp of its file, and marks as blurry the frames whose score falls too far below
 * that of their neighbours. Marks are held as paths, and the index queries translate them through
 * the visible list at the moment of the call. A change of sensitivity picks again from the kept
 * scores without decoding a file. A run suspends while its batch is scored, so it checks for
 * destruction, a cancel and a reset before it records a result.
 */
#include "inputs/blur_scoring.h"

#include "inputs/image_source_lists.h"
#include "inputs/strip_selection.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace zorv {

BlurScoring::BlurScoring(ImageSourceLists *lists, StripSelection *selection, QObject *parent)
    : QObject(parent)
    , _lists(lists)
    , _selection(selection)
    , _blurJob(new JobState(this))
{
    // The blurry marks are read against the visible list and its excluded flags.
    connect(_lists, &ImageSourceLists::visibleFramesChanged, this, &BlurScoring::blurResultChanged);
    connect(_lists, &ImageSourceLists::excludedFlagsChanged, this, &BlurScoring::blurResultChanged);
    connect(_lists, &ImageSourceLists::sourcesChanged, this, &BlurScoring::blurResultChanged);
    connect(_lists, &ImageSourceLists::sourceReloading, this, &BlurScoring::forgetBlurResult);
    // Only the scored flag goes here; marks and scores stay under their paths.
    connect(_lists, &ImageSourceLists::sourceReplaced, this, [this](const QString &source) {
        _scoredSources.remove(source);
    });
}

bool BlurScoring::hasBlurResult() const
{
    return _lists->hasSelectedSource() && _scoredSources.contains(_lists->selectedSource());
}

bool BlurScoring::isBlurryFrame(int index) const
{
    // The range check comes first, so a stale index from the view answers false instead of reading
    // past the list.
    return _lists->inRange(index) && _blurryPaths.contains(_lists->visibleFrames()[index]);
}

QList<int> BlurScoring::blurryFrameIndices() const
{
    QList<int> indices;
    if (_blurryPaths.isEmpty())
        return indices;
    const QStringList &visible = _lists->visibleFrames();
    // Walking the list in order gives ascending indices, which adjacentBlurryFrame relies on.
    for (int i = 0; i < visible.size(); ++i) {
        if (_blurryPaths.contains(visible[i]))
            indices << i;
    }
    return indices;
}

int BlurScoring::blurryUsedCount() const
{
    int count = 0;
    for (int i : blurryFrameIndices()) {
        if (!_lists->isExcludedFrame(i))
            ++count;
    }
    return count;
}

void BlurScoring::setBlurResult(const QString &source, const QSet<QString> &blurryPaths)
{
    // The source's old marks go before the new ones join, so a frame that is no longer blurry
    // loses its mark while other sources keep theirs.
    for (const QString &frame : _lists->sourceMap().value(source))
        _blurryPaths.remove(frame);
    _blurryPaths.unite(blurryPaths);
    _scoredSources.insert(source);
    _lists->frameModel()->touch({}, {FrameListModel::BlurryRole});
    emit blurResultChanged();
}

void BlurScoring::clearBlurResult()
{
    if (_lists->hasSelectedSource())
        forgetBlurResult(_lists->selectedSource());
}

void BlurScoring::forgetBlurResult(const QString &source)
{
    _scoredSources.remove(source);
    for (const QString &frame : _lists->sourceMap().value(source))
        _blurryPaths.remove(frame);
    // Marks are set from the visible list, so for the selected source its paths are cleared as
    // well as those in the source map. Scores stay, and a later run can reuse them.
    if (_lists->hasSelectedSource() && _lists->selectedSource() == source) {
        for (const QString &frame : _lists->visibleFrames())
            _blurryPaths.remove(frame);
    }
    _lists->frameModel()->touch({}, {FrameListModel::BlurryRole});
    emit blurResultChanged();
}

QString BlurScoring::blurStamp(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists() || !info.isFile())
        return {};
    // A file of 2048 bytes modified at 1700000000000 ms gives "1700000000000:2048"; a change of
    // either part makes the cached score stale.
    return QStringLiteral("%1:%2").arg(info.lastModified().toMSecsSinceEpoch()).arg(info.size());
}

void BlurScoring::setBlurProgress(int progress)
{
    if (_blurProgress == progress)
        return;
    _blurProgress = progress;
    emit blurProgressChanged();
}

QCoro::Task<> BlurScoring::detectBlurryFrames()
{
    if (_blurJob->running() || !_lists->hasSelectedSource())
        co_return;
    // Source and frames are copied because the user may select another source while the run is
    // suspended; the result still belongs to the one it started with.
    const QString source = _lists->selectedSource();
    const QStringList frames = _lists->visibleFrames();
    if (frames.isEmpty())
        co_return;
    QPointer<BlurScoring> self(this);
    const quint64 generation = _generation;
    // Cleared at the start, so a cancel or reset from before this run does not stop it.
    _cancelBlur = false;
    setBlurProgress(0);
    _blurJob->begin();
    const QPointer<JobState> job(_blurJob);

    constexpr int BatchSize = 4;
    // The run holds its own copy of the scorer, and an empty one falls back to the default.
    const auto scorer = blurScorer ? blurScorer : std::function(&BlurDetectionService::scoreFileNow);
    int done = 0;
    try {
        while (done < frames.size() && !_cancelBlur) {
            // Ten frames run as batches ending at 4, 8 and 10. The cancel flag is read only
            // between batches.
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
                // A file that is gone loses its old score too, so it enters the pick without one
                // and cannot be marked.
                if (stamp.isEmpty()) {
                    _blurScores.remove(path);
                    continue;
                }
                const auto cached = _blurScores.constFind(path);
                // An entry without a score counts as cached as well: a file that failed to decode
                // is not tried again until its stamp changes.
                if (cached != _blurScores.cend() && cached->stamp == stamp)
                    continue;
                // The whole batch is started before the first await below, which lets its files be
                // scored in parallel.
                pending.push_back({path, stamp, QtConcurrent::run(scorer, path)});
            }
            for (Pending &one : pending) {
                const std::optional<double> score = co_await one.future;
                // This object may have been destroyed during the await, so no member may be
                // touched before this check.
                if (!self)
                    co_return;
                _blurScores.insert(one.path, BlurScore{score, one.stamp});
            }
            // Cached and missing files count as done too: after the second batch of ten frames the
            // progress is 8 and the fraction 0.8.
            done = end;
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
    // Tested again after the loop, because a cancel during the last batch must also discard the
    // result.
    if (_cancelBlur || generation != _generation) {
        // A stopped run, or one overtaken by another project, keeps no result: not ok, yet nothing
        // to show as an error.
        _blurJob->finish(JobOutcome{});
        co_return;
    }
    _blurJob->finish(JobOutcome::success());

    // Inserted before the pick, whose blurResultChanged makes readers ask hasBlurResult again.
    _scoredSources.insert(source);
    const int marked = pickBlurryFrames(frames);
    _analytics.amplitude(QStringLiteral("detect_blurry_frames"),
                         {{QStringLiteral("frames"), int(frames.size())},
                          {QStringLiteral("blurry"), marked},
                          {QStringLiteral("sensitivity"), blurSensitivityName()}});
    // The indices refer to the visible list, so the selection is left alone when another source is
    // on show by now.
    if (_lists->hasSelectedSource() && _lists->selectedSource() == source)
        _selection->selectMarked(blurryFrameIndices());
}

QCoro::QmlTask BlurScoring::detectBlurryFramesQml()
{
    return detectBlurryFrames();
}

bool BlurScoring::cancelBlurDetection()
{
    _cancelBlur = true;
    return true;
}

void BlurScoring::setBlurSensitivity(BlurSensitivity sensitivity)
{
    if (_sensitivity != sensitivity) {
        _sensitivity = sensitivity;
        emit blurSensitivityChanged();
    }
    // Outside the change check on purpose: choosing the current sensitivity again still restores
    // the selection of blurry frames.
    if (hasBlurResult()) {
        pickBlurryFrames(_lists->visibleFrames());
        _selection->selectMarked(blurryFrameIndices());
    }
}

void BlurScoring::setBlurSensitivity(const QString &name)
{
    if (const std::optional<BlurSensitivity> sensitivity = blurSensitivityFromName(name))
        setBlurSensitivity(*sensitivity);
}

int BlurScoring::pickBlurryFrames(const QStringList &files)
{
    QList<std::optional<double>> scores;
    scores.reserve(files.size());
    for (const QString &file : files) {
        const auto cached = _blurScores.constFind(file);
        // A file without a score keeps an empty place, so that positions in the scores match
        // positions in files.
        scores << (cached != _blurScores.cend() ? cached->score : std::nullopt);
    }
    const QSet<int> picked = BlurDetectionService::pickBlurry(scores, _sensitivity);
    for (const QString &file : files)
        _blurryPaths.remove(file);
    for (int i : picked)
        _blurryPaths.insert(files[i]);
    _lists->frameModel()->touch({}, {FrameListModel::BlurryRole});
    emit blurResultChanged();
    return int(picked.size());
}

// With blurry frames 2, 5 and 9 and the preview at 5, forward gives 9 and backward 2; from 9,
// forward wraps to 2. Without a preview the search starts at the matching end.
int BlurScoring::adjacentBlurryFrame(bool forward) const
{
    const QList<int> blurry = blurryFrameIndices();
    if (blurry.isEmpty())
        return -1;
    const int preview = _selection->previewIndex();
    if (preview < 0)
        return forward ? blurry.first() : blurry.last();
    if (forward) {
        for (int i : blurry) {
            if (i > preview)
                return i;
        }
        return blurry.first();
    }
    for (auto it = blurry.crbegin(); it != blurry.crend(); ++it) {
        if (*it < preview)
            return *it;
    }
    return blurry.last();
}

void BlurScoring::followMove(const QString &old, const QString &moved)
{
    if (_blurryPaths.remove(old))
        _blurryPaths.insert(moved);
    // The stamp travels with the score, so the next run accepts it at the new path. The check
    // keeps take from creating an empty entry for a file never scored.
    if (_blurScores.contains(old))
        _blurScores.insert(moved, _blurScores.take(old));
}

void BlurScoring::forgetFrames(const QStringList &files)
{
    for (const QString &file : files)
        _blurryPaths.remove(file);
}

void BlurScoring::reset()
{
    // A suspended run compares this with the number it started with and so learns that it was
    // overtaken.
    ++_generation;
    _scoredSources.clear();
    _blurryPaths.clear();
    _blurScores.clear();
    // A run of the previous project stops after its batch and records nothing.
    _cancelBlur = true;
    emit blurResultChanged();
}

} // namespace zorv
