#pragma once

#include "core/json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace zorv {

// One training-engine option of an option asset.
struct GsplatOption {
    QString key;                        // flag name, "--max-steps"
    std::optional<Json> defaultValue;   // none when the asset has no default (missing or null)
    QString desc;
    bool visible = false;               // users may store a value for it and see it as a row
    QString type;                       // "bool", "int", "float", "array", "fixed_array", or free text
    QString category;
    bool required = false;
    bool advanced = false;
    QString tooltip;
    std::optional<QStringList> choices; // absent is not the same as empty (empty admits no value)
    std::optional<Json> range;          // an object when present

    [[nodiscard]] bool isBool() const { return type == QLatin1String("bool"); }
    [[nodiscard]] bool isInt() const { return type == QLatin1String("int"); }
    [[nodiscard]] bool isFloat() const { return type == QLatin1String("float"); }
    [[nodiscard]] bool isArray() const { return type == QLatin1String("array"); }
    [[nodiscard]] bool isFixedArray() const { return type == QLatin1String("fixed_array"); }

    // Throws JsonShapeError on a missing or mistyped required key.
    [[nodiscard]] static GsplatOption fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
};

struct GsplatPreset {
    QString name;
    QString desc;
    bool showAdvanced = false;
    Json overrides = Json::object();

    [[nodiscard]] static GsplatPreset fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
};

// The failure of a strict read of an asset or record whose shape is fixed.
struct JsonShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One option table, read from one option asset. Read-only once loaded.
class GsplatOptions
{
public:
    // Strict: invalid JSON, a non-object top level or any missing/mistyped required key fails the
    // whole read (nullopt with `error`); there is no partial table.
    [[nodiscard]] static std::optional<GsplatOptions> fromJsonString(const QByteArray &text, QString *error = nullptr);
    [[nodiscard]] static GsplatOptions fromJson(const Json &object);  // throws JsonShapeError
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] const QList<GsplatOption> &options() const { return _options; }
    [[nodiscard]] const QList<std::pair<QString, QString>> &categories() const { return _categories; }
    [[nodiscard]] const QList<std::pair<QString, GsplatPreset>> &presets() const { return _presets; }

    // The first option with exactly this key; nullptr when none has it.
    [[nodiscard]] const GsplatOption *getOptionByKey(const QString &key) const;

private:
    QList<GsplatOption> _options;
    QList<std::pair<QString, QString>> _categories;
    QList<std::pair<QString, GsplatPreset>> _presets;
};

} // namespace zorv
