#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <QVariantList>

#include <memory>

class QPainter;

namespace zorv {

struct ColourEmoji;

// Which way a position inside a character moves to reach the edge of the whole character.
enum class CharacterEdge { Before, After };

// The edge of whole characters (grapheme clusters: a surrogate pair, a letter with its combining
// marks, an emoji sequence) at `position` of `text`, or the nearest one on `side` when `position`
// falls inside a character. `position` is a UTF-16 offset, brought within the text first.
[[nodiscard]] int characterEdge(const QString &text, int position, CharacterEdge side);

// A log row's text laid out as the row shows it: plain text wrapped anywhere at the row's width,
// the lines one below the other at their own heights (a line with a CJK glyph is taller), running
// in the direction of the text's first strong character and aligned to the side it starts from,
// with the font's hinted advances. Positions are UTF-16 offsets into the text at the edges of whole
// characters; coordinates are the row's own.
//
// Colour emoji are shaped once, not once a row. Qt 6.4's FreeType engine keeps no glyph cache for
// a colour bitmap font (Noto Color Emoji's PNG strikes), so each layout of a text with an emoji
// decodes the emoji's picture again to learn its advance: a line with three of them costs thirty
// times a plain one. Here each colour emoji takes a stand-in of the same UTF-16 length (an
// asterisk and combining marks, one character, neutral in direction like the emoji), spaced out
// to the emoji's advance and drawn transparent, and the emoji's glyph, found once for each
// character, script around it and font, is drawn where its stand-in lies, from a picture of it
// made once: drawn as a glyph, its PNG would be decoded again for each row. Line breaks, heights
// and the place of every character are those Qt gives the text itself.
class LogRowLayout
{
public:
    // `text` in `font` at `width`. Rows and hit tests of the same line share one while it is among
    // the last few thousand laid out. GUI thread only (the layouts hold its font engines).
    [[nodiscard]] static std::shared_ptr<const LogRowLayout> of(const QString &text, const QFont &font, qreal width);

    LogRowLayout(const QString &text, const QFont &font, qreal width);
    LogRowLayout(const LogRowLayout &) = delete;
    LogRowLayout &operator=(const LogRowLayout &) = delete;

    [[nodiscard]] qreal height() const { return _height; }
    // Where the lines' characters lie (trailing spaces aside), top to bottom.
    [[nodiscard]] QRectF textBounds() const;
    // The character edge nearest to (x, y); a point above the first line counts as on it, one below
    // the last line as on the last.
    [[nodiscard]] int positionAt(qreal x, qreal y) const;
    // The boxes that cover the characters from `from` up to `to` and nothing else: on each line
    // they lie on, top first, one box for each visual run of them, left to right (the characters
    // of a right-to-left line with digits or Latin words in it need not lie side by side).
    [[nodiscard]] QList<QRectF> rectangles(int from, int to) const;
    // Draws the text in `color` with the row's top left corner at `origin`.
    void draw(QPainter &painter, const QPointF &origin, const QColor &color) const;
    // Draws the text in `color` into `picture` at `ratio` device pixels to a pixel: the picture
    // itself when nothing else holds it and the text fits it, else a new one (null when the text
    // shows nothing). Returns where the picture lies in the row (it may reach past the text).
    QRectF paint(QImage &picture, qreal ratio, const QColor &color) const;

private:
    struct Line {
        qreal top = 0;
        qreal height = 0;
    };
    struct Picture {
        QPointF origin;  // the emoji's left edge on its baseline, in the row
        std::shared_ptr<const ColourEmoji> emoji;
    };

    QTextLayout _layout;  // of the text with its colour emoji stood in for
    QList<Line> _lines;
    QList<Picture> _pictures;
    qreal _height = 0;
};

// Where the characters of a log row lie, for the view's selection: LogRowLayout from QML.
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
    // Loads, before a log in `font` gets its lines, what its first lines would load amid a tool's
    // flood: the font, the fonts of the studio's languages' scripts (in which its users' paths and
    // translated tools' lines come), the colour emoji font, and each emoji the studio's own lines
    // carry, laid out in those scripts and drawn. A few milliseconds at a time from the event
    // loop, once for each font.
    Q_INVOKABLE static void prepare(const QFont &font);
};

// One row of the job log: a line of plain text wrapped anywhere at the row's width, drawn from its
// shared LogRowLayout. A row that shows a line laid out before (scrolled back to, made again with
// the view) costs no layout, and a colour emoji no decoding; the text is drawn once into a picture
// of the row, whatever the frames after. Its height is the layout's.
class LogRow : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

public:
    explicit LogRow(QQuickItem *parent = nullptr);

    [[nodiscard]] QString text() const { return _text; }
    void setText(const QString &text);
    [[nodiscard]] QFont font() const { return _font; }
    void setFont(const QFont &font);
    [[nodiscard]] QColor color() const { return _color; }
    void setColor(const QColor &color);

signals:
    void textChanged();
    void fontChanged();
    void colorChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

private:
    void layOut();

    QString _text;
    QFont _font;
    QColor _color = Qt::black;
    std::shared_ptr<const LogRowLayout> _layout;
    // The row's picture, painted on the GUI thread (the layout's fonts are its), handed to the
    // render thread in updatePaintNode while the GUI thread waits, and painted into again for the
    // row's next line once the render thread let go of it.
    QImage _picture;
    QRectF _pictureRect;
    bool _pictureChanged = false;
};

} // namespace zorv
