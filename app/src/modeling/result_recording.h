#pragma once

#include "core/json.h"
#include "training/training_args_builder.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace zorv {

// The facts of a training result that the modeling side knows, in the result record's order. The
// result registry adds what it measures itself: the file's fingerprint, "createdAt" and the
// project's alignment fingerprint.
struct ResultRecordFacts {
    QString fileName;
    QString jobId;
    QString preset;                      // the built-in preset's name, or "Custom"
    QString model;
    qint64 steps = 0;                    // total steps, or the step a stopped run reached
    std::optional<qint64> plannedSteps;  // only for a stopped result
    QString elapsed;                     // "HH:MM:SS"
    Json align = Json::object();         // recordableAlign of the plan's alignment map
    Json changedModeling = Json::object();
    bool alignMasks = false;
    std::optional<QString> maskPurpose;  // "keep" / "remove"; none without training masks
    int maskCount = 0;
    std::optional<int> inputImages;
    std::optional<int> registeredImages;
    QString platform = QStringLiteral("windows");
    QString appVersion;
    std::optional<QString> alignmentId;  // standard jobs only
    QString alignMode;                   // "reuse", "realign" or "restore"
    std::optional<qint64> alignmentSeconds;
    qint64 modelingSeconds = 0;
    std::optional<QString> maskSetId;
};

// Where results are recorded: the output folder's result registry. Throws on failure.
class ResultRecorder
{
public:
    virtual ~ResultRecorder() = default;
    // Stores the record of `resultFile`, replacing one of the same file name, and saves.
    virtual QCoro::Task<void> put(QString resultFile, ResultRecordFacts facts) = 0;
};

// Quality figures of a result.
struct QualityFigures {
    double psnr = 0.0;
    double ssim = 0.0;
    std::optional<double> lpips;
    qint64 gaussians = 0;
};

// The quality evaluator and the registry's metrics store, as the measurement uses them.
class QualityEvaluation
{
public:
    virtual ~QualityEvaluation() = default;
    // The training checkpoint of the result, or why there is none.
    struct Skip {
        QString reason;
    };
    virtual std::variant<QString, Skip> findCheckpoint(const QString &resultFile) = 0;
    // Throws on a failure or a stop.
    virtual QCoro::Task<QualityFigures> evaluate(QString checkpoint, std::optional<qint64> expectedGaussians,
                                                 QString projectFolder) = 0;
    virtual QCoro::Task<void> cancel() = 0;
    // Stores the figures in the record of the file; throws on failure.
    virtual QCoro::Task<void> putMetrics(QString resultFile, QualityFigures figures) = 0;
};

// Recording a training result and measuring its quality, around the two interfaces above.
// Where a step offers its stop while it runs: the queue's cancel reaches the step through it.
class StopOffer
{
public:
    virtual ~StopOffer() = default;

    virtual void offerStop(std::function<QCoro::Task<void>()> stop) = 0;
    virtual void withdrawStop() = 0;
};

class ResultRecording
{
public:
    using Sink = std::function<void(const QString &)>;

    // The named result ("--result-ply-name", then "--export-name") when it exists in the output
    // folder; else the newest ".ply" directly in it modified at or after the training start.
    [[nodiscard]] static std::optional<QString> resultFile(const QString &outputFolder, const QStringList &args,
                                                           const QDateTime &trainingStart);
    // The alignment map without the path-valued entries of its command maps.
    [[nodiscard]] static Json recordableAlign(const Json &align);
    // "PSNR 27.46 dB · SSIM 0.9123 · [LPIPS 0.1000 · ]1,234,567 Gaussians".
    [[nodiscard]] static QString formatMetricsLine(const QualityFigures &figures);
    // The built-in preset's name at `builtInIndex`, else "Custom".
    [[nodiscard]] static QString presetName(int builtInIndex);

    // Finds the result file (`given`, else resultFile()) and records it. Answers the file, or none
    // when there was none (session warning "result record: no result file found") or recording
    // failed ("failed to record result: …"). Never throws.
    static QCoro::Task<std::optional<QString>> recordResult(std::optional<QString> given, QString outputFolder,
                                                            QStringList args, QDateTime trainingStart,
                                                            ResultRecordFacts facts, ResultRecorder *recorder,
                                                            Sink sessionWarning);

    // Measures a fresh result against its training checkpoint and stores the figures. None when
    // skipped or failed (job-log line and session warning). Never throws. The measurement's stop is
    // offered to `stop` while it runs and withdrawn on every way out.
    static QCoro::Task<std::optional<QualityFigures>> measureQuality(QString resultFile, QString projectFolder,
                                                                     QualityEvaluation *evaluation, Sink jobLog,
                                                                     Sink sessionWarning, StopOffer &stop);
};

} // namespace zorv
