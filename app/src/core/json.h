#pragma once

// The program's one JSON layer. nlohmann::ordered_json keeps key order, keeps integers apart from
// reals and writes 300.0 as "300.0", which several stored formats rely on. QVariant appears only at
// the QML boundary.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>

namespace zorv {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString toQt(const std::string &s) { return QString::fromStdString(s); }

// The members of an object as the vector they are kept in: appending or searching there skips
// the linear search that Json's own insertion makes. The value must be an object.
inline Json::object_t::Container &jsonMembers(Json &object) { return object.get_ref<Json::object_t &>(); }

// Deepest nesting of arrays and objects parseJson accepts. Copying, writing and converting a
// value recurse once per level, so a deeper document (a few hundred KB of brackets) would
// overflow the stack long after parsing succeeded; no file or reply of ours comes near this.
constexpr int maxJsonDepth = 256;

// Parses UTF-8 JSON; nullopt on any syntax error and on nesting deeper than maxJsonDepth, so
// every reader treats such input as damaged.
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

// The value when it is a whole number that fits `int`; nullopt for any other value, so an
// out-of-range number (4294967496) never wraps round to a plausible one (200).
[[nodiscard]] std::optional<int> jsonToInt(const Json &value);

// A number cut toward zero and held within qint64's range (beyond it, the nearest end); nullopt
// for NaN, infinities and anything that is not a number. Converting such a double with a plain
// cast is undefined behaviour.
[[nodiscard]] std::optional<qint64> jsonTruncatedInt(const Json &value);

// Tolerant readers for records: the fallback when the key is absent or of another kind.
[[nodiscard]] QString jsonString(const Json &object, const char *key, const QString &fallback = {});
[[nodiscard]] std::optional<QString> jsonOptString(const Json &object, const char *key);
[[nodiscard]] qint64 jsonInt(const Json &object, const char *key, qint64 fallback = 0);
[[nodiscard]] double jsonNumber(const Json &object, const char *key, double fallback = 0.0);
[[nodiscard]] bool jsonBool(const Json &object, const char *key, bool fallback = false);

} // namespace zorv
