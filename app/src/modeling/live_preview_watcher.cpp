/*
 * Turns a file that the engine keeps overwriting into a series of published snapshots. A timer
 * runs poll(), which stamps the file by size and modification time, waits for the same stamp
 * twice, checks the PLY header against the size, picks a training step and calls the sink. The
 * stamps and the last step carry over from poll to poll, and stop() keeps them, so a restart does
 * not publish an unchanged file again.
 */
#include "modeling/live_preview_watcher.h"

#include "core/json.h"
#include "modeling/ply_integrity.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

namespace zorv {

LivePreviewWatcher::LivePreviewWatcher(LivePreviewPlan plan, CurrentStep currentStep, SnapshotSink onSnapshot,
                                       QObject *parent)
    : QObject(parent)
    , _plan(std::move(plan))
    , _currentStep(std::move(currentStep))
    , _onSnapshot(std::move(onSnapshot))
{
}

void LivePreviewWatcher::start()
{
    if (_timer)
        return;
    _timer = std::make_unique<QTimer>();
    _timer->setInterval(kIntervalMs);
    connect(_timer.get(), &QTimer::timeout, this, &LivePreviewWatcher::poll);
    _timer->start();
}

void LivePreviewWatcher::stop()
{
    _timer.reset();
}

std::optional<QString> LivePreviewWatcher::stampOf(const QString &path)
{
    std::error_code error;
    const std::filesystem::path file(path.toStdU16String());
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    // The file clock's epoch is of no matter: stamps are only compared with each other.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(modified.time_since_epoch()).count();
    return QString::number(static_cast<qint64>(size)) + QLatin1Char('@') + QString::number(static_cast<qint64>(micros));
}

void LivePreviewWatcher::poll()
{
    if (_busy)
        return;
    // A sink that runs an event loop could let the timer fire during publishing; the flag turns
    // such a nested poll away, and the guard clears it on every way out.
    _busy = true;
    const auto done = qScopeGuard([this] { _busy = false; });

    const std::optional<QString> stamp = stampOf(_plan.snapshotPath);
    if (!stamp) {
        // Forgetting the stamp makes a file that comes back wait for two equal polls again, even
        // if its stamp is the old one.
        _seenStamp.reset();
        return;
    }
    if (stamp != _seenStamp) {
        _seenStamp = stamp;
        return;
    }
    if (stamp == _publishedStamp)
        return;
    const std::optional<PlyLayout> layout = PlyIntegrity::readHeader(_plan.snapshotPath);
    if (!layout)
        return;
    const QFileInfo info(_plan.snapshotPath);
    if (layout->expectedSize && info.size() < *layout->expectedSize)
        return;
    // Set only once the header and size checks have passed, so a rejected file is tried again at
    // the next poll although its stamp has not changed.
    _publishedStamp = stamp;

    const QDateTime modified = info.lastModified();
    std::optional<int> step;
    if (_plan.timed)
        step = readMetaStep(modified.toMSecsSinceEpoch());
    if (!step)
        step = stepFor(_currentStep ? _currentStep() : 0);

    _lastStep = *step;
    ++_publishCount;
    _lastSnapshot = LivePreviewSnapshot{_plan.snapshotPath, *step, info.size(), modified};
    if (_onSnapshot)
        _onSnapshot(*_lastSnapshot);
}

// Keeps the published steps from falling behind. With plan steps 1000, 2000 and 3000 and a last
// step of 1000, a current step of 2100 gives 2000; a current step of 1500 reaches only 1000, so
// the next plan step, 2000, is taken. After the last plan step the total is used.
int LivePreviewWatcher::stepFor(int currentStep) const
{
    const std::optional<int> reached = _plan.stepAtOrBefore(currentStep);
    if (reached && *reached > _lastStep)
        return *reached;
    return _plan.stepAfter(_lastStep).value_or(_plan.totalSteps);
}

std::optional<int> LivePreviewWatcher::readMetaStep(qint64 modifiedMs) const
{
    const std::optional<Json> meta = readJsonFile(_plan.snapshotMetaPath());
    if (!meta || !meta->is_object())
        return std::nullopt;
    const auto step = meta->find("step");
    const auto time = meta->find("time");
    if (step == meta->end() || time == meta->end() || !step->is_number() || !time->is_number())
        return std::nullopt;
    const std::optional<qint64> stepValue = jsonTruncatedInt(*step);
    const double seconds = time->get<double>();
    // Beyond about 292 000 years either way a millisecond count no longer fits.
    if (!stepValue || !std::isfinite(seconds) || std::abs(seconds) > 9.0e12)
        return std::nullopt;
    const auto metaMs = static_cast<qint64>(std::llround(seconds * 1000.0));
    // Two seconds of slack: for a file modified at 100000 ms, a meta time of 98.0 s is accepted
    // and 97.9 s is not.
    if (metaMs < modifiedMs - 2000)
        return std::nullopt;  // written for an earlier save
    if (*stepValue <= _lastStep || *stepValue > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*stepValue);
}

} // namespace zorv
