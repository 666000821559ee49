/*
 * Holds the settings form as two flat lists of row id and text, one for alignment and one for the
 * current model. Loading layers stored JSON over the defaults, so a row can be edited, compared
 * and checked without touching JSON. A second pair of lists, the baseline, is what a row counts as
 * changed against and what a reset returns to. toSettings goes the other way and writes just the
 * values that differ from the defaults, not from the baseline. Edits and filter changes emit
 * changed, after which callers query the rows again.
 */
#include "training/training_settings_editor.h"

#include "alignment/colmap_align_options.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// The top-level alignment switches and their defaults; the booleans come out of `toSettings` as
// JSON booleans.
const QList<std::pair<QString, Json>> &topLevelAlignDefaults()
{
    static const QList<std::pair<QString, Json>> defaults{
        {u"camera_model"_s, Json("OPENCV")}, {u"use_gpu"_s, Json(true)},
        {u"skip_matching"_s, Json(false)},   {u"resize"_s, Json(false)},
        {u"use_global_mapper"_s, Json(false)}, {u"matcher"_s, Json("sequential")},
        {u"aligner"_s, Json("orientation")}, {u"per_source_camera"_s, Json(false)}};
    return defaults;
}

// Tells whether the default is of boolean type, not whether it is true: "resize" (default false)
// gives true, "camera_model" gives false. A key that is not in the table gives false, so
// toSettings writes it as a string.
bool booleanDefault(const QString &key)
{
    for (const auto &[name, value] : topLevelAlignDefaults()) {
        if (name == key)
            return value.is_boolean();
    }
    return false;
}

} // namespace

TrainingSettingsEditor::TrainingSettingsEditor(const std::optional<TrainingSettings> &baseline,
                                               const TrainingSettings &initial, bool is360V1, bool is360V2,
                                               TrainingSettingsSchema schema, QStringList sourceFolders, QObject *parent)
    : QObject(parent)
    , _schema(std::move(schema))
    , _is360V1(is360V1)
    , _is360V2(is360V2)
    , _sourceFolders(std::move(sourceFolders))
{
    // The values must be loaded first: setBaseline calls projectValues, which reads _alignValues.
    load(initial);
    setBaseline(baseline);
}

const OrderedTextMap &TrainingSettingsEditor::alignDefaults()
{
    if (!_alignDefaultValues) {
        OrderedTextMap out;
        for (const auto &[key, value] : topLevelAlignDefaults())
            out.append({key, jsonValueText(value)});
        // Added before the command options, so an option listed there under the same id takes
        // precedence over this default.
        out.append({TrainingSettingCatalog::alignRowId(u"feature_extractor"_s, u"SiftExtraction.max_num_features"_s),
                    QString::fromLatin1(TrainingSettingsSchema::defaultMaxNumFeatures)});
        for (const auto &[command, options] : ColmapAlignOptions::commands()) {
            for (const ColmapCommandOption &option : options)
                putOver(out, TrainingSettingCatalog::alignRowId(command, option.name), option.defaultValue);
        }
        _alignDefaultValues = out;
    }
    return *_alignDefaultValues;
}

const OrderedTextMap &TrainingSettingsEditor::defaultsFor(const QString &model)
{
    auto it = _modelingDefaults.find(model);
    if (it == _modelingDefaults.end())
        it = _modelingDefaults.insert(model, _schema.modelingDefaults(model));
    return *it;
}

// Built once, as the project kind and source folders it depends on are set in the constructor. The
// modeling sections are instead cached per model.
const QList<SettingSection> &TrainingSettingsEditor::alignSections()
{
    if (!_alignSections)
        _alignSections = TrainingSettingCatalog::align(_is360V1, _is360V2, _sourceFolders);
    return *_alignSections;
}

const QList<SettingSection> &TrainingSettingsEditor::modelingSections()
{
    auto it = _modelingSections.find(_model);
    if (it == _modelingSections.end())
        it = _modelingSections.insert(_model, TrainingSettingCatalog::modeling(_schema, _model));
    return *it;
}

QList<SettingSection> TrainingSettingsEditor::sections()
{
    return alignSections() + modelingSections();
}

// Layers the alignment values from weakest to strongest: defaults, then projectValues, then what
// the settings store. A project value therefore survives only where the settings do not name that
// key themselves.
TrainingSettingsEditor::Spread TrainingSettingsEditor::expand(const TrainingSettings &settings,
                                                              const OrderedTextMap &projectValues)
{
    Spread out;
    out.align = alignDefaults();
    for (const auto &[key, value] : projectValues)
        putOver(out.align, key, value);
    const Json &align = settings.align();
    if (align.is_object()) {
        for (const auto &[key, value] : align.items()) {
            const QString name = QString::fromStdString(key);
            // One level of nesting is flattened: an object under "feature_extractor" holding
            // "SiftExtraction.max_num_features" becomes a single row id, which toSettings later
            // splits again at its first slash.
            if (value.is_object()) {
                for (const auto &[inner, innerValue] : value.items())
                    putOver(out.align, TrainingSettingCatalog::alignRowId(name, QString::fromStdString(inner)),
                            jsonValueText(innerValue));
            } else {
                putOver(out.align, name, jsonValueText(value));
            }
        }
    }
    // Uses the model of the settings passed in, not _model, because load calls this before it
    // switches _model.
    out.modeling = defaultsFor(settings.model());
    const Json &modeling = settings.modeling();
    if (modeling.is_object()) {
        for (const auto &[key, value] : modeling.items())
            putOver(out.modeling, QString::fromStdString(key), jsonValueText(value));
    }
    return out;
}

OrderedTextMap TrainingSettingsEditor::projectValues()
{
    OrderedTextMap out;
    for (const SettingSection &section : alignSections()) {
        for (const SettingRow &row : section.rows) {
            if (!row.projectOnly)
                continue;
            const QString current = lookup(_alignValues, row.id).value_or(QString());
            // An empty value is left out, otherwise it would cover the default when expand lays
            // these values on top.
            if (!current.isEmpty())
                out.append({row.id, current});
        }
    }
    return out;
}

void TrainingSettingsEditor::load(const TrainingSettings &settings, bool keepProjectValues)
{
    // Must be collected before _alignValues is replaced below, since projectValues reads the
    // values being discarded.
    const OrderedTextMap keep = keepProjectValues ? projectValues() : OrderedTextMap();
    Spread spread = expand(settings, keep);
    _model = settings.model();
    _alignValues = std::move(spread.align);
    _modelingValues = std::move(spread.modeling);
    emit changed();
}

void TrainingSettingsEditor::setBaseline(const std::optional<TrainingSettings> &baseline)
{
    _hasBaseline = baseline.has_value();
    _baselineAlign.clear();
    _baselineModeling.clear();
    _baselineSteps.reset();
    if (baseline) {
        // The current project values go into the baseline too, so a project-only row that the
        // baseline does not mention does not show as changed. They are taken at this moment; a
        // later edit of such a row does count as a change.
        Spread spread = expand(*baseline, projectValues());
        _baselineAlign = std::move(spread.align);
        _baselineModeling = std::move(spread.modeling);
        // Kept apart from _baselineModeling because set() rebuilds that list on a model switch and
        // then needs the step count again, possibly under another key.
        if (const auto key = TrainingSettingsSchema::stepsKey(baseline->model()))
            _baselineSteps = lookup(_baselineModeling, *key);
    }
    emit changed();
}

const OrderedTextMap &TrainingSettingsEditor::mapOf(SettingGroup group) const
{
    return group == SettingGroup::Align ? _alignValues : _modelingValues;
}

QString TrainingSettingsEditor::value(const SettingRow &row) const
{
    if (row.isModel())
        return _model;
    return lookup(mapOf(row.group), row.id).value_or(QString());
}

QString TrainingSettingsEditor::defaultValue(const SettingRow &row)
{
    // The model row has its current value as default, so it never differs from it and resetting it
    // does nothing.
    if (row.isModel())
        return _model;
    const OrderedTextMap &defaults = row.group == SettingGroup::Align ? alignDefaults() : defaultsFor(_model);
    return lookup(defaults, row.id).value_or(QString());
}

QString TrainingSettingsEditor::baselineValue(const SettingRow &row)
{
    if (_hasBaseline && !row.isModel()) {
        const OrderedTextMap &baseline = row.group == SettingGroup::Align ? _baselineAlign : _baselineModeling;
        if (const auto found = lookup(baseline, row.id))
            return *found;
    }
    // Reached without a baseline, for the model row, and for ids the baseline does not hold.
    return defaultValue(row);
}

// Switching the model replaces all modeling values with the new model's defaults and carries over
// the step count alone. With 30000 steps in the baseline and 50000 typed in, the new model starts
// at 50000 against a baseline of 30000, so that row still shows as changed. Switching back does
// not bring the other edits back.
void TrainingSettingsEditor::set(const SettingRow &row, const QString &text)
{
    if (row.locked)
        return;
    if (row.isModel()) {
        if (text == _model)
            return;
        std::optional<QString> carry;
        if (const auto oldKey = TrainingSettingsSchema::stepsKey(_model))
            carry = lookup(_modelingValues, *oldKey);
        // A model without a steps key has no count to hand on, so the next model gets the
        // baseline's count, not one typed in before.
        if (!carry)
            carry = _baselineSteps;
        _model = text;
        _modelingValues = defaultsFor(_model);
        // The baseline moves to the new model's defaults as well; otherwise rows would be compared
        // with values meant for the previous model.
        if (_hasBaseline)
            _baselineModeling = defaultsFor(_model);
        if (const auto newKey = TrainingSettingsSchema::stepsKey(_model)) {
            if (carry)
                putOver(_modelingValues, *newKey, *carry);
            if (_baselineSteps && _hasBaseline)
                putOver(_baselineModeling, *newKey, *_baselineSteps);
        }
    } else {
        putOver(row.group == SettingGroup::Align ? _alignValues : _modelingValues, row.id, text);
    }
    emit changed();
}

// Goes through set(), so a locked row keeps its value.
void TrainingSettingsEditor::reset(const SettingRow &row)
{
    set(row, baselineValue(row));
}

// Compares by meaning, not spelling: surrounding spaces are ignored, "0.50" equals "0.5", and
// lists are compared item by item, so "1, 2.0" equals "1,2". Other text must match exactly,
// including case.
bool TrainingSettingsEditor::sameAlignValue(const QString &a, const QString &b)
{
    const QString x = a.trimmed();
    const QString y = b.trimmed();
    if (x == y)
        return true;
    const auto nx = readNumber(x);
    const auto ny = readNumber(y);
    if (nx && ny)
        return *nx == *ny;
    // With no comma on either side there is no list to compare, and the texts already differ. One
    // comma is enough to go on; the item counts then decide.
    if (!x.contains(u',') && !y.contains(u','))
        return false;
    const QStringList px = TrainingSettingsSchema::splitList(x);
    const QStringList py = TrainingSettingsSchema::splitList(y);
    if (px.size() != py.size())
        return false;
    for (qsizetype i = 0; i < px.size(); ++i) {
        if (!sameAlignValue(px[i], py[i]))
            return false;
    }
    return true;
}

bool TrainingSettingsEditor::same(SettingGroup group, const QString &key, const QString &a, const QString &b) const
{
    if (group == SettingGroup::Modeling)
        return _schema.sameModelingValue(_model, key, a, b);
    return sameAlignValue(a, b);
}

bool TrainingSettingsEditor::isChanged(const SettingRow &row)
{
    if (row.isModel())
        return false;
    return !same(row.group, row.id, value(row), baselineValue(row));
}

bool TrainingSettingsEditor::conditionMet(const SettingRow &row) const
{
    if (!row.condition)
        return true;
    // The controlling value is looked up in the row's own group and must match exactly, without
    // the trimming or number matching of sameAlignValue. A missing value counts as empty.
    return lookup(mapOf(row.group), row.condition->first).value_or(QString()) == row.condition->second;
}

bool TrainingSettingsEditor::sectionChanged(const SettingSection &section)
{
    for (const SettingRow &row : section.rows) {
        if (conditionMet(row) && isChanged(row))
            return true;
    }
    return false;
}

// Counts over all sections regardless of the search text and the changed-only filter, but skips
// rows whose condition is not met.
int TrainingSettingsEditor::changedCount()
{
    int count = 0;
    for (const SettingSection &section : sections()) {
        for (const SettingRow &row : section.rows) {
            if (conditionMet(row) && isChanged(row))
                ++count;
        }
    }
    return count;
}

void TrainingSettingsEditor::setQuery(const QString &query)
{
    if (query == _query)
        return;
    // Stored as typed; visibleRows trims its own copy for matching.
    _query = query;
    emit changed();
}

void TrainingSettingsEditor::setChangedOnly(bool changedOnly)
{
    if (changedOnly == _changedOnly)
        return;
    _changedOnly = changedOnly;
    emit changed();
}

QList<SettingRow> TrainingSettingsEditor::visibleRows(const SettingSection &section)
{
    const QString query = _query.trimmed();
    QList<SettingRow> out;
    for (const SettingRow &row : section.rows) {
        if (!conditionMet(row) || !row.matches(query))
            continue;
        if (_changedOnly && (row.isModel() || !isChanged(row)))
            continue;
        out.append(row);
    }
    return out;
}

std::optional<QString> TrainingSettingsEditor::error(const SettingRow &row) const
{
    if (row.control != SettingControl::Text || row.locked)
        return std::nullopt;
    const QString text = value(row).trimmed();
    if (row.group == SettingGroup::Modeling)
        return _schema.modelingValueError(_model, row.id, text);
    const qsizetype slash = row.id.indexOf(u'/');
    // Alignment ids without a slash are top-level switches, which are not checked here, and
    // neither are project-only rows.
    if (row.projectOnly || slash < 0)
        return std::nullopt;
    return TrainingSettingsSchema::alignValueError(row.id.left(slash), row.id.mid(slash + 1), text);
}

QList<SettingRow> TrainingSettingsEditor::rowsWithErrors()
{
    QList<SettingRow> out;
    for (const SettingSection &section : sections()) {
        for (const SettingRow &row : section.rows) {
            // A bad value behind an unmet condition is not reported, which fits toSettings leaving
            // such rows out. Rows hidden by the search or the changed-only filter are still
            // reported.
            if (conditionMet(row) && error(row))
                out.append(row);
        }
    }
    return out;
}

TrainingSettings TrainingSettingsEditor::toSettings(bool forPreset)
{
    QSet<QString> hiddenAlign;
    QSet<QString> knownAlign;
    for (const SettingSection &section : alignSections()) {
        for (const SettingRow &row : section.rows) {
            knownAlign.insert(row.id);
            if (!conditionMet(row))
                hiddenAlign.insert(row.id);
        }
    }
    const OrderedTextMap &defaults = alignDefaults();
    Json align = Json::object();
    for (const auto &[id, text] : _alignValues) {
        if (hiddenAlign.contains(id))
            continue;
        // Other ids without a row are passed through, so unknown stored options survive a load and
        // save. Ids under "camera_models/" are written only if the current sections have a row for
        // them.
        if (id.startsWith(u"camera_models/"_s) && !knownAlign.contains(id))
            continue;
        // Setting "use_gpu" to true over a baseline of false writes nothing, and expand fills the
        // default true in again. An id without a default is compared with empty text, so it is
        // dropped when empty.
        if (sameAlignValue(text, lookup(defaults, id).value_or(QString())))
            continue;
        const qsizetype slash = id.indexOf(u'/');
        if (slash < 0) {
            // Top-level switches with a boolean default become JSON booleans, true for the exact
            // text "true" alone. Nested options below are written as strings, numbers included.
            align[id.toStdString()] = booleanDefault(id) ? Json(text == u"true"_s) : Json(text.toStdString());
        } else {
            Json &inner = align[id.left(slash).toStdString()];
            // Indexing creates a null entry for the first option of a command, which has to become
            // an object before options can be added.
            if (!inner.is_object())
                inner = Json::object();
            inner[id.mid(slash + 1).toStdString()] = text.toStdString();
        }
    }

    QSet<QString> hiddenModeling;
    for (const SettingSection &section : modelingSections()) {
        for (const SettingRow &row : section.rows) {
            if (!conditionMet(row))
                hiddenModeling.insert(row.id);
        }
    }
    const OrderedTextMap &modelingDefaults = defaultsFor(_model);
    Json modeling = Json::object();
    for (const auto &[key, text] : _modelingValues) {
        if (hiddenModeling.contains(key))
            continue;
        if (same(SettingGroup::Modeling, key, text, lookup(modelingDefaults, key).value_or(QString())))
            continue;
        modeling[key.toStdString()] = text.trimmed().toStdString();
    }
    // The sanitizing step has the last word on the result. Project paths are kept for the
    // project's own settings but not for a preset, which is shared between projects.
    return _schema.sanitize(TrainingSettings(_model, align, modeling), /*keepProjectPaths=*/!forPreset).settings;
}

} // namespace zorv
