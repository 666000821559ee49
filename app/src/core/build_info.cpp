/*
 * Finds the build date from two sources in turn and formats it. A date compiled in wins if it
 * parses; otherwise the file times of the program and its library decide. The parsing and the file
 * check work on their arguments alone, and buildDate joins them and keeps the result.
 */
#include "core/build_info.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#ifndef ZORV_BUILD_DATE
#define ZORV_BUILD_DATE ""
#endif

namespace zorv {

QString BuildInfo::definedConstant()
{
    return QStringLiteral(ZORV_BUILD_DATE);
}

std::optional<QDate> BuildInfo::parseDefinedDate(const QString &constant)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    // Surrounding blanks are dropped, but the digit counts are strict: "2001-02-03" matches and
    // "2001-2-3" does not.
    const auto match = pattern.match(constant.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    // QDate rejects impossible dates instead of rolling them over (the 30th of February).
    const QDate date(year, month, day);
    if (!date.isValid() || date.year() != year || date.month() != month || date.day() != day)
        return std::nullopt;
    return date;
}

std::optional<QDate> BuildInfo::latestModifiedDate(const QStringList &candidates)
{
    std::optional<QDateTime> latest;
    for (const QString &path : candidates) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const QDateTime modified = info.lastModified();
        // A file that exists but has no valid time ends the search without a date, even when
        // another candidate had one.
        if (!modified.isValid())
            return std::nullopt;
        if (!latest || modified > *latest)
            latest = modified;
    }
    if (!latest)
        return std::nullopt;
    // Times are compared as instants; only the newest becomes a calendar day, in the local time
    // zone.
    return latest->toLocalTime().date();
}

QStringList BuildInfo::timestampCandidates()
{
    const QString program = QCoreApplication::applicationFilePath();
    const QDir folder(QCoreApplication::applicationDirPath());
#ifdef Q_OS_WIN
    const QString library = folder.filePath(QStringLiteral("data/app.dll"));
#else
    const QString library = folder.filePath(QStringLiteral("data/libapp.so"));
#endif
    return {program, library};
}

std::optional<QDate> BuildInfo::buildDate()
{
    // The lambda runs once, even with several threads calling. An empty result is kept as well, so
    // later changes to the files are not noticed.
    static const std::optional<QDate> resolved = [] {
        if (auto defined = parseDefinedDate(definedConstant()))
            return defined;
        return latestModifiedDate(timestampCandidates());
    }();
    return resolved;
}

std::optional<QString> BuildInfo::buildDateLabel()
{
    const auto date = buildDate();
    if (!date)
        return std::nullopt;
    return date->toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace zorv
