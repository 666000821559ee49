/*
 * Turns the JSON definitions of the settings into typed values and back into variant maps.
 * SettingsLoader::loadDefinitions reads the file and passes each top-level value to
 * SettingCategory::fromJson, which passes each entry of its list to SettingItem::fromJson. The
 * small readers at the top check one field's type each and report trouble through fail(), so a
 * single bad field ends the whole load with an exception. Nothing is shared between calls.
 */
#include "settings/settings_definitions.h"

#include <QFile>

namespace zorv {

namespace {

// Being noreturn, it lets callers use the iterator right after a failed check without an else
// branch.
[[noreturn]] void fail(const QString &why)
{
    throw SettingsDefinitionError(why.toStdString());
}

// An absent key, null or a value of another type throws, but an empty text passes.
QString requiredText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        fail(QStringLiteral("setting definition: \"%1\" must be text").arg(QLatin1String(key)));
    return toQt(it->get<std::string>());
}

// Absent and null both give an empty string; a value of the wrong type still throws instead of
// being taken as absent.
QString optionalText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (!it->is_string())
        fail(QStringLiteral("setting definition: \"%1\" must be text").arg(QLatin1String(key)));
    return toQt(it->get<std::string>());
}

// None and an empty list stay distinct: toVariantMap leaves the key out for none but writes an
// empty list for []. One entry that is not text rejects the whole list.
std::optional<QStringList> optionalTextList(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_array())
        fail(QStringLiteral("setting definition: \"%1\" must be a list").arg(QLatin1String(key)));
    QStringList list;
    for (const Json &entry : *it) {
        if (!entry.is_string())
            fail(QStringLiteral("setting definition: \"%1\" must hold texts").arg(QLatin1String(key)));
        list << toQt(entry.get<std::string>());
    }
    return list;
}

// Accepts whole and fractional numbers alike, so 5 is read as 5.0.
std::optional<double> optionalNumber(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        fail(QStringLiteral("setting definition: \"%1\" must be a number").arg(QLatin1String(key)));
    return it->get<double>();
}

} // namespace

SettingItem SettingItem::fromJson(const Json &json)
{
    if (!json.is_object())
        fail(QStringLiteral("setting definition: an item must be an object"));
    SettingItem item;
    item.key = requiredText(json, "key");
    item.type = requiredText(json, "type");
    item.title = requiredText(json, "title");
    item.desc = optionalText(json, "desc");
    // Taken as it is, whatever its JSON type; it is not compared with the item's "type".
    if (const auto it = json.find("default"); it != json.end())
        item.defaultValue = *it;
    if (const auto it = json.find("values"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            fail(QStringLiteral("setting definition: \"values\" must be a list"));
        item.values = *it;
    }
    item.valuesDesc = optionalTextList(json, "valuesDesc");
    item.valuesDescKey = optionalTextList(json, "valuesDescKey");
    item.min = optionalNumber(json, "min");
    item.max = optionalNumber(json, "max");
    if (const auto it = json.find("divisions"); it != json.end() && !it->is_null()) {
        // Only integer literals pass: 10 is accepted, while 10.0 is a floating-point value in JSON
        // terms and throws.
        if (!it->is_number_integer())
            fail(QStringLiteral("setting definition: \"divisions\" must be a whole number"));
        item.divisions = it->get<int>();
    }
    if (const auto it = json.find("hide"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean())
            fail(QStringLiteral("setting definition: \"hide\" must be true or false"));
        item.hide = it->get<bool>();
    }
    return item;
}

// The first six keys are present in every map, with "default" holding the converted JSON value.
// The optional ones are added only when set, so a reader can tell a missing "min" from a "min" of
// 0.
QVariantMap SettingItem::toVariantMap() const
{
    QVariantMap map{{QStringLiteral("key"), key},
                    {QStringLiteral("type"), type},
                    {QStringLiteral("title"), title},
                    {QStringLiteral("desc"), desc},
                    {QStringLiteral("default"), toVariant(defaultValue)},
                    {QStringLiteral("hide"), hide}};
    if (values)
        map.insert(QStringLiteral("values"), toVariant(*values));
    if (valuesDesc)
        map.insert(QStringLiteral("valuesDesc"), *valuesDesc);
    if (valuesDescKey)
        map.insert(QStringLiteral("valuesDescKey"), *valuesDescKey);
    if (min)
        map.insert(QStringLiteral("min"), *min);
    if (max)
        map.insert(QStringLiteral("max"), *max);
    if (divisions)
        map.insert(QStringLiteral("divisions"), *divisions);
    return map;
}

SettingCategory SettingCategory::fromJson(const Json &json)
{
    if (!json.is_object())
        fail(QStringLiteral("setting definition: a category must be an object"));
    SettingCategory category;
    category.title = requiredText(json, "title");
    const auto items = json.find("items");
    // The list must be there, but it may be empty; the category then has no items.
    if (items == json.end() || !items->is_array())
        fail(QStringLiteral("setting definition: \"items\" must be a list"));
    for (const Json &item : *items)
        category.items << SettingItem::fromJson(item);
    return category;
}

QVariantMap SettingCategory::toVariantMap() const
{
    QVariantList list;
    for (const SettingItem &item : items)
        list << item.toVariantMap();
    return {{QStringLiteral("title"), title}, {QStringLiteral("items"), list}};
}

SettingCategories SettingsLoader::loadDefinitions(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    const std::optional<Json> json = parseJson(file.readAll());
    // Text that does not parse and a valid document of another kind, such as a list, end in the
    // same error. An empty object passes and gives no categories.
    if (!json || !json->is_object())
        fail(QStringLiteral("%1 is not a JSON object").arg(path));
    SettingCategories categories;
    // The result is built in a local, so when a later category throws, the caller gets the
    // exception and no partial list.
    for (const auto &[id, value] : json->items())
        categories.emplace_back(toQt(id), SettingCategory::fromJson(value));
    return categories;
}

} // namespace zorv
