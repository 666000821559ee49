#pragma once

#include "training/training_preset.h"
#include "training/training_settings.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zorv {

// Training settings applied to a project or carried by a queued job. JSON form: "presetId" (string
// or null), the three TrainingSettings keys at the same level, then "appliedAt" (UTC ISO-8601).
class AppliedTrainingSettings
{
public:
    AppliedTrainingSettings() = default;
    AppliedTrainingSettings(std::optional<QString> presetId, TrainingSettings settings, QDateTime appliedAt);

    // nullopt (with `error`) when "presetId" is neither string nor null, "model" has the wrong type
    // or "appliedAt" is missing or not ISO-8601.
    [[nodiscard]] static std::optional<AppliedTrainingSettings> fromJson(const Json &object, QString *error = nullptr);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] const std::optional<QString> &presetId() const { return _presetId; }
    [[nodiscard]] const TrainingSettings &settings() const { return _settings; }
    [[nodiscard]] const QDateTime &appliedAt() const { return _appliedAt; }

    // `preset` is the preset found for presetId, or nullptr when there is none.
    [[nodiscard]] AppliedPresetState stateAgainst(const TrainingPreset *preset) const;
    // The training button's label: the preset's name, "<name> (modified)" or "Custom" (translated).
    [[nodiscard]] QString labelAgainst(const TrainingPreset *preset) const;

private:
    std::optional<QString> _presetId;
    TrainingSettings _settings;
    QDateTime _appliedAt;
};

} // namespace zorv
