/*
 * Reads, writes and converts JSON. parseJson() first counts brackets, then feeds the bytes to a
 * SAX builder that fills the result in place; canonicalJson() writes text by way of sortedKeys().
 * toVariant() and fromVariant() cross to Qt's types, and the small readers at the end take one
 * field or number and answer an unexpected kind with a fallback or nullopt. sortedKeys() and
 * toVariant() recurse once per level, which parseJson()'s depth limit keeps bounded for parsed
 * input.
 */
#include "core/json.h"

#include <QFile>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

namespace zorv {

namespace {


// Builds the parsed value the way Json's own parser does (a repeated key keeps its first place
// and takes the last value), but finds repeated keys through an index per object, so an object
// of n keys parses in time linear in n rather than in its square.
class IndexedJsonBuilder
{
public:
    explicit IndexedJsonBuilder(Json &root)
        : _root(root)
    {
    }

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t &) { return place(Json(value)); }
    bool string(Json::string_t &value) { return place(Json(std::move(value))); }
    bool binary(Json::binary_t &value) { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t)
    {
        Json *object = nullptr;
        if (!place(Json::object(), &object))
            return false;
        // Pushed only after place(), since the object must already sit in its parent for its
        // address to hold. The slot stays null until key() sets it; the parser reports a key
        // before each value of an object.
        _open.push_back({object, {}, nullptr});
        return true;
    }

    bool key(Json::string_t &key)
    {
        Open &open = _open.back();
        auto &members = jsonMembers(*open.value);
        // Indexed by the key's hash alone, so no key is copied; two keys of one hash (next to
        // never) fall back to a search of the members.
        const auto [found, added] = open.positions.try_emplace(std::hash<std::string>{}(key), members.size());
        std::size_t position = found->second;
        // A known hash may belong to another key. Then the members are searched: a match gives its
        // place, a miss gives members.size(), which the next step treats as new. For
        // {"a":1,"b":2,"a":3} the second "a" finds place 0 and its value is overwritten, giving
        // {"a":3,"b":2}.
        if (!added && members[position].first != key) {
            const auto same = std::find_if(members.begin(), members.end(),
                                           [&key](const auto &member) { return member.first == key; });
            position = same == members.end() ? members.size() : std::size_t(same - members.begin());
        }
        if (position == members.size())
            members.emplace_back(std::move(key), Json());
        // Taken after the append, which may move the members; it holds until the value that
        // follows is placed.
        open.slot = &members[position].second;
        return true;
    }

    bool end_object()
    {
        _open.pop_back();
        return true;
    }

    bool start_array(std::size_t)
    {
        Json *array = nullptr;
        if (!place(Json::array(), &array))
            return false;
        _open.push_back({array, {}, nullptr});
        return true;
    }

    bool end_array()
    {
        _open.pop_back();
        return true;
    }

    // Returning false ends the parse without an exception, and parseJson() turns that into
    // nullopt.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    // An open object or array. Its address holds while it is open: only the innermost open
    // value grows.
    struct Open {
        Json *value;
        std::unordered_map<std::size_t, std::size_t> positions;  // objects: key's hash -> first place
        Json *slot;                                              // objects: where the next value goes
    };

    // Puts a value where the parse stands: the root when nothing is open, the end of an open
    // array, or the slot of the last key. `placed` receives its final address, which
    // start_object() and start_array() need.
    bool place(Json &&value, Json **placed = nullptr)
    {
        Json *target = nullptr;
        if (_open.empty()) {
            _root = std::move(value);
            target = &_root;
        } else if (Open &open = _open.back(); open.value->is_array()) {
            auto &items = open.value->get_ref<Json::array_t &>();
            items.push_back(std::move(value));
            target = &items.back();
        } else {
            *open.slot = std::move(value);
            target = open.slot;
        }
        if (placed)
            *placed = target;
        return true;
    }

    Json &_root;
    std::vector<Open> _open;
};

// Brackets inside strings do not count; escapes are skipped so "\"" does not end a string.
bool nestingWithin(const QByteArray &bytes, int limit)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

std::optional<Json> parseJson(const QByteArray &bytes)
{
    if (!nestingWithin(bytes, maxJsonDepth))
        return std::nullopt;
    Json value;
    IndexedJsonBuilder builder(value);
    // A syntax error may leave `value` half built, so it is dropped. Text after the first complete
    // value is an error too.
    if (!Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &builder))
        return std::nullopt;
    return value;
}

std::optional<Json> readJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseJson(file.readAll());
}

QByteArray dumpJson(const Json &value, int indent)
{
    const std::string text = value.dump(indent, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

Json sortedKeys(const Json &value)
{
    if (value.is_object()) {
        // Pointers avoid copying children before they are sorted. std::map orders the keys by
        // byte, so "B" comes before "a".
        std::map<std::string, const Json *> ordered;
        for (auto it = value.begin(); it != value.end(); ++it)
            ordered.emplace(it.key(), &it.value());
        Json out = Json::object();
        auto &members = jsonMembers(out);
        members.reserve(ordered.size());
        for (const auto &[key, child] : ordered)
            members.emplace_back(key, sortedKeys(*child));  // keys of a map: each one new
        return out;
    }
    if (value.is_array()) {
        // Elements keep their order, since it is part of an array's meaning; only objects inside
        // them are sorted.
        Json out = Json::array();
        for (const auto &child : value)
            out.push_back(sortedKeys(child));
        return out;
    }
    return value;
}

// An indent of -1 gives one line: {"b":1,"a":[2]} becomes {"a":[2],"b":1}. Integers and reals stay
// apart, so 1 and 1.0 give different text.
std::string canonicalJson(const Json &value)
{
    return sortedKeys(value).dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// Recurses over arrays and objects. QVariantMap sorts its keys, so an object's key order is lost;
// null and binary values become an invalid QVariant.
QVariant toVariant(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue<qlonglong>(value.get<qint64>());
    // The parser stores non-negative integers as unsigned, so a parsed 5 arrives as qulonglong and
    // -5 as qlonglong.
    case Json::value_t::number_unsigned:
        return QVariant::fromValue<qulonglong>(value.get<quint64>());
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return toQt(value.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.size()));
        for (const auto &child : value)
            list.append(toVariant(child));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(toQt(it.key()), toVariant(it.value()));
        return map;
    }
    case Json::value_t::binary:
        return {};
    }
    return {};
}

Json fromVariant(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return toStd(value.toString());
    case QMetaType::QByteArray:
        return value.toByteArray().toStdString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json out = Json::array();
        for (const QVariant &child : value.toList())
            out.push_back(fromVariant(child));
        return out;
    }
    case QMetaType::QVariantMap: {
        Json out = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out[toStd(it.key())] = fromVariant(it.value());
        return out;
    }
    default:
        break;
    }
    // Other map-like and list-like types, QVariantHash for example, are converted once and sent
    // round again; the second call meets a type the switch handles, so the detour ends there. What
    // remains is stored as text, empty when the type has no string form.
    if (value.canConvert<QVariantMap>())
        return fromVariant(QVariant(value.toMap()));
    if (value.canConvert<QVariantList>())
        return fromVariant(QVariant(value.toList()));
    return toStd(value.toString());
}

std::optional<int> jsonToInt(const Json &value)
{
    // Must come before the signed test, because is_number_integer() is also true for unsigned
    // values and reading a huge one as qint64 would wrap it.
    if (value.is_number_unsigned()) {
        const auto n = value.get<quint64>();
        if (n > static_cast<quint64>(std::numeric_limits<int>::max()))
            return std::nullopt;
        return static_cast<int>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<qint64>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(n);
    }
    return std::nullopt;
}

std::optional<qint64> jsonTruncatedInt(const Json &value)
{
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    // Unsigned first here as well: 2^63 read as qint64 would turn negative instead of stopping at
    // the highest value.
    if (value.is_number_unsigned()) {
        const auto n = value.get<quint64>();
        return n > static_cast<quint64>(highest) ? highest : static_cast<qint64>(n);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (!value.is_number_float())
        return std::nullopt;
    // 2.9 gives 2 and -2.9 gives -2; NaN and infinities stay what they are through trunc() and are
    // refused next.
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d))
        return std::nullopt;
    // 2^63 is exact as a double; the largest qint64 is not.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (d >= twoTo63)
        return highest;
    // Strictly below, because -2^63 is both an exact double and the lowest qint64.
    if (d < -twoTo63)
        return lowest;
    return static_cast<qint64>(d);
}

QString jsonString(const Json &object, const char *key, const QString &fallback)
{
    return jsonOptString(object, key).value_or(fallback);
}

// An empty string counts as present, which jsonString() with its default fallback cannot tell from
// a missing key.
std::optional<QString> jsonOptString(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return toQt(it->get<std::string>());
}

qint64 jsonInt(const Json &object, const char *key, qint64 fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    // Reals are not converted: both 2.5 and 3.0 give the fallback.
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->get<qint64>();
    return fallback;
}

double jsonNumber(const Json &object, const char *key, double fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    // Takes integers as well as reals, so 3 reads as 3.0.
    if (it == object.end() || !it->is_number())
        return fallback;
    return it->get<double>();
}

bool jsonBool(const Json &object, const char *key, bool fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    // Only true and false count; 0, 1 and "true" give the fallback.
    if (it == object.end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}

} // namespace zorv
