#pragma once

#include <QString>

#include <optional>

namespace zorv {

// Numeric comparison of dotted versions ("1.2.0.3"). Each text is trimmed and split at "."; every
// part must be a whole decimal number (no sign, no suffix such as "+52" or "-beta", not empty),
// else the text is no version and the comparison gives nullopt. Parts are compared pairwise up to
// the longer list, a missing part counting as 0: -1 when `a` is lower, 1 when higher, 0 when equal.
[[nodiscard]] std::optional<int> compareDottedVersions(const QString &a, const QString &b);

// True only when `version` is present and compares at least equal to `minimum`.
[[nodiscard]] bool isVersionAtLeast(const std::optional<QString> &version, const QString &minimum);

} // namespace zorv
