#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// When this build was made: the date fixed at build time (ZORV_BUILD_DATE, "yyyy-MM-dd"), or else
// the newest modification date of the program and its application library. Resolved once.
class BuildInfo
{
public:
    [[nodiscard]] static std::optional<QDate> buildDate();
    // "yyyy-MM-dd", or none without a date.
    [[nodiscard]] static std::optional<QString> buildDateLabel();

    // The rules, open for tests.
    [[nodiscard]] static std::optional<QDate> parseDefinedDate(const QString &constant);
    // The latest modification date among the files that exist; none when none exists.
    [[nodiscard]] static std::optional<QDate> latestModifiedDate(const QStringList &candidates);
    // The running program and "data/<library>" beside it.
    [[nodiscard]] static QStringList timestampCandidates();
    [[nodiscard]] static QString definedConstant();
};

} // namespace zorv
