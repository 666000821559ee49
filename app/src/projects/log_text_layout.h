#pragma once

#include <QFont>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

namespace zorv {

// Which way a position inside a character moves to reach the edge of the whole character.
enum class CharacterEdge { Before, After };

// The edge of whole characters (grapheme clusters: a surrogate pair, a letter with its combining
// marks, an emoji sequence) at `position` of `text`, or the nearest one on `side` when `position`
// falls inside a character. `position` is a UTF-16 offset, brought within the text first.
[[nodiscard]] int characterEdge(const QString &text, int position, CharacterEdge side);

// Where the characters of a log row lie. A row is a plain Text item (plain text, wrapped anywhere,
// native rendering), and Qt 6.4's Text reports no character positions, so the row's text is laid
// out again as the item lays it out: the same font, width and options give the same advances (an
// emoji or a Korean syllable is wider than a letter of a monospace font), the same line breaks and
// the same line heights. Positions are UTF-16 offsets into the text at the edges of whole
// characters; coordinates are the row item's own.
class LogTextLayout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit LogTextLayout(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // The character edge nearest to the point (x, y) of a row showing `text` in `font` at `width`.
    // A point above the first line counts as on it, one below the last line as on the last.
    [[nodiscard]] Q_INVOKABLE static int positionAt(const QString &text, const QFont &font, qreal width, qreal x,
                                                    qreal y);
    // The boxes (QRectF) that cover the characters from `from` up to `to` and nothing else: on each
    // line of the row they lie on, top first, one box for each visual run of them, left to right
    // (characters of a right-to-left line with digits or Latin words in it need not lie side by
    // side); empty when the range holds no character.
    [[nodiscard]] Q_INVOKABLE static QVariantList rectangles(const QString &text, const QFont &font, qreal width,
                                                             int from, int to);
};

} // namespace zorv
