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

} // namespace zorv
