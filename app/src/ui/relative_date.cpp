#include "ui/relative_date.h"

#include <QLocale>
#include <QRegularExpression>

namespace zorv {

namespace {

// The locale's year, abbreviated month and day pattern. The studio's own languages have their
// usual forms; any other locale takes its short date order with the month abbreviated and the
// year in full.
QString yearMonthDayPattern(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::Korean:
        return QStringLiteral("yyyy\uB144 MMM d\uC77C");  // 2024년 1월 5일
    case QLocale::Japanese:
        return QStringLiteral("yyyy\u5E74M\u6708d\u65E5");  // 2024年1月5日
    case QLocale::English:
        if (locale.territory() == QLocale::UnitedStates || locale.territory() == QLocale::AnyTerritory)
            return QStringLiteral("MMM d, yyyy");
        return QStringLiteral("d MMM yyyy");
    default:
        break;
    }
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    pattern.replace(QRegularExpression(QStringLiteral("d+")), QStringLiteral("d"));
    pattern.replace(QRegularExpression(QStringLiteral("M+")), QStringLiteral("MMM"));
    pattern.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    return pattern;
}

} // namespace

QString formatYearMonthDay(const QDate &date, const QString &locale)
{
    const QLocale qlocale(locale);
    return qlocale.toString(date, yearMonthDayPattern(qlocale));
}

QString formatRelativeDate(const QDateTime &date, const QDateTime &now, const QString &locale,
                           const QString &todayText, const QString &yesterdayText)
{
    const QDate day = date.toLocalTime().date();
    const qint64 days = day.daysTo(now.toLocalTime().date());
    if (days == 0)
        return todayText;
    if (days == 1)
        return yesterdayText;
    return formatYearMonthDay(day, locale);
}

} // namespace zorv
