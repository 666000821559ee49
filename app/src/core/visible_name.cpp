#include "core/visible_name.h"

#include <QChar>
#include <QList>

namespace zorv {

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kBlackFlag = 0x1F3F4;

bool isTag(char32_t c)
{
    return c >= 0xE0020 && c <= 0xE007F;
}

// Presentation selectors and skin tones ride on the emoji before them.
bool isEmojiModifier(char32_t c)
{
    return c == 0xFE0E || c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF);
}

bool isEmojiBase(char32_t c)
{
    return QChar::category(c) == QChar::Symbol_Other;
}

// Scripts in which a joiner or non-joiner changes the letters drawn on either side of it.
bool joinsLetters(char32_t c)
{
    if (!QChar::isLetter(c) && !QChar::isMark(c))
        return false;
    switch (QChar::script(c)) {
    case QChar::Script_Arabic:
    case QChar::Script_Syriac:
    case QChar::Script_Nko:
    case QChar::Script_Mongolian:
    case QChar::Script_Devanagari:
    case QChar::Script_Bengali:
    case QChar::Script_Gurmukhi:
    case QChar::Script_Gujarati:
    case QChar::Script_Oriya:
    case QChar::Script_Tamil:
    case QChar::Script_Telugu:
    case QChar::Script_Kannada:
    case QChar::Script_Malayalam:
    case QChar::Script_Sinhala:
    case QChar::Script_Myanmar:
    case QChar::Script_Khmer:
        return true;
    default:
        return false;
    }
}

// Code points of `text`; a surrogate without its partner stays a code point of its own, so that
// it is shown rather than replaced.
QList<char32_t> codePoints(const QString &text)
{
    QList<char32_t> out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            out.append(c.unicode());
        }
    }
    return out;
}

// Whether the character at `i` shows as itself; `points` gives its neighbours.
bool drawsItself(const QList<char32_t> &points, qsizetype i)
{
    const char32_t c = points[i];
    if (c == u' ')
        return true;
    if (c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x2800 || c == 0x3164 || c == 0xFFA0)
        return false;
    const QChar::Category category = QChar::category(c);
    if (QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Surrogate)
        return false;
    if (category != QChar::Other_Format)
        return true;
    if (isTag(c)) {
        // The tags after a black flag spell out a subdivision's flag (England, Scotland, Wales).
        qsizetype before = i - 1;
        while (before >= 0 && isTag(points[before]))
            --before;
        return before >= 0 && points[before] == kBlackFlag;
    }
    if (c != kZeroWidthJoiner && c != kZeroWidthNonJoiner)
        return false;
    if (i == 0 || i + 1 == points.size())
        return false;
    if (joinsLetters(points[i - 1]) && joinsLetters(points[i + 1]))
        return true;
    if (c != kZeroWidthJoiner)
        return false;
    qsizetype before = i - 1;
    while (before >= 0 && isEmojiModifier(points[before]))
        --before;
    return before >= 0 && isEmojiBase(points[before]) && isEmojiBase(points[i + 1]);
}

} // namespace

QString visibleName(const QString &name)
{
    const QList<char32_t> points = codePoints(name);
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (drawsItself(points, i)) {
            if (QChar::requiresSurrogates(c)) {
                out.append(QChar(QChar::highSurrogate(c)));
                out.append(QChar(QChar::lowSurrogate(c)));
            } else {
                out.append(QChar(c));
            }
        } else {
            out.append(QStringLiteral("<U+%1>").arg(QString::number(c, 16).toUpper().rightJustified(4, u'0')));
        }
    }
    return out;
}

} // namespace zorv
