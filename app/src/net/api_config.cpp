/*
 * Keeps one process-wide set of API roots and picks from it by environment; setRoots() replaces
 * all four, and later address lookups use the new values.
 */
#include "net/api_config.h"

namespace zorv {

namespace {

ApiConfig::Roots &current()
{
    static ApiConfig::Roots roots;
    return roots;
}

QString withoutTrailingSlash(QString value)
{
    // Repeated slashes go too: "root//" becomes "root".
    while (value.endsWith(u'/'))
        value.chop(1);
    return value;
}

} // namespace

QString ApiConfig::baseUrl()
{
    return isDev() ? current().apiDev : current().apiProd;
}

QString ApiConfig::cloudWebBaseUrl()
{
    return isDev() ? current().cloudWebDev : current().cloudWebProd;
}

ApiConfig::Roots ApiConfig::roots()
{
    return current();
}

void ApiConfig::setRoots(const Roots &roots)
{
    // A blank entry returns that root to its built-in default, not to the value set before.
    const Roots defaults;
    const auto pick = [](const QString &value, const QString &fallback) {
        return value.trimmed().isEmpty() ? fallback : withoutTrailingSlash(value.trimmed());
    };
    current().apiProd = pick(roots.apiProd, defaults.apiProd);
    current().apiDev = pick(roots.apiDev, defaults.apiDev);
    current().cloudWebProd = pick(roots.cloudWebProd, defaults.cloudWebProd);
    current().cloudWebDev = pick(roots.cloudWebDev, defaults.cloudWebDev);
}

} // namespace zorv
