/*
 * Builds the address at which the viewer page asks the local server for its result.
 */
#include "viewer_file_source.h"

namespace zorv {

QUrl ViewerFileSource::urlFor(const QString &name) const
{
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    if (!token.isEmpty())
        path += QString::fromLatin1(QUrl::toPercentEncoding(token)) + u'/';
    path += QString::fromLatin1(QUrl::toPercentEncoding(name));
    QUrl url = base;
    // Strict mode takes the path as already encoded, so a space stays %20.
    url.setPath(path, QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString viewerLoadName(const QString &fileName)
{
    const QString lower = fileName.toLower();
    // Matched in lower case but cut from the original, so "Room.QWIL.ply" loses its last 9
    // characters and becomes "Room.ply".
    if (lower.endsWith(QLatin1String(".qwil.ply")))
        return fileName.left(fileName.size() - 9) + QStringLiteral(".ply");
    if (lower.endsWith(QLatin1String(".qwil")))
        return fileName.left(fileName.size() - 5) + QStringLiteral(".ply");
    return fileName;
}

} // namespace zorv
