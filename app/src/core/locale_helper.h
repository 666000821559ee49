#pragma once

#include <QLocale>
#include <QString>

namespace zorv {

struct AppLocale {
    QString language;
    QString country;  // empty for a language-only locale

    [[nodiscard]] QString name() const { return country.isEmpty() ? language : language + QLatin1Char('-') + country; }
    bool operator==(const AppLocale &) const = default;
};

// A stored language code as a locale: "ko-KR" and "ko_KR" give (ko, KR), "fr" gives (fr); parts
// beyond the second are ignored and no case is changed. Never fails; English of the United States
// stands in for anything unusable.
[[nodiscard]] AppLocale getLocaleFromCode(const QString &code);

// The locale of the studio's language of the moment (Translations): every date and number the
// studio formats for the user goes through it, never through the process's default locale, which
// stays as start-up set it.
[[nodiscard]] QLocale studioLocale();

} // namespace zorv
