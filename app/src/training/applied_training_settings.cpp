/*
 * Moves applied training settings between JSON and memory, and judges them against the preset they
 * were taken from. The preset id and the time are read here, while the settings proper are read
 * from and written into the same flat object by TrainingSettings. The comparison with a preset
 * drives the label, so both depend on the caller looking up the preset first.
 */
#include "training/applied_training_settings.h"

#include "core/translations.h"
#include "core/iso_time.h"

namespace zorv {

using namespace Qt::StringLiterals;

AppliedTrainingSettings::AppliedTrainingSettings(std::optional<QString> presetId, TrainingSettings settings,
                                                 QDateTime appliedAt)
    : _presetId(std::move(presetId))
    , _settings(std::move(settings))
    , _appliedAt(std::move(appliedAt))
{
}

std::optional<AppliedTrainingSettings> AppliedTrainingSettings::fromJson(const Json &object, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<AppliedTrainingSettings> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!object.is_object())
        return fail(u"applied settings must be an object"_s);
    // A missing key and an explicit null both leave this empty, meaning that no preset is behind
    // the settings; an empty string is kept as an id.
    std::optional<QString> presetId;
    if (const auto it = object.find("presetId"); it != object.end() && !it->is_null()) {
        if (!it->is_string())
            return fail(u"\"presetId\" must be a string or null"_s);
        presetId = toQt(it->get<std::string>());
    }
    QString why;
    auto settings = TrainingSettings::fromJson(object, &why);
    if (!settings)
        return fail(why);
    // An absent time and one that does not parse end in the same refusal, so no record is built
    // without a time.
    const auto appliedText = jsonOptString(object, "appliedAt");
    const auto appliedAt = appliedText ? parseIsoTime(*appliedText) : std::nullopt;
    if (!appliedAt)
        return fail(u"\"appliedAt\" must be an ISO-8601 time"_s);
    return AppliedTrainingSettings(presetId, std::move(*settings), *appliedAt);
}

Json AppliedTrainingSettings::toJson() const
{
    Json out = Json::object();
    // The key is written even without a preset, as null, which fromJson reads back as no preset.
    out["presetId"] = _presetId ? Json(toStd(*_presetId)) : Json(nullptr);
    _settings.writeInto(out);
    out["appliedAt"] = toStd(isoUtcText(_appliedAt));
    return out;
}

AppliedPresetState AppliedTrainingSettings::stateAgainst(const TrainingPreset *preset) const
{
    // Settings that carry an id whose preset can't be found count as Custom too, not as Modified.
    if (!_presetId || preset == nullptr)
        return AppliedPresetState::Custom;
    // Project values are stripped from both sides, so a difference in those alone doesn't mark the
    // preset as modified.
    return _settings.withoutProjectValues().sameValuesAs(preset->settings().withoutProjectValues())
        ? AppliedPresetState::Same
        : AppliedPresetState::Modified;
}

QString AppliedTrainingSettings::labelAgainst(const TrainingPreset *preset) const
{
    // Dereferencing the preset in the first two cases relies on stateAgainst answering Custom for
    // nullptr.
    switch (stateAgainst(preset)) {
    case AppliedPresetState::Same:
        return preset->name();
    case AppliedPresetState::Modified:
        return Translations::text(u"training_preset_label_modified"_s, {{u"name"_s, preset->name()}});
    case AppliedPresetState::Custom:
        break;
    }
    return Translations::text(u"training_preset_label_custom"_s);
}

} // namespace zorv
