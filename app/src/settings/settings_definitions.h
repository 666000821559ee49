#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace zorv {

// One setting as the definitions asset describes it: its key, how the settings page shows it and
// its default. Field names are the asset's JSON keys.
struct SettingItem {
    QString key;
    QString type;   // "dropdown", "toggle", "slider", "text_input", "button_group", "training_gpu"
    QString title;  // translation key of the label
    QString desc;   // translation key of the description; "" for none
    Json defaultValue;                 // null when the asset has none
    std::optional<Json> values;        // a list: the choices of a drop-down or button group
    std::optional<QStringList> valuesDesc;
    std::optional<QStringList> valuesDescKey;  // preferred over valuesDesc
    std::optional<double> min;
    std::optional<double> max;
    std::optional<int> divisions;      // none: a continuous slider
    bool hide = false;                 // kept off the page; its default still applies

    // Throws SettingsDefinitionError when a required field is missing or of the wrong type.
    [[nodiscard]] static SettingItem fromJson(const Json &json);
    [[nodiscard]] QVariantMap toVariantMap() const;
};

struct SettingCategory {
    QString title;  // translation key
    QList<SettingItem> items;

    [[nodiscard]] static SettingCategory fromJson(const Json &json);
    [[nodiscard]] QVariantMap toVariantMap() const;
};

// Category id → category, in the asset's order.
using SettingCategories = std::vector<std::pair<QString, SettingCategory>>;

class SettingsDefinitionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class SettingsLoader
{
public:
    // The definitions asset inside the application.
    [[nodiscard]] static QString defaultAssetPath() { return QStringLiteral(":/assets/settings.json"); }

    // Reads the asset: one object of categories. Throws SettingsDefinitionError when the asset
    // is missing, is not JSON, or any category or item is malformed (the whole read fails).
    [[nodiscard]] static SettingCategories loadDefinitions(const QString &path = defaultAssetPath());
};

} // namespace zorv
