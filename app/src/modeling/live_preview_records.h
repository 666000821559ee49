#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace zorv {

// The snapshot plan of one training run: where the engine saves its PLY during and at the end of
// training, and at which training steps (ascending; the last is `totalSteps`).
struct LivePreviewPlan {
    QString snapshotPath;
    QList<int> steps;
    int totalSteps = 0;
    bool enabled = false;
    bool timed = false;
    bool interactive = false;
    bool operator==(const LivePreviewPlan &) const = default;
};

// A published training snapshot: the file, the training step it shows, its size in bytes and
// modification time.
struct LivePreviewSnapshot {
    QString path;
    int step = 0;
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const LivePreviewSnapshot &) const = default;
};

} // namespace zorv
