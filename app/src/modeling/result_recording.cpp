/*
 * Turns a training run's output into a recorded result and measured quality figures.
 * recordResult() settles on a file, through resultFile() when the caller gives none, and passes it
 * with the facts to the recorder. measureQuality() takes such a file, looks up its checkpoint,
 * evaluates it and stores the figures. Both catch what the interfaces throw, report it as log
 * lines and answer nullopt, so callers test the optional instead of catching. Recording comes
 * first, because the figures are stored in the record of the file.
 */
#include "modeling/result_recording.h"
#include "system/command_service.h"

#include "core/exception_text.h"
#include "modeling/engine_launch.h"
#include "modeling/ply_integrity.h"
#include "modeling/training_engine.h"
#include "training/training_preset.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <exception>

namespace zorv {

std::optional<QString> ResultRecording::resultFile(const QString &outputFolder, const QStringList &args,
                                                   const QDateTime &trainingStart)
{
    const QDir folder(outputFolder);
    for (const QString &flag : {TrainingEngine::resultPlyName, TrainingEngine::exportName}) {
        const std::optional<QString> name = EngineLaunch::argValue(args, flag);
        if (!name)
            continue;
        // Only the last path component of the argument counts: "other/scene.ply" is looked for as
        // "scene.ply" in the output folder. A named file is taken whatever its modification time.
        const QString candidate = folder.filePath(QFileInfo(*name).fileName());
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    if (!folder.exists())
        return std::nullopt;
    std::optional<QFileInfo> newest;
    const QFileInfoList files = folder.entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo &file : files) {
        if (file.suffix().compare(QLatin1String("ply"), Qt::CaseInsensitive) != 0)
            continue;
        const QDateTime modified = file.lastModified();
        // Earlier runs may have left .ply files here, which must not pass for this run's result. A
        // file stamped exactly at the start still counts.
        if (modified < trainingStart)
            continue;
        if (!newest || modified > newest->lastModified())
            newest = file;
    }
    if (!newest)
        return std::nullopt;
    return newest->absoluteFilePath();
}

Json ResultRecording::recordableAlign(const Json &align)
{
    static const std::vector<std::string> pathKeys{"image_list_path", "ImageReader.mask_path",
                                                   "ImageReader.camera_mask_path"};
    Json result = Json::object();
    if (!align.is_object())
        return result;
    for (auto it = align.begin(); it != align.end(); ++it) {
        if (!it.value().is_object()) {
            result[it.key()] = it.value();
            continue;
        }
        // Filtering applies to keys inside a section: {"feature_extractor":
        // {"ImageReader.mask_path": "m", "SiftExtraction.max_num_features": "4096"}} keeps just
        // the second entry. A section holding nothing but paths stays as an empty object.
        Json section = Json::object();
        for (auto entry = it.value().begin(); entry != it.value().end(); ++entry) {
            if (std::find(pathKeys.begin(), pathKeys.end(), entry.key()) == pathKeys.end())
                section[entry.key()] = entry.value();
        }
        result[it.key()] = section;
    }
    return result;
}

QString ResultRecording::formatMetricsLine(const QualityFigures &figures)
{
    // Matches a digit followed by one or more full groups of three up to the end, and the
    // replacement puts a comma after it. In 1234567 that is the 1 (six digits follow) and the 4
    // (three follow), giving 1,234,567; 999 has no match.
    static const QRegularExpression groups(QStringLiteral("(\\d)(?=(\\d{3})+$)"));
    QStringList parts{QStringLiteral("PSNR ") + QString::number(figures.psnr, 'f', 2) + QStringLiteral(" dB"),
                      QStringLiteral("SSIM ") + QString::number(figures.ssim, 'f', 4)};
    if (figures.lpips)
        parts << QStringLiteral("LPIPS ") + QString::number(*figures.lpips, 'f', 4);
    parts << QString::number(figures.gaussians).replace(groups, QStringLiteral("\\1,")) + QStringLiteral(" Gaussians");
    return parts.join(QStringLiteral(" · "));
}

QString ResultRecording::presetName(int builtInIndex)
{
    const QList<TrainingPreset> presets = BuiltInPresets::forPlatform();
    // The size of the list comes from forPlatform(), so the upper bound is tested too: QList::at()
    // must not be called out of range.
    if (builtInIndex < 0 || builtInIndex >= presets.size())
        return QStringLiteral("Custom");
    return presets.at(builtInIndex).name();
}

QCoro::Task<std::optional<QString>> ResultRecording::recordResult(std::optional<QString> given, QString outputFolder,
                                                                  QStringList args, QDateTime trainingStart,
                                                                  ResultRecordFacts facts, ResultRecorder *recorder,
                                                                  Sink sessionWarning)
{
    std::optional<QString> file = given ? given : resultFile(outputFolder, args, trainingStart);
    if (!file) {
        sendLine(sessionWarning, QStringLiteral("result record: no result file found"));
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing recorder takes the same path as a failed put():
        // one session warning and no file.
        if (!recorder)
            throw std::runtime_error("no result registry");
        // The record is named after the file actually found, whatever name the caller put into the
        // facts.
        facts.fileName = QFileInfo(*file).fileName();
        co_await recorder->put(*file, facts);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        sendLine(sessionWarning, QStringLiteral("failed to record result: ") + exceptionText(failure));
        co_return std::nullopt;
    }
    co_return file;
}

QCoro::Task<std::optional<QualityFigures>> ResultRecording::measureQuality(QString resultFile, QString projectFolder,
                                                                           QualityEvaluation *evaluation, Sink jobLog,
                                                                           Sink sessionWarning, StopOffer &stop)
{
    std::exception_ptr failure;
    std::optional<QualityFigures> figures;
    try {
        if (!evaluation)
            throw std::runtime_error("no quality evaluator");
        const auto checkpoint = evaluation->findCheckpoint(resultFile);
        // Having no checkpoint is not a failure: the reason goes to the job log alone, without a
        // session warning. withdrawStop() is called here although nothing was offered yet, so a
        // StopOffer must accept that.
        if (const auto *skip = std::get_if<QualityEvaluation::Skip>(&checkpoint)) {
            sendLine(jobLog, QStringLiteral("ℹ️ Quality metrics skipped: ") + skip->reason);
            stop.withdrawStop();
            co_return std::nullopt;
        }
        sendLine(jobLog, QStringLiteral("📊 Measuring quality with the training checkpoint..."));
        // The lambda hands back the task of cancel() and is not a coroutine itself, so no
        // suspended frame depends on its capture. The evaluation object must outlive the offer.
        stop.offerStop([evaluation]() { return evaluation->cancel(); });
        std::optional<qint64> expected;
        // The vertex count in the result's header tells the evaluator how many Gaussians to
        // expect; with an unreadable header it gets no expectation and measures anyway.
        if (const auto layout = PlyIntegrity::readHeader(resultFile))
            expected = layout->vertexCount;
        figures = co_await evaluation->evaluate(std::get<QString>(checkpoint), expected, projectFolder);
        // A failure to store lands in the catch below, so the caller gets no figures even though
        // they were measured.
        co_await evaluation->putMetrics(resultFile, *figures);
        sendLine(jobLog, QStringLiteral("📊 ") + formatMetricsLine(*figures));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, since the handler only keeps the exception. The
    // stop stays on offer until here, also while the figures are being stored.
    stop.withdrawStop();
    if (failure) {
        const QString error = exceptionText(failure);
        sendLine(jobLog, QStringLiteral("⚠️ Quality metrics failed: ") + error);
        sendLine(sessionWarning, QStringLiteral("quality metrics after modeling: ") + error);
        co_return std::nullopt;
    }
    co_return figures;
}

} // namespace zorv
