/*
 * Converts between QDateTime and ISO-8601 text. Reading first rewrites the accepted spellings into
 * one form, with seconds, three fraction digits and a colon in the offset, and only then lets Qt
 * parse it.
 */
#include "core/iso_time.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace zorv {

using namespace Qt::StringLiterals;

QString isoUtcText(const QDateTime &moment)
{
    return moment.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s) + u'Z';
}

std::optional<QDateTime> parseIsoTime(const QString &text)
{
    // Qt reads at most milliseconds; longer fractions (microseconds) are cut to three digits first.
    static const QRegularExpression pattern(
        u"^(\\d{4}-\\d{2}-\\d{2})[T ](\\d{2}:\\d{2}(?::\\d{2})?)(?:[.,](\\d+))?(Z|[+-]\\d{2}(?::?\\d{2})?)?$"_s);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QString normalized = match.captured(1) + u'T' + match.captured(2);
    if (match.captured(2).size() == 5)
        normalized += u":00"_s;
    const QString fraction = match.captured(3);
    // Padding before cutting gives exactly three digits: "5" becomes "500", "123456" becomes "123"
    // and a missing fraction becomes "000".
    normalized += u'.' + (fraction + u"000"_s).left(3);
    QString zone = match.captured(4);
    if (zone.size() == 5)  // +hhmm
        zone.insert(3, u':');
    else if (zone.size() == 3)  // +hh
        zone += u":00"_s;
    normalized += zone;
    const QDateTime moment = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    // The pattern checks digits, not ranges, so a month of 13 gets this far and is refused here.
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

} // namespace zorv
