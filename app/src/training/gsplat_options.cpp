/*
 * Converts an option table between JSON and typed structs, refusing the whole table at the first
 * fault. The small helpers at the top check presence and type and throw JsonShapeError, and the
 * fromJson methods build on them from the single option up to the full table. fromJsonString is
 * the entry that turns such an exception into an empty result with a message. The toJson methods
 * write the same keys back, leaving out optional parts that were absent.
 */
#include "training/gsplat_options.h"

namespace zorv {

namespace {

// Looks the key up and checks its JSON type before handing it out. The result is a reference into
// `object`, so it is valid just as long as that object lives and stays unchanged.
const Json &required(const Json &object, const char *key, Json::value_t type)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw JsonShapeError(std::string("missing \"") + key + "\"");
    // Asking for a float accepts any number, because 3 and 3.0 are stored as different JSON types.
    // Other requests need the exact type.
    const bool ok = type == Json::value_t::number_float ? it->is_number() : it->type() == type;
    if (!ok)
        throw JsonShapeError(std::string("\"") + key + "\" has the wrong type");
    return *it;
}

QString requiredString(const Json &object, const char *key)
{
    return toQt(required(object, key, Json::value_t::string).get<std::string>());
}

bool requiredBool(const Json &object, const char *key)
{
    return required(object, key, Json::value_t::boolean).get<bool>();
}

// Called before the key lookups, so that a wrong top-level value is reported as such and not as a
// missing key.
void requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        throw JsonShapeError(std::string(what) + " must be an object");
}

} // namespace

GsplatOption GsplatOption::fromJson(const Json &object)
{
    requireObject(object, "an option");
    GsplatOption option;
    option.key = requiredString(object, "key");
    // A null default is treated like a missing one, so "no default" has a single form in memory.
    if (const auto it = object.find("defaultValue"); it != object.end() && !it->is_null())
        option.defaultValue = *it;
    option.desc = requiredString(object, "desc");
    option.visible = requiredBool(object, "visible");
    option.type = requiredString(object, "type");
    option.category = requiredString(object, "category");
    option.required = requiredBool(object, "required");
    option.advanced = requiredBool(object, "advanced");
    option.tooltip = requiredString(object, "tooltip");
    // Unlike the default, an explicit null here is refused. An empty array is stored as an empty
    // list, which keeps it apart from an absent key.
    if (const auto it = object.find("choices"); it != object.end()) {
        if (!it->is_array())
            throw JsonShapeError("\"choices\" must be an array");
        QStringList choices;
        for (const Json &c : *it) {
            if (!c.is_string())
                throw JsonShapeError("\"choices\" must hold strings");
            choices.append(toQt(c.get<std::string>()));
        }
        option.choices = choices;
    }
    if (const auto it = object.find("range"); it != object.end()) {
        if (!it->is_object())
            throw JsonShapeError("\"range\" must be an object");
        option.range = *it;
    }
    return option;
}

Json GsplatOption::toJson() const
{
    Json out = Json::object();
    out["key"] = toStd(key);
    // An absent default comes out as null, which fromJson reads as absent again. A source that
    // left the key out therefore gains it on writing.
    out["defaultValue"] = defaultValue.value_or(Json(nullptr));
    out["desc"] = toStd(desc);
    out["visible"] = visible;
    out["type"] = toStd(type);
    out["category"] = toStd(category);
    out["required"] = required;
    out["advanced"] = advanced;
    out["tooltip"] = toStd(tooltip);
    // Tests presence, not content: an empty list is written as [], since dropping it would turn
    // "no value allowed" into "no restriction".
    if (choices) {
        Json list = Json::array();
        for (const QString &c : *choices)
            list.push_back(toStd(c));
        out["choices"] = std::move(list);
    }
    if (range)
        out["range"] = *range;
    return out;
}

GsplatPreset GsplatPreset::fromJson(const Json &object)
{
    requireObject(object, "a preset");
    GsplatPreset preset;
    preset.name = requiredString(object, "name");
    preset.desc = requiredString(object, "desc");
    preset.showAdvanced = requiredBool(object, "showAdvanced");
    // The overrides are copied as raw JSON; their keys and values are not compared with the option
    // list here.
    preset.overrides = required(object, "overrides", Json::value_t::object);
    return preset;
}

Json GsplatPreset::toJson() const
{
    Json out = Json::object();
    out["name"] = toStd(name);
    out["desc"] = toStd(desc);
    out["showAdvanced"] = showAdvanced;
    out["overrides"] = overrides;
    return out;
}

std::optional<GsplatOptions> GsplatOptions::fromJsonString(const QByteArray &text, QString *error)
{
    // Gives each failure path the same ending: store the reason if the caller asked for one, then
    // return an empty result.
    const auto fail = [error](const QString &why) -> std::optional<GsplatOptions> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<Json> json = parseJson(text);
    if (!json)
        return fail(QStringLiteral("the option table is not valid JSON"));
    // The shape exceptions stop here, so callers of this function test the optional. Exceptions of
    // other types pass through.
    try {
        return fromJson(*json);
    } catch (const JsonShapeError &e) {
        return fail(QString::fromStdString(e.what()));
    }
}

GsplatOptions GsplatOptions::fromJson(const Json &object)
{
    requireObject(object, "the option table");
    GsplatOptions table;
    // An exception from any element leaves the function before `table` is returned, so one bad
    // option discards those already read. Options keep the order of the array, which decides which
    // of two equal keys getOptionByKey finds.
    for (const Json &element : required(object, "options", Json::value_t::array))
        table._options.append(GsplatOption::fromJson(element));
    const Json &categories = required(object, "categories", Json::value_t::object);
    for (auto it = categories.begin(); it != categories.end(); ++it) {
        if (!it->is_string())
            throw JsonShapeError("\"categories\" must hold strings");
        table._categories.append({toQt(it.key()), toQt(it->get<std::string>())});
    }
    const Json &presets = required(object, "presets", Json::value_t::object);
    // The JSON key is kept beside the preset because it is separate from the preset's own "name".
    for (auto it = presets.begin(); it != presets.end(); ++it)
        table._presets.append({toQt(it.key()), GsplatPreset::fromJson(*it)});
    return table;
}

Json GsplatOptions::toJson() const
{
    Json out = Json::object();
    Json options = Json::array();
    for (const GsplatOption &option : _options)
        options.push_back(option.toJson());
    out["options"] = std::move(options);
    Json categories = Json::object();
    for (const auto &[key, name] : _categories)
        categories[toStd(key)] = toStd(name);
    out["categories"] = std::move(categories);
    Json presets = Json::object();
    for (const auto &[key, preset] : _presets)
        presets[toStd(key)] = preset.toJson();
    out["presets"] = std::move(presets);
    return out;
}

// Scans the list from the front. The pointer refers to an element of this table's list, so it must
// not be kept beyond the table's lifetime.
const GsplatOption *GsplatOptions::getOptionByKey(const QString &key) const
{
    for (const GsplatOption &option : _options) {
        if (option.key == key)
            return &option;
    }
    return nullptr;
}

} // namespace zorv
