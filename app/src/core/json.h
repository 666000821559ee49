#pragma once

// The program's one JSON layer. nlohmann::ordered_json keeps key order, keeps integers apart from
// reals and writes 300.0 as "300.0", which several stored formats rely on. QVariant appears only at
// the QML boundary.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorv {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString toQt(const std::string &s) { return QString::fromStdString(s); }

// Parses UTF-8 JSON; nullopt on any syntax error.
[[nodiscard]] std::optional<Json> parseJson(const QByteArray &bytes);
[[nodiscard]] std::optional<Json> readJsonFile(const QString &path);

// Pretty text with `indent` spaces (compact when negative). Non-ASCII stays UTF-8; invalid UTF-8
// in strings is replaced rather than throwing.
[[nodiscard]] QByteArray dumpJson(const Json &value, int indent = 2);

// Keys sorted recursively, no whitespace, numbers in their shortest round-trip form. Every
// fingerprint and settings comparison goes through this, so equal settings compare equal
// whatever order their keys were written in.
[[nodiscard]] std::string canonicalJson(const Json &value);
[[nodiscard]] Json sortedKeys(const Json &value);

[[nodiscard]] QVariant toVariant(const Json &value);
[[nodiscard]] Json fromVariant(const QVariant &value);

// Tolerant readers for records: the fallback when the key is absent or of another kind.
[[nodiscard]] QString jsonString(const Json &object, const char *key, const QString &fallback = {});
[[nodiscard]] std::optional<QString> jsonOptString(const Json &object, const char *key);
[[nodiscard]] qint64 jsonInt(const Json &object, const char *key, qint64 fallback = 0);
[[nodiscard]] double jsonNumber(const Json &object, const char *key, double fallback = 0.0);
[[nodiscard]] bool jsonBool(const Json &object, const char *key, bool fallback = false);

// Json finds an object's keys one by one, so looking up every key of a map that runs to thousands
// (frames, masks, results) takes time in the square of its size. These two keep such work linear.

// Finds the members of `object` (anything else has none) in constant time. Points into `object`,
// which must outlive the index and keep its members.
class JsonKeyIndex
{
public:
    explicit JsonKeyIndex(const Json &object);
    // The member's value; null when there is none.
    [[nodiscard]] const Json *find(const std::string &key) const;
    [[nodiscard]] bool contains(const std::string &key) const { return find(key) != nullptr; }

private:
    std::unordered_map<std::string_view, const Json *> _members;
};

// Sets members of `object` (made an object when null) in constant time each. A key set again
// keeps its first place and takes the last value, as `object[key] = value` does. The object must
// change through this writer alone while it is in use.
class JsonObjectWriter
{
public:
    explicit JsonObjectWriter(Json &object);
    void set(std::string key, Json value);

private:
    Json &_object;
    std::unordered_map<std::string, std::size_t> _positions;
};

} // namespace zorv
