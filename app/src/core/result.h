#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace zorv {

// The outcome of one operation that can fail: a value, or the reason it failed. A failure holds
// no value, so code that reads a value has checked for one. Long jobs that a screen shows end in a
// JobOutcome instead; this is the small answer of a statement, a file operation or a lookup.
template <typename T>
struct Result {
    std::optional<T> value;  // present on success
    QString error;           // empty on success

    [[nodiscard]] static Result success(T value) { return {std::move(value), {}}; }
    // `error` must not be empty: an empty reason would read as success.
    [[nodiscard]] static Result failure(QString error) { return {std::nullopt, std::move(error)}; }

    [[nodiscard]] bool ok() const { return error.isEmpty(); }
    // The value, or `fallback` after a failure.
    [[nodiscard]] T valueOr(T fallback) const { return value ? *value : std::move(fallback); }
};

} // namespace zorv
