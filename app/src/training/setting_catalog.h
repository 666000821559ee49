#pragma once

#include "training/training_settings_schema.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace zorv {

// Which value map a row reads and writes: alignment (run by COLMAP) or training (the engine).
enum class SettingGroup { Align, Modeling };
enum class SettingControl { Text, Toggle, Dropdown };

[[nodiscard]] QString settingGroupName(SettingGroup group);  // "align" or "modeling"
[[nodiscard]] std::optional<SettingGroup> settingGroupFromName(const QString &name);

// One row of the training settings dialog. Texts (label, hint, choice labels and notes) are
// translated when the row is built.
struct SettingRow {
    QString id;  // alignment row id, engine option key, or "#model"
    SettingGroup group = SettingGroup::Align;
    QString label;
    QString code;  // technical name shown under the label
    QString hint;  // empty: none
    SettingControl control = SettingControl::Text;
    QStringList choices;
    QHash<QString, QString> choiceLabels;
    QHash<QString, QString> choiceNotes;
    QString onValue = QStringLiteral("true");
    QString offValue = QStringLiteral("false");
    bool locked = false;       // the application sets it: shown, never edited or reset
    bool projectOnly = false;  // belongs to the project, never kept in presets
    std::optional<std::pair<QString, QString>> condition;  // (row id in the same group, value)

    [[nodiscard]] bool isModel() const { return id == QLatin1String("#model"); }
    // Lower-cased query found in label, code or hint; an empty query matches.
    [[nodiscard]] bool matches(const QString &query) const;
};

struct SettingSection {
    QString id;  // stable: "align-basic", "modeling-mask", ...
    SettingGroup group = SettingGroup::Align;
    QString title;
    QString note;  // empty: none
    QList<SettingRow> rows;
    bool hasMaskBox = false;  // only "modeling-mask"
};

// Which rows the settings dialog shows, in which sections and order. Built in memory, stored nowhere.
class TrainingSettingCatalog
{
public:
    [[nodiscard]] static QList<SettingSection> align(bool is360V1, bool is360V2, const QStringList &sourceFolders);
    [[nodiscard]] static QList<SettingSection> modeling(const TrainingSettingsSchema &schema, const QString &model);
    [[nodiscard]] static QString alignRowId(const QString &first, const QString &second);
    [[nodiscard]] static QString modelCodes(const QStringList &models);
    // "Default (gsplat)", "MCMC", "Kelvra"; any other code as itself.
    [[nodiscard]] static QString modelLabel(const QString &model);

    // Exposed for tests of the bucket rules.
    [[nodiscard]] static QString modelingSectionFor(const QString &key);
    [[nodiscard]] static SettingRow modelingRow(const GsplatOption &option, const QStringList &appControlled = {},
                                                const QString &label = {}, const QString &hint = {});
    [[nodiscard]] static QString alignLabel(const QString &optionName);
};

} // namespace zorv
