#include "results/ply_header_info.h"

#include <QFile>
#include <QRegularExpression>
#include <QtNumeric>

#include <cmath>

namespace zorv {

std::optional<PlyHeaderInfo> PlyHeaderInfo::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxHeaderBytes);
    file.close();
    return parse(bytes);
}

std::optional<qint64> PlyHeaderInfo::elementCount(QStringView word)
{
    if (word.isEmpty())
        return std::nullopt;
    qint64 count = 0;
    for (const QChar c : word) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        if (qMulOverflow(count, qint64(10), &count) || qAddOverflow(count, qint64(c.unicode() - u'0'), &count))
            return std::nullopt;  // more than 64 bits hold
    }
    return count;
}

std::optional<int> PlyHeaderInfo::typeSize(QStringView type)
{
    static const struct {
        QLatin1String name;
        int size;
    } sizes[] = {
        {QLatin1String("char"), 1},   {QLatin1String("int8"), 1},    {QLatin1String("uchar"), 1},
        {QLatin1String("uint8"), 1},  {QLatin1String("short"), 2},   {QLatin1String("int16"), 2},
        {QLatin1String("ushort"), 2}, {QLatin1String("uint16"), 2},  {QLatin1String("int"), 4},
        {QLatin1String("int32"), 4},  {QLatin1String("uint"), 4},    {QLatin1String("uint32"), 4},
        {QLatin1String("float"), 4},  {QLatin1String("float32"), 4}, {QLatin1String("double"), 8},
        {QLatin1String("float64"), 8},
    };
    for (const auto &entry : sizes)
        if (type == entry.name)
            return entry.size;
    return std::nullopt;
}

namespace {

// One "element" of the header as far as sizes go: its count and what one of its items takes.
struct ElementSize {
    qint64 count = 0;
    qint64 itemBytes = 0;   // at the least: a list counts its length word alone
    bool fixed = true;      // every property a scalar of the type table
    bool hasProperty = false;
};

} // namespace

std::optional<PlyHeaderInfo> PlyHeaderInfo::parse(const QByteArray &bytes)
{
    if (!bytes.startsWith("ply"))
        return std::nullopt;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression restName(QStringLiteral("^f_rest_\\d+$"));

    bool binary = false;
    std::optional<qint64> vertices;
    qint64 restProperties = 0;
    bool inVertex = false;
    std::vector<ElementSize> elements;
    std::optional<qint64> bodyStart;
    qsizetype lineStart = 0;
    while (lineStart < bytes.size()) {
        const qsizetype lineEnd = bytes.indexOf('\n', lineStart);
        if (lineEnd < 0)
            break;  // a line without its end: the header is cut (or runs past the window)
        // Latin-1: one character per byte.
        const QString line = QString::fromLatin1(bytes.mid(lineStart, lineEnd - lineStart)).trimmed();
        lineStart = lineEnd + 1;
        if (line == QLatin1String("end_header")) {
            bodyStart = lineStart;
            break;
        }
        const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString &keyword = words.first();
        if (keyword == QLatin1String("format")) {
            binary = words.size() > 1 && words.at(1).startsWith(QLatin1String("binary"));
        } else if (keyword == QLatin1String("element")) {
            const std::optional<qint64> count = words.size() < 3 ? std::nullopt : elementCount(words.at(2));
            if (!count)
                return std::nullopt;
            elements.push_back({*count});
            inVertex = words.at(1) == QLatin1String("vertex");
            if (inVertex) {
                vertices = *count;  // the last one, should a header name two
                restProperties = 0;
            }
        } else if (keyword == QLatin1String("property") && !elements.empty()) {
            ElementSize &element = elements.back();
            element.hasProperty = true;
            const bool list = words.size() > 1 && words.at(1) == QLatin1String("list");
            const std::optional<int> size = words.size() > (list ? 2 : 1) ? typeSize(words.at(list ? 2 : 1)) : std::nullopt;
            element.fixed = element.fixed && !list && size;
            element.itemBytes += size.value_or(0);
            if (inVertex && !list && words.size() > 2 && restName.match(words.at(2)).hasMatch())
                ++restProperties;
        }
    }
    if (!bodyStart || !vertices)
        return std::nullopt;

    // Even where the header leaves the size open, each item takes its fixed-size values: a count
    // whose bytes pass 64 bits (or items of nothing at all) is no file anyone wrote.
    qint64 least = *bodyStart;
    bool fixed = true;
    for (const ElementSize &element : elements) {
        if (element.count > 0 && !element.hasProperty)
            return std::nullopt;
        qint64 elementBytes = 0;
        if (qMulOverflow(element.count, element.itemBytes, &elementBytes) || qAddOverflow(least, elementBytes, &least))
            return std::nullopt;
        fixed = fixed && element.fixed;
    }

    PlyHeaderInfo info;
    info.vertexCount = *vertices;
    if (binary && fixed)
        info.expectedSize = least;
    const qint64 perChannel = restProperties / 3 + 1;
    const auto root = qint64(std::llround(std::sqrt(double(perChannel))));
    if (root * root == perChannel)
        info.shDegree = int(root - 1);
    return info;
}

} // namespace zorv
