#include "modeling/ply_integrity.h"

#include "results/ply_header_info.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace zorv {

std::optional<int> PlyIntegrity::typeSize(const QString &type)
{
    static const QHash<QString, int> sizes{
        {QStringLiteral("char"), 1},   {QStringLiteral("int8"), 1},    {QStringLiteral("uchar"), 1},
        {QStringLiteral("uint8"), 1},  {QStringLiteral("short"), 2},   {QStringLiteral("int16"), 2},
        {QStringLiteral("ushort"), 2}, {QStringLiteral("uint16"), 2},  {QStringLiteral("int"), 4},
        {QStringLiteral("int32"), 4},  {QStringLiteral("uint"), 4},    {QStringLiteral("uint32"), 4},
        {QStringLiteral("float"), 4},  {QStringLiteral("float32"), 4}, {QStringLiteral("double"), 8},
        {QStringLiteral("float64"), 8},
    };
    const auto it = sizes.constFind(type);
    if (it == sizes.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<PlyLayout> PlyIntegrity::parseHeader(const QByteArray &bytes)
{
    // Latin-1: one character per byte, so character positions are byte offsets.
    const QString text = QString::fromLatin1(bytes);
    if (!text.startsWith(QLatin1String("ply")))
        return std::nullopt;
    const qsizetype end = text.indexOf(QLatin1String("end_header"));
    if (end < 0)
        return std::nullopt;
    qsizetype position = end + 10;
    if (position < text.size() && text.at(position) == QLatin1Char('\r'))
        ++position;
    if (position >= text.size() || text.at(position) != QLatin1Char('\n'))
        return std::nullopt;
    const qint64 bodyStart = position + 1;

    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    bool binary = false;
    bool computable = true;
    qint64 vertexCount = 0;
    qint64 elementCount = 0;
    qint64 bodySize = 0;
    const QStringList lines = text.left(end).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
        const QString &keyword = words.first();
        if (keyword == QLatin1String("format")) {
            binary = words.size() > 1 && words.at(1).startsWith(QLatin1String("binary"));
        } else if (keyword == QLatin1String("element")) {
            const std::optional<qint64> count = words.size() < 3 ? std::nullopt : PlyHeaderInfo::elementCount(words.at(2));
            if (!count)
                return std::nullopt;
            elementCount = *count;
            if (words.at(1) == QLatin1String("vertex"))
                vertexCount = elementCount;
        } else if (keyword == QLatin1String("property")) {
            const std::optional<int> size = words.size() > 1 && words.at(1) != QLatin1String("list")
                                                ? typeSize(words.at(1))
                                                : std::nullopt;
            qint64 propertyBytes = 0;
            if (!size)
                computable = false;
            else if (__builtin_mul_overflow(static_cast<qint64>(*size), elementCount, &propertyBytes)
                     || __builtin_add_overflow(bodySize, propertyBytes, &bodySize))
                return std::nullopt;  // sizes past 64 bits: no file holds them
        }
    }
    PlyLayout layout;
    layout.vertexCount = vertexCount;
    if (binary && computable) {
        qint64 expected = 0;
        if (__builtin_add_overflow(bodyStart, bodySize, &expected))
            return std::nullopt;
        layout.expectedSize = expected;
    }
    return layout;
}

std::optional<PlyLayout> PlyIntegrity::readHeader(const QString &file)
{
    QFile handle(file);
    if (!handle.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = handle.read(kHeaderLimit);
    handle.close();
    if (bytes.isEmpty())
        return std::nullopt;
    return parseHeader(bytes);
}

bool PlyIntegrity::isComplete(const QString &file)
{
    const std::optional<PlyLayout> layout = readHeader(file);
    if (!layout)
        return false;
    if (!layout->expectedSize)
        return true;
    const QFileInfo info(file);
    if (!info.exists())
        return false;
    return info.size() >= *layout->expectedSize;
}

} // namespace zorv
