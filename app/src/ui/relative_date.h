#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace zorv {

// The project library's date label: `todayText` for a date on now's calendar day, `yesterdayText`
// for the day before, otherwise the date with the year, the abbreviated month and the day in the
// locale's order ("Jan 5, 2024" in English). `locale` is a language and a country code joined by
// an underscore ("en_US"). Days are counted by local calendar date, so a change of daylight-saving
// time (a 23- or 25-hour day) never shifts the label.
[[nodiscard]] QString formatRelativeDate(const QDateTime &date, const QDateTime &now, const QString &locale,
                                         const QString &todayText, const QString &yesterdayText);

// The year-abbreviated-month-day form alone.
[[nodiscard]] QString formatYearMonthDay(const QDate &date, const QString &locale);

// `formatRelativeDate` for QML.
class RelativeDate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit RelativeDate(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    [[nodiscard]] Q_INVOKABLE static QString format(const QDateTime &date, const QDateTime &now, const QString &locale,
                                                    const QString &todayText, const QString &yesterdayText)
    {
        return formatRelativeDate(date, now, locale, todayText, yesterdayText);
    }
};

} // namespace zorv
