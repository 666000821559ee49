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

std::optional<qint64> PlyHeaderInfo::elementCount(QStringView word)
{
    if (word.isEmpty())
        return std::nullopt;
    qint64 count = 0;
    for (const QChar c : word) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        if (__builtin_mul_overflow(count, qint64(10), &count)
            || __builtin_add_overflow(count, qint64(c.unicode() - u'0'), &count))
            return std::nullopt;  // more than 64 bits hold
    }
    return count;
}

std::optional<PlyHeaderInfo> PlyHeaderInfo::parse(const QString &header)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression restProperty(QStringLiteral("property \\w+ f_rest_\\d+"));
    std::optional<qint64> vertices;
    for (const QString &raw : header.split(QLatin1Char('\n'))) {
        const QStringList words = raw.trimmed().split(blanks, Qt::SkipEmptyParts);
        if (words.isEmpty() || words.first() != QLatin1String("element"))
            continue;
        const std::optional<qint64> count = words.size() < 3 ? std::nullopt : elementCount(words.at(2));
        if (!count)
            return std::nullopt;
        if (words.at(1) == QLatin1String("vertex"))
            vertices = count;  // the last one, as PlyIntegrity takes it
    }
    if (!vertices)
        return std::nullopt;
    PlyHeaderInfo info;
    info.vertexCount = *vertices;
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
