/*
 * Resolves a link key to an address and opens addresses through the desktop. address prefers the
 * settings handed over by useSettings and falls back to the built-in table; that pointer is shared
 * by the whole process, so lookups made before useSettings see the defaults alone.
 */
#include "account/legal_links.h"

#include "settings/settings_service.h"

#include <QDesktopServices>
#include <QHash>
#include <QPointer>
#include <QUrl>

namespace zorv {

namespace {

QPointer<const SettingsService> &linkSettings()
{
    // QPointer turns null when the settings object is destroyed, so address then falls back to the
    // defaults and does not read a dead object.
    static QPointer<const SettingsService> settings;
    return settings;
}

} // namespace

void LegalLinks::useSettings(const SettingsService *settings)
{
    linkSettings() = settings;
}

LegalLinks *LegalLinks::create(QQmlEngine *, QJSEngine *)
{
    return new LegalLinks;
}

QString LegalLinks::defaultAddress(const QString &key)
{
    static const QHash<QString, QString> defaults{
        {QString::fromLatin1(LinkKeys::termsOfService), QStringLiteral("https://docs.zorv.studio/legal/terms")},
        {QString::fromLatin1(LinkKeys::refundPolicy), QStringLiteral("https://docs.zorv.studio/legal/refund")},
        {QString::fromLatin1(LinkKeys::privacyPolicy), QStringLiteral("https://docs.zorv.studio/legal/privacy")},
        {QString::fromLatin1(LinkKeys::help), QStringLiteral("https://docs.zorv.studio/")},
        {QString::fromLatin1(LinkKeys::community), QStringLiteral("https://community.zorv.studio/invite")},
        {QString::fromLatin1(LinkKeys::website), QStringLiteral("https://zorv.studio/")},
        {QString::fromLatin1(LinkKeys::company), QStringLiteral("https://vux.example/company")},
        {QString::fromLatin1(LinkKeys::videoChannel), QStringLiteral("https://video.zorv.studio/")},
        {QString::fromLatin1(LinkKeys::documentation), QStringLiteral("https://docs.zorv.studio/")},
        {QString::fromLatin1(LinkKeys::contactEmail), QStringLiteral("support@zorv.studio")},
    };
    // An unknown key gives an empty string, which open ignores as an invalid URL.
    return defaults.value(key);
}

QString LegalLinks::address(const QString &key)
{
    if (const SettingsService *settings = linkSettings().data()) {
        if (const auto value = settings->getString(key); value && !value->trimmed().isEmpty())
            return value->trimmed();
    }
    return defaultAddress(key);
}

void LegalLinks::open(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return;
    const QString scheme = parsed.scheme();
    // Addresses can come from settings, so this list keeps "file:" and application schemes from
    // reaching the desktop. QUrl lowercases the scheme, so "HTTPS:" passes too.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto"))
        return;
    QDesktopServices::openUrl(parsed);
}

} // namespace zorv
