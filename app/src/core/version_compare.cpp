/*
 * Compares dotted versions without converting their parts to integers. Both texts become lists of
 * digit strings stripped of leading zeros, which are then compared pair by pair until one pair
 * differs.
 */
#include "core/version_compare.h"

#include <QStringList>

namespace zorv {

namespace {

// The parts with leading zeros removed, or nullopt when the text is not a dotted version. Parts
// stay texts so that numbers of any length compare correctly.
std::optional<QStringList> dottedParts(const QString &text)
{
    QStringList parts = text.trimmed().split(QLatin1Char('.'));
    for (QString &part : parts) {
        // Refuses "1..2", "1." and the empty text, which splits into one empty part.
        if (part.isEmpty())
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        qsizetype zeros = 0;
        // Stops before the last digit, so "007" becomes "7" and "000" becomes "0", not empty.
        while (zeros < part.size() - 1 && part.at(zeros) == QLatin1Char('0'))
            ++zeros;
        part.remove(0, zeros);
    }
    return parts;
}

// Relies on dottedParts() having removed leading zeros: then the longer number is the greater
// ("10" over "9"), and equal lengths compare digit by digit.
int compareNumberTexts(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

std::optional<int> compareDottedVersions(const QString &a, const QString &b)
{
    const auto left = dottedParts(a);
    const auto right = dottedParts(b);
    if (!left || !right)
        return std::nullopt;
    const qsizetype length = std::max(left->size(), right->size());
    const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < length; ++i) {
        // Padding with "0" makes "1.2" equal to "1.2.0".
        const QString &x = i < left->size() ? left->at(i) : zero;
        const QString &y = i < right->size() ? right->at(i) : zero;
        if (const int order = compareNumberTexts(x, y); order != 0)
            return order;
    }
    return 0;
}

bool isVersionAtLeast(const std::optional<QString> &version, const QString &minimum)
{
    if (!version)
        return false;
    const auto order = compareDottedVersions(*version, minimum);
    return order && *order >= 0;
}

} // namespace zorv
