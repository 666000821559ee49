#pragma once

#include "analytics/analytics.h"
#include "core/job_state.h"
#include "inputs/blur_detection.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorv {

class ImageSourceLists;
class StripSelection;

// The blur check of the shown source: the scoring run, the scores kept per file, which sources
// carry a result and which frames it marked blurry. UI thread only; scoring runs on workers.
class BlurScoring : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")
    Q_PROPERTY(bool hasBlurResult READ hasBlurResult NOTIFY blurResultChanged FINAL)
    Q_PROPERTY(QList<int> blurryFrameIndices READ blurryFrameIndices NOTIFY blurResultChanged FINAL)
    Q_PROPERTY(int blurryUsedCount READ blurryUsedCount NOTIFY blurResultChanged FINAL)
    // The scoring run: running, the share of frames scored, one finished(JobOutcome) per run.
    Q_PROPERTY(zorv::JobState *blurJob READ blurJob CONSTANT FINAL)
    // Frames of the run scored so far, for the "N of M" text the fraction cannot give exactly.
    Q_PROPERTY(int blurProgress READ blurProgress NOTIFY blurProgressChanged FINAL)
    // "low", "normal" or "high".
    Q_PROPERTY(QString blurSensitivity READ blurSensitivityName NOTIFY blurSensitivityChanged FINAL)

public:
    // The last score of a file and the stamp ("<mtime ms>:<size>") of the file it came from.
    struct BlurScore {
        std::optional<double> score;
        QString stamp;
    };

    BlurScoring(ImageSourceLists *lists, StripSelection *selection, QObject *parent = nullptr);

    void setAnalytics(Analytics analytics) { _analytics = std::move(analytics); }

    // Scores the selected source's frames four at a time on worker threads, marks the blurry ones
    // and selects them. Does nothing while a run is under way or without frames on show.
    QCoro::Task<> detectBlurryFrames();
    Q_INVOKABLE QCoro::QmlTask detectBlurryFramesQml();
    // Asks the run to stop once its current batch is scored; always true.
    Q_INVOKABLE bool cancelBlurDetection();
    // Stores the sensitivity and, when the selected source is scored, marks and selects again from
    // the kept scores.
    void setBlurSensitivity(BlurSensitivity sensitivity);
    // The same by name; an unknown name changes nothing.
    Q_INVOKABLE void setBlurSensitivity(const QString &name);
    [[nodiscard]] BlurSensitivity blurSensitivity() const { return _sensitivity; }
    [[nodiscard]] QString blurSensitivityName() const { return zorv::blurSensitivityName(_sensitivity); }
    [[nodiscard]] JobState *blurJob() const { return _blurJob; }
    [[nodiscard]] int blurProgress() const { return _blurProgress; }
    [[nodiscard]] const QHash<QString, BlurScore> &blurScoreCache() const { return _blurScores; }
    // Scores one file on a worker thread; replaceable for tests. Must be safe to call from any
    // thread.
    std::function<std::optional<double>(const QString &file)> blurScorer = &BlurDetectionService::scoreFileNow;
    // The stamp the score cache checks a file against; "" when the file cannot be read.
    [[nodiscard]] static QString blurStamp(const QString &file);

    [[nodiscard]] bool hasBlurResult() const;
    [[nodiscard]] Q_INVOKABLE bool isBlurryFrame(int index) const;
    [[nodiscard]] bool isBlurryPath(const QString &file) const { return _blurryPaths.contains(file); }
    [[nodiscard]] QList<int> blurryFrameIndices() const;
    [[nodiscard]] int blurryUsedCount() const;
    // Records a finished detection of `source`: it joins the scored sources, and `blurryPaths`
    // replace that source's blurry frames.
    void setBlurResult(const QString &source, const QSet<QString> &blurryPaths);
    // Forgets the selected source's blur result (the scores stay with whoever keeps them).
    Q_INVOKABLE void clearBlurResult();
    // The next blurry index after the preview (wrapping), or the previous one; -1 without any.
    [[nodiscard]] Q_INVOKABLE int adjacentBlurryFrame(bool forward) const;

    // A frame moved (excluded or restored): its mark and score follow it, since a move keeps the
    // file's time and size.
    void followMove(const QString &old, const QString &moved);
    // Deleted frames lose their marks.
    void forgetFrames(const QStringList &files);
    // Forgets every result and score; a run under way stops after its batch and records nothing.
    void reset();

signals:
    void blurResultChanged();
    void blurProgressChanged();
    void blurSensitivityChanged();

private:
    void forgetBlurResult(const QString &source);
    int pickBlurryFrames(const QStringList &files);
    void setBlurProgress(int progress);

    ImageSourceLists *_lists;
    StripSelection *_selection;
    Analytics _analytics;
    JobState *_blurJob;
    QSet<QString> _scoredSources;
    QSet<QString> _blurryPaths;
    QHash<QString, BlurScore> _blurScores;
    BlurSensitivity _sensitivity = BlurSensitivity::Normal;
    int _blurProgress = 0;
    bool _cancelBlur = false;
    quint64 _generation = 0;  // bumped by reset; a run that finishes after it records nothing
};

} // namespace zorv
