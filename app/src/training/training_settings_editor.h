#pragma once

#include "training/setting_catalog.h"
#include "training/training_settings.h"
#include "training/training_settings_schema.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace zorv {

// The editable state behind the training settings dialog: one settings value spread out into
// flat texts, one per catalogue row, measured against a baseline (the preset the user started
// from) or the defaults. Synchronous, UI thread only; `changed` is emitted after every change
// that the notes below do not exempt.
class TrainingSettingsEditor : public QObject
{
    Q_OBJECT

public:
    TrainingSettingsEditor(const std::optional<TrainingSettings> &baseline, const TrainingSettings &initial,
                           bool is360V1, bool is360V2, TrainingSettingsSchema schema, QStringList sourceFolders,
                           QObject *parent = nullptr);

    [[nodiscard]] const TrainingSettingsSchema &schema() const { return _schema; }
    [[nodiscard]] bool is360V1() const { return _is360V1; }
    [[nodiscard]] bool is360V2() const { return _is360V2; }
    [[nodiscard]] const QString &model() const { return _model; }

    void load(const TrainingSettings &settings, bool keepProjectValues = false);
    void setBaseline(const std::optional<TrainingSettings> &baseline);
    [[nodiscard]] bool hasBaseline() const { return _hasBaseline; }

    [[nodiscard]] const QList<SettingSection> &alignSections();
    [[nodiscard]] const QList<SettingSection> &modelingSections();
    [[nodiscard]] QList<SettingSection> sections();

    [[nodiscard]] QString value(const SettingRow &row) const;
    [[nodiscard]] QString defaultValue(const SettingRow &row);
    [[nodiscard]] QString baselineValue(const SettingRow &row);
    // Ignored (no notification) for a locked row and for the model row given the current model.
    void set(const SettingRow &row, const QString &text);
    void reset(const SettingRow &row);
    [[nodiscard]] bool isChanged(const SettingRow &row);
    [[nodiscard]] bool conditionMet(const SettingRow &row) const;
    [[nodiscard]] bool sectionChanged(const SettingSection &section);
    [[nodiscard]] int changedCount();

    [[nodiscard]] const QString &query() const { return _query; }
    void setQuery(const QString &query);
    [[nodiscard]] bool changedOnly() const { return _changedOnly; }
    void setChangedOnly(bool changedOnly);
    [[nodiscard]] bool filtering() const { return !_query.trimmed().isEmpty() || _changedOnly; }

    [[nodiscard]] QList<SettingRow> visibleRows(const SettingSection &section);
    // Translated error text of the row's current value; nullopt when it is acceptable.
    [[nodiscard]] std::optional<QString> error(const SettingRow &row) const;
    [[nodiscard]] QList<SettingRow> rowsWithErrors();
    // Sparse and sanitised; `forPreset` drops the values that belong to the project.
    [[nodiscard]] TrainingSettings toSettings(bool forPreset = false);

    // Alignment comparison: trimmed texts, numbers by value, comma lists part by part in order.
    [[nodiscard]] static bool sameAlignValue(const QString &a, const QString &b);

signals:
    void changed();

private:
    struct Spread {
        OrderedTextMap align;
        OrderedTextMap modeling;
    };
    [[nodiscard]] Spread expand(const TrainingSettings &settings, const OrderedTextMap &projectValues);
    [[nodiscard]] OrderedTextMap projectValues();
    [[nodiscard]] const OrderedTextMap &alignDefaults();
    [[nodiscard]] const OrderedTextMap &defaultsFor(const QString &model);
    [[nodiscard]] bool same(SettingGroup group, const QString &key, const QString &a, const QString &b) const;
    [[nodiscard]] const OrderedTextMap &mapOf(SettingGroup group) const;

    TrainingSettingsSchema _schema;
    bool _is360V1 = false;
    bool _is360V2 = false;
    QStringList _sourceFolders;
    QString _model;
    OrderedTextMap _alignValues;
    OrderedTextMap _modelingValues;
    bool _hasBaseline = false;
    OrderedTextMap _baselineAlign;
    OrderedTextMap _baselineModeling;
    std::optional<QString> _baselineSteps;
    QString _query;
    bool _changedOnly = false;
    std::optional<QList<SettingSection>> _alignSections;
    QHash<QString, QList<SettingSection>> _modelingSections;
    QHash<QString, OrderedTextMap> _modelingDefaults;
    std::optional<OrderedTextMap> _alignDefaultValues;
};

} // namespace zorv
