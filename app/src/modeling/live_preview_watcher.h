#pragma once

#include "modeling/live_preview_records.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

// Polls the snapshot file of a live-preview plan while the engine trains and publishes a snapshot
// only when the file has kept the same size and modification time over two polls in a row and its
// PLY header says it is complete. Each snapshot carries the training step it stands for: in timed
// mode the engine's meta file tells it, otherwise the plan step the training has reached.
// UI thread only; a poll reads the file's status and, for a new stable file, its first 64 KiB.
class LivePreviewWatcher : public QObject
{
    Q_OBJECT

public:
    using CurrentStep = std::function<int()>;
    using SnapshotSink = std::function<void(const LivePreviewSnapshot &)>;

    static constexpr int kIntervalMs = 500;

    LivePreviewWatcher(LivePreviewPlan plan, CurrentStep currentStep, SnapshotSink onSnapshot,
                       QObject *parent = nullptr);

    // Starts polling; a second call while running does nothing.
    void start();
    // Stops polling; harmless when already stopped.
    void stop();
    [[nodiscard]] bool running() const { return _timer != nullptr; }

    // One poll, as the timer runs it.
    void poll();

    [[nodiscard]] int lastStep() const { return _lastStep; }
    [[nodiscard]] int publishCount() const { return _publishCount; }
    [[nodiscard]] const std::optional<LivePreviewSnapshot> &lastSnapshot() const { return _lastSnapshot; }

    // "<size>@<modification time in µs>", or none when the path is not a regular file.
    [[nodiscard]] static std::optional<QString> stampOf(const QString &path);

private:
    [[nodiscard]] int stepFor(int currentStep) const;
    [[nodiscard]] std::optional<int> readMetaStep(qint64 modifiedMs) const;

    LivePreviewPlan _plan;
    CurrentStep _currentStep;
    SnapshotSink _onSnapshot;
    std::unique_ptr<QTimer> _timer;
    bool _busy = false;
    std::optional<QString> _seenStamp;
    std::optional<QString> _publishedStamp;
    int _lastStep = 0;
    int _publishCount = 0;
    std::optional<LivePreviewSnapshot> _lastSnapshot;
};

} // namespace zorv
