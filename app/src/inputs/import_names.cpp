/*
 * Chooses the file names imported images will get, working on strings alone. importImageNames goes
 * through the paths in order and either numbers each picture or passes its base name to
 * uniqueName, which falls back to the numbered stem when the name cannot be kept. The set of used
 * names lives for one call, so uniqueness spans that call alone.
 */
#include "inputs/import_names.h"

namespace zorv {

namespace import_names_detail {

// Source 2 with k 7 gives "frame_2_00007"; a k above 99999 simply gets more digits.
QString numberedStem(int sourceNumber, int k)
{
    return QStringLiteral("frame_%1_%2").arg(sourceNumber).arg(k, 5, 10, QLatin1Char('0'));
}

namespace {

bool isPrintableAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; });
}

} // namespace

QString uniqueName(const QString &fileName, const QString &fallbackStem, QSet<QString> &usedLower)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name whose only "." is its first character (".hidden") has no extension.
    const bool hasExtension = dot > 0;
    const QString extension = hasExtension ? fileName.mid(dot) : QString();
    const QString stem = (hasExtension ? fileName.left(dot) : fileName).trimmed();
    const QString base = !stem.isEmpty() && isPrintableAscii(stem) ? stem : fallbackStem;

    // Stems are compared without their extension: "a.jpg" followed by "A.png" gives "a.jpg" and
    // "A_1.png". The numbered fallback takes the same loop, because a kept name may already equal
    // it.
    QString candidate = base;
    for (int counter = 1; usedLower.contains(candidate.toLower()); ++counter)
        candidate = base + QLatin1Char('_') + QString::number(counter);
    usedLower.insert(candidate.toLower());
    return candidate + extension;
}

} // namespace import_names_detail

QStringList importImageNames(const QStringList &sourcePaths, bool keepNames, int sourceNumber)
{
    using namespace import_names_detail;
    QStringList names;
    names.reserve(sourcePaths.size());
    QSet<QString> used;
    for (int i = 0; i < sourcePaths.size(); ++i) {
        const QString stem = numberedStem(sourceNumber, i + 1);
        if (!keepNames) {
            names.append(stem + QStringLiteral(".jpg"));
            continue;
        }
        QString path = sourcePaths[i];
        // With no separator the cut is -1, so mid(0) takes the whole path.
        const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
        names.append(uniqueName(path.mid(cut + 1), stem, used));
    }
    return names;
}

} // namespace zorv
