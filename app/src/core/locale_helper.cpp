/*
 * Splits a stored language code into language and country, and gives the QLocale for the language
 * that Translations holds at the time of the call.
 */
#include "core/locale_helper.h"

#include "core/translations.h"

#include <QStringList>

namespace zorv {

AppLocale getLocaleFromCode(const QString &code)
{
    // The hyphen is tried first and the first separator found decides: "a-b_c" gives (a, b_c).
    for (const QChar separator : {QLatin1Char('-'), QLatin1Char('_')}) {
        if (!code.contains(separator))
            continue;
        const QStringList parts = code.split(separator);
        if (parts.size() >= 2)
            return {parts.at(0), parts.at(1)};
        return {code, {}};
    }
    if (code.isEmpty())
        return {QStringLiteral("en"), QStringLiteral("US")};
    return {code, {}};
}

QLocale studioLocale()
{
    // "ko-KR": QLocale reads the hyphen as well as the underscore.
    return QLocale(Translations::instance().locale());
}

} // namespace zorv
