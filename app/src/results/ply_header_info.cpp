#include "results/ply_header_info.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace zorv {

std::optional<PlyHeaderInfo> PlyHeaderInfo::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxHeaderBytes);
    file.close();
    const QString text = QString::fromLatin1(bytes);
    const qsizetype end = text.indexOf(QLatin1String("end_header"));
    if (!text.startsWith(QLatin1String("ply")) || end < 0)
        return std::nullopt;
    return parse(text.left(end));
}

std::optional<PlyHeaderInfo> PlyHeaderInfo::parse(const QString &header)
{
    static const QRegularExpression vertexLine(QStringLiteral("element vertex (\\d+)"));
    static const QRegularExpression restProperty(QStringLiteral("property \\w+ f_rest_\\d+"));
    const QRegularExpressionMatch vertex = vertexLine.match(header);
    if (!vertex.hasMatch())
        return std::nullopt;
    bool ok = false;
    PlyHeaderInfo info;
    info.vertexCount = vertex.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;  // more digits than 64 bits hold
    qint64 rest = 0;
    for (auto it = restProperty.globalMatch(header); it.hasNext(); it.next())
        ++rest;
    const qint64 perChannel = rest / 3 + 1;
    const auto root = qint64(std::llround(std::sqrt(double(perChannel))));
    if (root * root == perChannel)
        info.shDegree = int(root - 1);
    return info;
}

} // namespace zorv
