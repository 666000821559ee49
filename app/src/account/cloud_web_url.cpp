/*
 * Joins an origin and a fixed path into the address of a cloud page. projectUrl and queueUrl only
 * choose the path, and compose does the joining for both.
 */
#include "account/cloud_web_url.h"

#include <QUrl>

namespace zorv {

QString CloudWebUrl::projectUrl(const QString &origin, const QString &projectId, bool fromStudio)
{
    // The same set as a browser's encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ).
    const QString path = projectId.isEmpty()
        ? QStringLiteral("/projects")
        : QStringLiteral("/projects/") + QString::fromLatin1(QUrl::toPercentEncoding(projectId, "!~*'()"));
    return compose(origin, path, fromStudio);
}

QString CloudWebUrl::queueUrl(const QString &origin)
{
    return compose(origin, QStringLiteral("/queue"), /*fromStudio=*/true);
}

QString CloudWebUrl::compose(const QString &origin, const QString &path, bool fromStudio)
{
    QString base = origin;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString url = base + path;
    // Added as plain text, so `path` must not carry a query already.
    if (fromStudio)
        url += QStringLiteral("?from=studio");
    return url;
}

} // namespace zorv
