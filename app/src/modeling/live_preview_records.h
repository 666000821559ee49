#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zorv {

// The snapshot plan of one training run: where the engine saves its PLY during and at the end of
// training, and at which training steps (ascending; the last is `totalSteps`). Made once per run,
// before the engine starts, also with the live preview switched off: a stop uses its snapshot path
// and steps to keep a partial result.
struct LivePreviewPlan {
    QString snapshotPath;
    QList<int> steps;
    int totalSteps = 0;
    bool enabled = false;
    bool timed = false;
    bool interactive = false;
    bool operator==(const LivePreviewPlan &) const = default;

    // Early preview steps, default snapshot steps and maximum steps of the engine's options.
    static constexpr int kDefaultMaxSteps = 30000;

    // A plan for the engine arguments `args`, editing them in place (snapshot steps, the 60 s timer,
    // the interactive viewer); none (and no edit) without "--max-steps", "--save-ply" or a
    // "--result-ply-name" value. `timed` and `interactive` count only when `enabled`.
    [[nodiscard]] static std::optional<LivePreviewPlan> prepare(QStringList &args, bool enabled,
                                                                const QString &outputFolder, bool timed,
                                                                bool interactive);
    // The preview steps of a run without timed snapshots: the early steps below 4 % of the total
    // (at least 1000, rounded up to a hundred) and every multiple of that interval below the total.
    [[nodiscard]] static QList<int> previewSteps(int total);
    // The engine's viewer address in one output line ("[viewer] http://127.0.0.1:<port>").
    [[nodiscard]] static std::optional<QUrl> viewerUrlFrom(const QString &text);
    [[nodiscard]] static bool engineSupportsTimedSnapshots(const std::optional<QString> &engineVersion);
    [[nodiscard]] static bool engineSupportsViewer(const std::optional<QString> &engineVersion);

    // The largest plan step not above `n`, or none.
    [[nodiscard]] std::optional<int> stepAtOrBefore(int n) const;
    // The smallest plan step above `n`, or none.
    [[nodiscard]] std::optional<int> stepAfter(int n) const;
    // The engine's meta file of a timed snapshot ("step" and "time").
    [[nodiscard]] QString snapshotMetaPath() const { return snapshotPath + QStringLiteral(".json"); }
    // The file name of a kept stopped result: "…_30000.ply" at step 12000 becomes
    // "…_12000_stopped.ply"; any other name gets "_12000_stopped" before its extension.
    [[nodiscard]] static QString stoppedName(const QString &fileName, int step);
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
