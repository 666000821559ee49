#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// The text form of a JSON value as settings code writes it: a string as it stands, an integer as
// its digits, a real in its shortest round-trip form with a fraction part ("1.0", "1000.0"),
// anything else as its compact JSON.
[[nodiscard]] QString jsonValueText(const Json &value);

// How a job aligns its images and trains its model. Immutable: every change makes a new value.
//   model    - training model code ("default", "mcmc", "kelvra"; the schema decides what is offered)
//   align    - JSON object: alignment switches, "camera_models" and one option map per COLMAP command
//   modeling - JSON object of strings (other values are turned into their text), insertion-ordered:
//              engine option key -> value text; a value that begins with "--" is a flag token that
//              stands alone on the command line
class TrainingSettings
{
public:
    TrainingSettings() = default;
    TrainingSettings(QString model, Json align, Json modeling);

    // Reads "model", "align" and "modeling" from any JSON object (other keys are ignored).
    // Tolerant: a non-object align/modeling reads as empty and modeling values become texts. Only a
    // "model" that is neither a string nor null fails (nullopt, `error` filled).
    [[nodiscard]] static std::optional<TrainingSettings> fromJson(const Json &object, QString *error = nullptr);

    [[nodiscard]] Json toJson() const;
    // Writes the three keys into `object`, after its existing keys.
    void writeInto(Json &object) const;

    [[nodiscard]] const QString &model() const { return _model; }
    [[nodiscard]] const Json &align() const { return _align; }
    [[nodiscard]] const Json &modeling() const { return _modeling; }

    // Value text of one training option, nullopt when the map does not hold it.
    [[nodiscard]] std::optional<QString> modelingValue(const QString &key) const;

    [[nodiscard]] bool sameValuesAs(const TrainingSettings &other) const;
    [[nodiscard]] TrainingSettings copyWith(Json align) const;
    [[nodiscard]] TrainingSettings withModel(QString model) const;
    [[nodiscard]] TrainingSettings withModeling(Json modeling) const;

    // A copy without the values that only make sense inside one project: "per_source_camera",
    // "camera_models" and the path entries of every command map (empty command maps drop out).
    [[nodiscard]] TrainingSettings withoutProjectValues() const;

    [[nodiscard]] QString canonicalJson() const;
    [[nodiscard]] QString toString() const;

    // The command-map keys that name files or folders of one project.
    [[nodiscard]] static const QStringList &projectPathKeys();

private:
    QString _model;
    Json _align = Json::object();
    Json _modeling = Json::object();
};

} // namespace zorv
