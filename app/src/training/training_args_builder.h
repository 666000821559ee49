#pragma once

#include "training/training_settings.h"
#include "training/training_settings_schema.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace zorv {

// Everything a modeling run needs from a job's settings.
struct TrainingLaunchPlan {
    TrainingSettings settings;  // sanitized, project paths kept
    QStringList colmapArgs;     // the alignment options list (read back by ColmapRunOptions)
    QStringList modelingArgs;   // the training engine's arguments, strategy token first
    bool isKelvra = false;
    int builtInIndex = -1;      // position in BuiltInPresets::forPlatform(), -1 for custom settings
    QStringList messages;       // what cleaning changed, English
};

struct KelvraInjection {
    qint64 steps = 0;  // total training steps
};

// A model without an option table, or a step count that cannot be known.
struct TrainingArgsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns TrainingSettings into the alignment options list and the engine command line.
class TrainingArgsBuilder
{
public:
    explicit TrainingArgsBuilder(TrainingSettingsSchema schema);

    // Throws TrainingArgsError only when the option tables lack a "--max-steps" default.
    [[nodiscard]] TrainingLaunchPlan plan(bool isCustom, const QDateTime &now, const std::optional<QString> &presetId,
                                          const QString &projectFolder, const TrainingSettings &settings) const;

    // Path entries of command maps that do not resolve inside the project are left out, each with a
    // line in `messages` when given.
    [[nodiscard]] QStringList colmap(const TrainingSettings &settings, const QString &projectFolder,
                                     QStringList *messages = nullptr) const;
    // Throws TrainingArgsError for a model code without an option table.
    [[nodiscard]] QStringList modeling(const TrainingSettings &settings, const QDateTime &now,
                                       const QString &projectFolder, const QString &label) const;

    [[nodiscard]] static bool isKelvra(const TrainingSettings &settings);
    // Sets "--steps-scaler" and "--result-ply-name" once the image count is known; edits `args`.
    [[nodiscard]] static KelvraInjection finishKelvra(QStringList &args, const QDateTime &now, int imageCount);
    [[nodiscard]] static qint64 totalSteps(const QStringList &args, const QString &stepsKey);
    // "yyyyMMdd_HHmmss_<label>_{iter}.ply" in the moment's own time zone; callers fill "{iter}".
    [[nodiscard]] static QString trainingResultFileName(const QString &label, const QDateTime &moment);

    [[nodiscard]] const TrainingSettingsSchema &schema() const { return _schema; }

private:
    TrainingSettingsSchema _schema;
};

} // namespace zorv
