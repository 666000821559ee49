/*
 * Holds the rules for which training settings exist, what their defaults are and which texts count
 * as valid, and turns a loaded settings value into a sparse one. Each model code maps to an option
 * table, and the key sets and defaults are derived from that table. `sanitize` picks a model, then
 * cleans the alignment and modeling halves separately, leaving out values equal to the defaults
 * and collecting messages for much of what it rejects or converts. The comparison and error
 * functions near the end serve single edited values and share the same validity helpers, so a rule
 * changed there affects both paths.
 */
#include "training/training_settings_schema.h"

#include "core/translations.h"
#include "alignment/colmap_align_options.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace zorv {

using namespace Qt::StringLiterals;

std::optional<qint64> readWholeNumber(const QString &text)
{
    // The pattern runs before the conversion because `toLongLong` tolerates surrounding blanks,
    // which would let " 5" through. "+5" gives 5, while "5.0" and "1e3" are refused even though
    // their value is whole.
    static const QRegularExpression pattern(u"^[+-]?[0-9]+$"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Digits alone are not enough: 9223372036854775808 matches the pattern but exceeds a signed
    // 64-bit integer, so `ok` is false and the result is nullopt.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> readNumber(const QString &text)
{
    static const QRegularExpression pattern(u"^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Catches an exponent that is well formed but too large, such as "1e999", so callers can
    // compare results with `==` without meeting infinity or NaN.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Goes through the same JSON conversion as the option defaults in `defaultAsText`, so a computed
// number and a default of the same value are spelled alike.
QString realText(double value)
{
    return jsonValueText(Json(value));
}

bool hasControlCharacters(const QString &text)
{
    // Covers tab and line breaks as well as DEL (0x7f); an ordinary space (0x20) is the first
    // character that passes.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Linear search in which the first match wins. An absent key gives nullopt, which is different
// from a key stored with an empty text.
std::optional<QString> lookup(const OrderedTextMap &map, const QString &key)
{
    for (const auto &[k, v] : map) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

// Replaces the value in place, so an existing key keeps its position and a new one goes to the
// end. Maps filled through this function therefore hold each key once.
void putOver(OrderedTextMap &map, const QString &key, const QString &value)
{
    for (auto &entry : map) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    map.append({key, value});
}

// ---- kelvra ---------------------------------------------------------------------------------

const OrderedTextMap &KelvraParams::all()
{
    // Values laid over the table defaults for the kelvra model. A switch that is on is written as
    // its own key, the form that `isDeclaredFlag` recognises, so the last three entries repeat the
    // key as the value.
    static const OrderedTextMap params{
        {u"--max-steps"_s, u"30000"_s},
        {u"--eval-steps"_s, u"0"_s},
        {u"--opacities-lr"_s, u"0.012"_s},
        {u"--quats-lr"_s, u"0.002"_s},
        {u"--sh0-lr"_s, u"0.002"_s},
        {u"--strategy.noise-lr"_s, u"500"_s},
        {u"--strategy.refine-stop-iter"_s, u"28500"_s},
        {u"--strategy.refine-every"_s, u"200"_s},
        {u"--strategy.cap-max"_s, u"3000000"_s},
        {u"--post-processing"_s, u"bilateral_grid"_s},
        {u"--depth-loss"_s, u"--depth-loss"_s},
        {u"--random-bkgd"_s, u"--random-bkgd"_s},
        {u"--stability-guard"_s, u"--stability-guard"_s},
    };
    return params;
}

// One unit stands for up to 300 images, and the result never drops below 1.0, even for zero
// images. The factor is rounded to two decimals: 450 images give 1.5, and 400 give 1.3333, which
// becomes 1.33.
double KelvraParams::stepsScaler(int imageCount)
{
    const double scaler = std::max(static_cast<double>(imageCount) / 300.0, 1.0);
    return std::round(scaler * 100.0) / 100.0;  // std::round rounds half away from zero
}

qint64 KelvraParams::totalSteps(double scaler)
{
    // Uses the already rounded factor, so 400 images lead to 1.33 and 39900 steps rather than
    // 40000. Rounding instead of truncating keeps a product that lands just under a whole number
    // from losing a step.
    return static_cast<qint64>(std::llround(scaler * 30000.0));
}

// ---- construction -----------------------------------------------------------------------------

std::optional<TrainingSettingsSchema> TrainingSettingsSchema::loadWindows(QString *error)
{
    // `error` may be null, so each write to it is guarded. It is written only on failure, and
    // because the caller returns after the first failed table, the message describes that one.
    const auto load = [error](const QString &path) -> std::optional<GsplatOptions> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = u"cannot open %1"_s.arg(path);
            return std::nullopt;
        }
        QString why;
        auto table = GsplatOptions::fromJsonString(file.readAll(), &why);
        if (!table && error)
            *error = u"%1: %2"_s.arg(path, why);
        return table;
    };
    // Both tables must load; there is no partial schema. The ":/" prefix makes these Qt resource
    // paths, so the files have to be compiled into the application under exactly these names.
    auto defaultTable = load(u":/assets/option_gsplat_windows.json"_s);
    if (!defaultTable)
        return std::nullopt;
    auto mcmcTable = load(u":/assets/option_gsplat_mcmc_windows.json"_s);
    if (!mcmcTable)
        return std::nullopt;
    return windows(std::move(*defaultTable), std::move(*mcmcTable));
}

TrainingSettingsSchema TrainingSettingsSchema::windows(GsplatOptions defaultTable, GsplatOptions mcmcTable)
{
    TrainingSettingsSchema schema;
    schema._platform = u"windows"_s;
    // The mcmc and kelvra models share one immutable table, so what sets them apart comes from the
    // checks on the model code elsewhere in this file. Adding an option to that table makes it
    // known to both.
    auto mcmc = std::make_shared<const GsplatOptions>(std::move(mcmcTable));
    schema._optionsByModel = {{u"default"_s, std::make_shared<const GsplatOptions>(std::move(defaultTable))},
                              {u"mcmc"_s, mcmc},
                              {u"kelvra"_s, mcmc}};
    return schema;
}

QStringList TrainingSettingsSchema::models() const
{
    QStringList out;
    // The order returned is fixed by this list, not by the order of `_optionsByModel`. A new model
    // needs an entry here as well as a table, or `sanitize` treats it as unavailable.
    for (const QString code : {u"default"_s, u"mcmc"_s, u"kelvra"_s}) {
        if (modelingOptions(code) != nullptr)
            out.append(code);
    }
    return out;
}

TrainingSettingsSchema::TablePtr TrainingSettingsSchema::modelingTable(const QString &model) const
{
    for (const auto &[code, table] : _optionsByModel) {
        if (code == model)
            return table;
    }
    return nullptr;
}

const GsplatOptions *TrainingSettingsSchema::modelingOptions(const QString &model) const
{
    // The temporary shared pointer is gone after this line, but the schema still holds its own
    // share. The raw pointer must not outlive the schema; it is null for an unknown model.
    return modelingTable(model).get();
}

// ---- key sets ---------------------------------------------------------------------------------

const QStringList &TrainingSettingsSchema::projectSpecificModelingKeys()
{
    static const QStringList keys{u"--data-dir"_s, u"--result-dir"_s, u"--result-ply-name"_s, u"--ckpt"_s,
                                  u"--selected-model"_s};
    return keys;
}

const QStringList &TrainingSettingsSchema::unsupportedModelingKeys()
{
    static const QStringList keys{u"--with-ut"_s, u"--with-eval3d"_s};
    return keys;
}

const QStringList &TrainingSettingsSchema::appControlledModelingKeys()
{
    static const QStringList keys{u"--data-factor"_s};
    return keys;
}

const QStringList &TrainingSettingsSchema::maskModelingKeys()
{
    static const QStringList keys{u"--mask-bg-alpha-lambda"_s};
    return keys;
}

// Builds the list of keys that may be saved for a model. The removal at the end runs last on
// purpose, so an excluded key stays out even when it is visible in the table or named in a fixed
// list.
QStringList TrainingSettingsSchema::storableModelingKeys(const QString &model) const
{
    const GsplatOptions *table = modelingOptions(model);
    if (table == nullptr)
        return {};
    QStringList keys;
    // This model has a fixed list instead of the visible options. Keys that `KelvraParams` sets
    // but that are missing here, such as --strategy.refine-every, are therefore dropped from saved
    // settings. The list is not checked against the table; `sanitizeModeling` looks each key up
    // itself.
    if (model == u"kelvra"_s) {
        keys = {u"--strategy.cap-max"_s, u"--ply-steps"_s,   u"--sh-degree"_s,       u"--post-processing"_s,
                u"--depth-loss"_s,       u"--random-bkgd"_s, u"--stability-guard"_s, u"--init-type"_s};
    } else {
        for (const GsplatOption &option : table->options()) {
            if (option.visible && !keys.contains(option.key))
                keys.append(option.key);
        }
    }
    // Mask keys are added whether or not the table marks them visible, so they can be stored
    // without appearing among the visible options.
    for (const QString &key : maskModelingKeys()) {
        if (!keys.contains(key))
            keys.append(key);
    }
    keys.removeIf([](const QString &key) {
        return projectSpecificModelingKeys().contains(key) || appControlledModelingKeys().contains(key)
            || unsupportedModelingKeys().contains(key);
    });
    return keys;
}

// ---- defaults ---------------------------------------------------------------------------------

namespace {

QString defaultAsText(const Json &value)
{
    if (!value.is_array())
        return jsonValueText(value);
    // An array such as [7000, 30000] becomes "7000, 30000", a form that `splitList` takes apart
    // again, so defaults and typed lists can be compared.
    QStringList items;
    for (const Json &item : value)
        items.append(jsonValueText(item));
    return items.join(u", "_s);
}

QString defaultOf(const GsplatOption &option)
{
    return option.defaultValue ? defaultAsText(*option.defaultValue) : QString();
}

} // namespace

OrderedTextMap TrainingSettingsSchema::kelvraParams() const
{
    const GsplatOptions *table = modelingOptions(u"kelvra"_s);
    if (table == nullptr)
        return {};
    OrderedTextMap out;
    for (const auto &[key, value] : KelvraParams::all()) {
        // Leaves out parameters the loaded table does not declare, so the defaults never gain a
        // key that the table lacks.
        if (table->getOptionByKey(key) != nullptr)
            out.append({key, value});
    }
    return out;
}

OrderedTextMap TrainingSettingsSchema::modelingDefaults(const QString &model) const
{
    const GsplatOptions *table = modelingOptions(model);
    if (table == nullptr)
        return {};
    OrderedTextMap out;
    for (const GsplatOption &option : table->options()) {
        // When a key occurs more than once in the table, its first entry with a default wins.
        // Options without a default are absent from the map rather than present with an empty
        // text.
        if (option.defaultValue && !lookup(out, option.key))
            out.append({option.key, defaultAsText(*option.defaultValue)});
    }
    // The overlay has to come after the table defaults in order to replace them. For this model
    // --strategy.cap-max then defaults to 3000000 whatever the table says, and sanitising measures
    // values against that.
    if (model == u"kelvra"_s) {
        for (const auto &[key, value] : kelvraParams())
            putOver(out, key, value);
    }
    return out;
}

// ---- value rules ------------------------------------------------------------------------------

QStringList TrainingSettingsSchema::splitList(const QString &text)
{
    // Blank pieces vanish, so "1, ,2," yields "1" and "2", and a text made only of commas yields
    // an empty list.
    QStringList out;
    for (const QString &piece : text.split(u',')) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

// A value counts as a switch when it repeats the key or is one of the declared choices. `option`
// may be null, in which case only the first test applies.
bool TrainingSettingsSchema::isDeclaredFlag(const GsplatOption *option, const QString &key, const QString &value)
{
    if (value == key)
        return true;
    return option != nullptr && option->choices && option->choices->contains(value);
}

namespace {

const ColmapCommandOption *alignOption(const QString &command, const QString &name)
{
    const std::vector<ColmapCommandOption> *options = ColmapAlignOptions::optionsOf(command);
    if (options == nullptr)
        return nullptr;
    for (const ColmapCommandOption &option : *options) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

std::optional<QList<double>> numbersOf(const QStringList &pieces)
{
    // One unreadable piece fails the whole list, but an empty input gives an empty list, not
    // nullopt. Callers that require at least one number must check that separately.
    QList<double> out;
    for (const QString &piece : pieces) {
        const auto number = readNumber(piece);
        if (!number)
            return std::nullopt;
        out.append(*number);
    }
    return out;
}

bool isListKind(const GsplatOption &option)
{
    return option.isArray() || option.isFixedArray();
}

// Values that would change the command line's shape rather than fill one argument.
bool isUnsafeValue(const GsplatOption &option, const QString &value)
{
    if (hasControlCharacters(value))
        return true;
    // Only a double dash is suspicious, so a negative number such as "-5" passes. "--depth-loss"
    // is accepted as the value of the option with that key, but refused for another option unless
    // its choices declare it.
    return value.startsWith(u"--"_s) && !TrainingSettingsSchema::isDeclaredFlag(&option, option.key, value);
}

// Expects trimmed text. The order matters: the check for unsafe text comes first, and declared
// choices decide before the number type is looked at.
bool isValidModelingValue(const GsplatOption &option, const QString &value)
{
    // An empty text means "not set", which is acceptable only where there is no default to fall
    // back on.
    if (value.isEmpty())
        return !option.defaultValue.has_value();
    if (isUnsafeValue(option, value))
        return false;
    if (option.choices)
        return option.choices->contains(value);
    if (option.isInt())
        return readWholeNumber(value).has_value();
    if (option.isFloat())
        return readNumber(value).has_value();
    if (isListKind(option)) {
        const QStringList pieces = TrainingSettingsSchema::splitList(value);
        if (!numbersOf(pieces))
            return false;
        // The default's length fixes how many numbers are needed: with a default of three, "4, 5,
        // 6" passes and "4, 5" does not. Without an array default, any non-empty list of numbers
        // will do.
        if (option.isFixedArray() && option.defaultValue && option.defaultValue->is_array())
            return pieces.size() == static_cast<qsizetype>(option.defaultValue->size());
        return !pieces.isEmpty();
    }
    return true;
}

bool sameModelingValueOf(const GsplatOption &option, const QString &a, const QString &b)
{
    // Numbers are compared by value, so "0.10" equals "0.1". If either side is not a number, the
    // comparison falls back to the exact text.
    if (option.isInt() || option.isFloat()) {
        const auto x = readNumber(a);
        const auto y = readNumber(b);
        if (x && y)
            return *x == *y;
    }
    if (!isListKind(option))
        return a == b;
    auto x = numbersOf(TrainingSettingsSchema::splitList(a));
    auto y = numbersOf(TrainingSettingsSchema::splitList(b));
    if (!x || !y)
        return a == b;
    // Order carries no meaning for a free-length array, so "30000, 7000" equals "7000, 30000". In
    // a fixed array the position matters, hence no sorting there.
    if (option.isArray()) {
        std::sort(x->begin(), x->end());
        std::sort(y->begin(), y->end());
    }
    return *x == *y;
}

bool isValidAlignValue(const ColmapCommandOption &option, const QString &value)
{
    if (value.isEmpty() || hasControlCharacters(value))
        return false;
    if (option.flag)
        return value == u"0"_s || value == u"1"_s;
    if (option.choices)
        return option.choices->contains(value);
    // The option's type is inferred from its default: if that reads as a number, the value must
    // too. Whole numbers are not enforced, so "1.5" passes against a default of "8".
    if (readNumber(option.defaultValue))
        return readNumber(value).has_value();
    return true;
}

// Takes real JSON booleans and the exact strings "true" and "false". Numbers such as 1 or 0 give
// nullopt, which the caller reports as invalid.
std::optional<bool> asBool(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        if (text == "true")
            return true;
        if (text == "false")
            return false;
    }
    return std::nullopt;
}

const QList<std::pair<QString, bool>> &booleanSwitches()
{
    // The second member is the default. `sanitizeAlign` stores a switch only when it differs, so
    // changing a value here changes what an existing sparse file without that key means.
    static const QList<std::pair<QString, bool>> switches{{u"use_gpu"_s, true},
                                                          {u"skip_matching"_s, false},
                                                          {u"resize"_s, false},
                                                          {u"use_global_mapper"_s, false},
                                                          {u"per_source_camera"_s, false}};
    return switches;
}

const QList<std::pair<QString, QString>> &retiredCameraModels()
{
    // Each replacement must itself be in `offeredCameraModels`, because `cameraModel` returns it
    // without another check.
    static const QList<std::pair<QString, QString>> retired{
        {u"SIMPLE_PINHOLE"_s, u"PINHOLE"_s},
        {u"RADIAL"_s, u"SIMPLE_RADIAL"_s},
        {u"FULL_OPENCV"_s, u"OPENCV"_s},
        {u"SIMPLE_DIVISION"_s, u"OPENCV"_s},
        {u"DIVISION"_s, u"OPENCV"_s},
        {u"FOV"_s, u"OPENCV_FISHEYE"_s},
        {u"SIMPLE_RADIAL_FISHEYE"_s, u"OPENCV_FISHEYE"_s},
        {u"RADIAL_FISHEYE"_s, u"OPENCV_FISHEYE"_s},
        {u"THIN_PRISM_FISHEYE"_s, u"OPENCV_FISHEYE"_s},
        {u"RAD_TAN_THIN_PRISM_FISHEYE"_s, u"OPENCV_FISHEYE"_s},
    };
    return retired;
}

std::optional<QString> cameraModel(const Json &value, const QString &source, QStringList &messages)
{
    const QString text = jsonValueText(value);
    const QString forSource = source.isEmpty() ? QString() : u" for "_s + source;
    if (TrainingSettingsSchema::offeredCameraModels().contains(text))
        return text;
    for (const auto &[retired, replacement] : retiredCameraModels()) {
        if (retired == text) {
            // The multi-argument `arg` fills the placeholders in one pass, so a "%1" inside the
            // user's own text is not expanded again.
            messages.append(u"Align: camera model \"%1\"%2 is no longer offered. Using %3."_s.arg(text, forSource, replacement));
            return replacement;
        }
    }
    messages.append(u"Align: camera model \"%1\"%2 is not supported."_s.arg(text, forSource));
    return std::nullopt;
}

Json sanitizeCameraModels(const Json &value, QStringList &messages)
{
    Json out = Json::object();
    if (!value.is_object()) {
        messages.append(u"Align: \"camera_models\" was skipped."_s);
        return out;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        const QString source = toQt(it.key());
        if (source.isEmpty() || jsonValueText(it.value()).isEmpty())
            continue;
        // Unlike the single "camera_model" setting, an entry is kept even when it names the
        // default model. Sources whose model is unsupported are left out, with the message added
        // by `cameraModel`.
        if (const auto model = cameraModel(it.value(), source, messages))
            out[it.key()] = toStd(*model);
    }
    return out;
}

QString invalidAlign(const QString &key, const QString &value)
{
    return u"Align: \"%1\" has an invalid value \"%2\"."_s.arg(key, value);
}

Json sanitizeCommand(const QString &command, const Json &options, bool keepProjectPaths, QStringList &messages)
{
    Json out = Json::object();
    for (auto it = options.begin(); it != options.end(); ++it) {
        const QString key = toQt(it.key());
        const QString value = jsonValueText(it.value());
        // Path keys are handled before the option lookup, so they are dropped silently when not
        // wanted instead of being reported as unknown.
        if (TrainingSettings::projectPathKeys().contains(key)) {
            if (!keepProjectPaths || value.isEmpty())
                continue;
            if (hasControlCharacters(value)) {
                messages.append(invalidAlign(command + u'.' + key, value));
                continue;
            }
            out[it.key()] = toStd(value);
            continue;
        }
        // This key has its own rule, a whole number of at least 1, and its own default, so it does
        // not go through the command's option list. `alignValueError` repeats the rule; keep the
        // two in step.
        if (command == u"feature_extractor"_s && key == u"SiftExtraction.max_num_features"_s) {
            const auto count = readWholeNumber(value);
            if (!count || *count < 1) {
                messages.append(invalidAlign(key, value));
                continue;
            }
            if (value != QLatin1String(TrainingSettingsSchema::defaultMaxNumFeatures))
                out[it.key()] = toStd(value);
            continue;
        }
        const ColmapCommandOption *option = alignOption(command, key);
        if (option == nullptr) {
            messages.append(u"Align: unknown setting \"%1.%2\" was skipped."_s.arg(command, key));
            continue;
        }
        if (!isValidAlignValue(*option, value)) {
            messages.append(invalidAlign(command + u'.' + key, value));
            continue;
        }
        // The default is compared as text, so another spelling of the same number is kept as a
        // stored value.
        if (value != option->defaultValue)
            out[it.key()] = toStd(value);
    }
    return out;
}

} // namespace

const QStringList &TrainingSettingsSchema::offeredCameraModels()
{
    static const QStringList models{u"OPENCV"_s, u"SIMPLE_RADIAL"_s, u"PINHOLE"_s, u"OPENCV_FISHEYE"_s};
    return models;
}

// ---- sanitize ---------------------------------------------------------------------------------

SanitizeResult TrainingSettingsSchema::sanitize(const TrainingSettings &settings, bool keepProjectPaths) const
{
    QStringList messages;
    QString model = settings.model();
    // An unavailable model falls back to "default" before the modeling values are cleaned, so
    // these are then judged by the default model's table and not by the one they were saved for.
    if (!models().contains(model)) {
        messages.append(u"Model \"%1\" is not available here. Using \"default\"."_s.arg(model));
        model = u"default"_s;
    }
    Json align = sanitizeAlign(settings.align(), keepProjectPaths, messages);
    Json modeling = sanitizeModeling(model, settings.modeling(), messages);
    return {TrainingSettings(model, std::move(align), std::move(modeling)), messages};
}

Json TrainingSettingsSchema::sanitizeAlign(const Json &align, bool keepProjectPaths, QStringList &messages) const
{
    Json out = Json::object();
    for (auto it = align.begin(); it != align.end(); ++it) {
        const QString key = toQt(it.key());
        const Json &value = it.value();
        // Both keys are tied to the project's own sources, so without `keepProjectPaths` they are
        // left out without a message.
        if ((key == u"per_source_camera"_s || key == u"camera_models"_s) && !keepProjectPaths)
            continue;
        if (key == u"camera_models"_s) {
            Json models = sanitizeCameraModels(value, messages);
            if (!models.empty())
                out[it.key()] = std::move(models);
            continue;
        }
        const auto boolSwitch = std::find_if(booleanSwitches().cbegin(), booleanSwitches().cend(),
                                             [&key](const auto &entry) { return entry.first == key; });
        if (boolSwitch != booleanSwitches().cend()) {
            const auto flag = asBool(value);
            if (!flag)
                messages.append(invalidAlign(key, jsonValueText(value)));
            else if (*flag != boolSwitch->second)
                out[it.key()] = *flag;
            continue;
        }
        if (key == u"camera_model"_s) {
            const auto model = cameraModel(value, {}, messages);
            if (model && *model != QLatin1String(defaultCameraModel))
                out[it.key()] = toStd(*model);
            continue;
        }
        // The first accepted entry doubles as the default and is not stored: "sequential"
        // disappears while "exhaustive" is kept. Reordering these lists would change the defaults.
        if (key == u"matcher"_s || key == u"aligner"_s) {
            const QStringList accepted = key == u"matcher"_s
                ? QStringList{u"sequential"_s, u"exhaustive"_s, u"spatial"_s}
                : QStringList{u"orientation"_s, u"gps"_s};
            const QString text = jsonValueText(value);
            if (!value.is_string() || !accepted.contains(text))
                messages.append(invalidAlign(key, text));
            else if (text != accepted.first())
                out[it.key()] = toStd(text);
            continue;
        }
        // A known command whose value is not an object falls through to the "unknown setting"
        // message. A command left with no differing options is omitted, not stored as an empty
        // object.
        if (ColmapAlignOptions::optionsOf(key) != nullptr && value.is_object()) {
            Json options = sanitizeCommand(key, value, keepProjectPaths, messages);
            if (!options.empty())
                out[it.key()] = std::move(options);
            continue;
        }
        messages.append(u"Align: unknown setting \"%1\" was skipped."_s.arg(key));
    }
    return out;
}

Json TrainingSettingsSchema::sanitizeModeling(const QString &model, const Json &modeling, QStringList &messages) const
{
    const GsplatOptions *table = modelingOptions(model);
    if (table == nullptr) {
        messages.append(u"Modeling: no schema for model \"%1\". Its values were dropped."_s.arg(model));
        return Json::object();
    }
    OrderedTextMap migrated;
    for (auto it = modeling.begin(); it != modeling.end(); ++it) {
        const QString key = toQt(it.key());
        const QString value = jsonValueText(it.value());
        // The old switch is converted before any validation, so the result is checked like a
        // normal --post-processing value. A switch that was off is simply dropped. If both keys
        // are present, the one met later in the iteration wins.
        if (key == u"--use-bilateral-grid"_s) {
            if (value == key) {
                putOver(migrated, u"--post-processing"_s, u"bilateral_grid"_s);
                messages.append(u"Modeling: --use-bilateral-grid was converted to --post-processing bilateral_grid."_s);
            }
            continue;
        }
        putOver(migrated, key, value);
    }
    const QStringList storable = storableModelingKeys(model);
    const OrderedTextMap defaults = modelingDefaults(model);
    Json out = Json::object();
    for (const auto &[key, raw] : migrated) {
        const QString value = raw.trimmed();
        if (projectSpecificModelingKeys().contains(key))
            continue;
        const GsplatOption *option = table->getOptionByKey(key);
        if (option == nullptr) {
            messages.append(u"Modeling: \"%1\" is not supported by this engine and was skipped."_s.arg(key));
            continue;
        }
        // The key is known to the table but not storable for this model, so it is skipped without
        // a message, unlike the unknown key above.
        if (!storable.contains(key))
            continue;
        if (!isValidModelingValue(*option, value)) {
            messages.append(u"Modeling: \"%1\" has an invalid value \"%2\"."_s.arg(key, value));
            continue;
        }
        // A missing default reads as empty text, so an empty value for an option without a default
        // counts as unchanged and is not stored.
        if (sameModelingValueOf(*option, value, lookup(defaults, key).value_or(QString())))
            continue;
        out[toStd(key)] = toStd(value);
    }
    return out;
}

// ---- editor questions -------------------------------------------------------------------------

bool TrainingSettingsSchema::sameModelingValue(const QString &model, const QString &key, const QString &a,
                                               const QString &b) const
{
    const QString x = a.trimmed();
    const QString y = b.trimmed();
    const GsplatOptions *table = modelingOptions(model);
    const GsplatOption *option = table ? table->getOptionByKey(key) : nullptr;
    // With no option to give a type, the trimmed texts are compared as they stand, so "1.0" and
    // "1" differ for an unknown key.
    if (option == nullptr)
        return x == y;
    return sameModelingValueOf(*option, x, y);
}

std::optional<QString> TrainingSettingsSchema::modelingValueError(const QString &model, const QString &key,
                                                                  const QString &value) const
{
    const GsplatOptions *table = modelingOptions(model);
    const GsplatOption *option = table ? table->getOptionByKey(key) : nullptr;
    const QString trimmed = value.trimmed();
    // An unknown key or model yields no error here; `sanitizeModeling` is where such keys are
    // reported.
    if (option == nullptr || isValidModelingValue(*option, trimmed))
        return std::nullopt;
    // The tests below only choose the wording, since the value is already known to be invalid.
    // Unsafe text goes first because naming the expected number format would not explain that
    // refusal.
    if (isUnsafeValue(*option, trimmed))
        return Translations::text(u"training_value_plain_text"_s);
    if (option->isArray())
        return Translations::text(u"training_value_numbers_commas"_s);
    if (option->isFixedArray() && option->defaultValue && option->defaultValue->is_array())
        return Translations::text(u"training_value_n_numbers_commas"_s,
                                  {{u"count"_s, static_cast<int>(option->defaultValue->size())}});
    if (option->isInt())
        return Translations::text(u"training_value_whole_number"_s);
    if (option->isFloat())
        return Translations::text(u"training_value_number"_s);
    return Translations::text(u"training_value_any"_s);
}

std::optional<QString> TrainingSettingsSchema::alignValueError(const QString &command, const QString &key,
                                                               const QString &value)
{
    if (command == u"feature_extractor"_s && key == u"SiftExtraction.max_num_features"_s) {
        const auto count = readWholeNumber(value);
        if (!count || *count < 1)
            return Translations::text(u"training_value_whole_number_above_zero"_s);
        return std::nullopt;
    }
    if (TrainingSettings::projectPathKeys().contains(key))
        return std::nullopt;
    const ColmapCommandOption *option = alignOption(command, key);
    if (option == nullptr || isValidAlignValue(*option, value))
        return std::nullopt;
    if (readNumber(option->defaultValue))
        return Translations::text(u"training_value_number"_s);
    return Translations::text(u"training_value_any"_s);
}

// Names the modeling key that holds the step count. The kelvra model has none, which matches its
// storable list leaving out --max-steps; other codes, even unknown ones, get the key.
std::optional<QString> TrainingSettingsSchema::stepsKey(const QString &model)
{
    if (model == u"kelvra"_s)
        return std::nullopt;
    return u"--max-steps"_s;
}

} // namespace zorv
