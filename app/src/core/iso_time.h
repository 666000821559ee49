#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace zorv {

// "2026-09-11T00:00:00.000Z": the moment in UTC with milliseconds.
[[nodiscard]] QString isoUtcText(const QDateTime &moment);

// Reads an ISO-8601 date-time ("Z", an offset, or none for local time; fractional seconds of any
// length). nullopt when the text is not one.
[[nodiscard]] std::optional<QDateTime> parseIsoTime(const QString &text);

} // namespace zorv
