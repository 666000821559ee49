#pragma once

#include "core/json.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace zorv {

// Argument lists of the COLMAP commands of the standard alignment and of the restore of a kept
// alignment. Each list starts with the command name, then the fixed folder arguments, then the
// options as "--name" "value" pairs: the system's defaults in their order, the user's values
// replacing a default in place or following the defaults in the user's order. User options are a
// JSON object (null or anything else stands for none).
class ColmapPipelineArgs
{
public:
    using Defaults = std::vector<std::pair<QString, QString>>;

    [[nodiscard]] static QStringList featureExtractor(const QString &cameraModel, const QString &database,
                                                      const QString &imageListPath, const QString &imageFolder,
                                                      const Json &userOptions, bool useGpu);
    // `kind` is "sequential", "exhaustive" or "spatial"; the command is kind + "_matcher".
    [[nodiscard]] static QStringList matcher(const QString &database, bool loopDetection, const QString &kind,
                                             const Json &userOptions, bool useGpu);
    [[nodiscard]] static bool usesLoopDetection(const QString &kind, const Json &userOptions);
    [[nodiscard]] static QStringList mapper(const QString &database, const QString &imageFolder,
                                            const Json &userOptions, const QString &outputFolder);
    [[nodiscard]] static QStringList globalMapper(const QString &database, const QString &imageFolder,
                                                  const Json &userOptions, const QString &outputFolder);
    [[nodiscard]] static QStringList viewGraphCalibrator(const QString &database);
    [[nodiscard]] static QStringList imageUndistorter(const QString &imageFolder, const QString &inputModel,
                                                      const Json &userOptions, const QString &outputFolder);
    [[nodiscard]] static QStringList modelAligner(const QString &database, const QString &inputModel,
                                                  const Json &userOptions, const QString &outputFolder);
    [[nodiscard]] static QStringList modelOrientationAligner(const QString &imageFolder, const QString &inputModel,
                                                             const Json &userOptions, const QString &outputFolder);

    // A use-GPU or loop-detection switch as COLMAP reads it: "1" or "0".
    [[nodiscard]] static QString switchText(bool on);

    // The merge: defaults in order, then the user's options (names in `fixed` and empty values
    // skipped), a user value replacing a default in place.
    [[nodiscard]] static QStringList build(const QString &command, const QStringList &fixedArguments,
                                           const Defaults &defaults, const Json &userOptions,
                                           const QSet<QString> &fixed = {});
};

} // namespace zorv
