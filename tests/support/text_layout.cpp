/*
 * Walks a Qt Quick item tree and reports texts that are cut, overlap or stay in Latin letters. Two
 * recursive walks feed the public functions: collect writes messages straight from the layout
 * sizes, while collectShown gathers text, painted rectangle and truncation for the other three to
 * judge. Both stop at an invisible or fully transparent item, so nothing below it is reported.
 * Sizes and alignment are read as properties by name, so no private Qt Quick header is needed.
 */
#include "text_layout.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QRegularExpression>

namespace zorv::test {

namespace {

void collect(QQuickItem *item, QStringList &out)
{
    if (!item || !item->isVisible() || item->opacity() <= 0.0)
        return;
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        const bool elided = item->property("elide").toInt() != 0;
        const double contentWidth = item->property("contentWidth").toDouble();
        const double contentHeight = item->property("contentHeight").toDouble();
        const QString name = QStringLiteral("\"%1\"").arg(text.left(40));
        if (!text.isEmpty() && !elided) {
            // One unit of slack absorbs rounding: 100.6 wide in a box of 100 passes, 101.5 is
            // reported.
            if (contentWidth > item->width() + 1.0)
                out << QStringLiteral("%1 is %2 wide in a box of %3").arg(name).arg(contentWidth).arg(item->width());
            if (contentHeight > item->height() + 1.0)
                out << QStringLiteral("%1 is %2 high in a box of %3").arg(name).arg(contentHeight).arg(item->height());
        }
        if (!text.isEmpty() && item->window()) {
            // What of it can show: a list that scrolls sideways cuts the entries it holds half in
            // view at its own edge, inside the window.
            QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            // Each clipping ancestor shrinks the box to what it lets through, in scene coordinates
            // so that boxes with different parents can be compared.
            for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
                if (above->clip())
                    box &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
            }
            // An empty box is clipped out of sight entirely, so its position says nothing.
            if (!box.isEmpty() && (box.left() < -0.5 || box.right() > item->window()->width() + 0.5))
                out << QStringLiteral("%1 reaches past the window (%2 to %3)").arg(name).arg(box.left()).arg(box.right());
        }
    }
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

struct ShownText {
    QString text;
    QRectF painted;  // scene rectangle of the drawn glyphs
    bool truncated;
};

void collectShown(QQuickItem *item, QList<ShownText> &out)
{
    if (!item || !item->isVisible() || item->opacity() <= 0.0)
        return;
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        if (!text.trimmed().isEmpty()) {
            // Alignment places the glyphs inside the item: content 40 wide, centred in 100, is
            // painted from x = 30 to 70.
            const qreal w = qMin(item->property("contentWidth").toReal(), item->width());
            const qreal h = item->property("contentHeight").toReal();
            qreal x = 0;
            const int align = item->property("effectiveHorizontalAlignment").toInt();
            if (align == Qt::AlignHCenter)
                x = (item->width() - w) / 2;
            else if (align == Qt::AlignRight)
                x = item->width() - w;
            qreal y = 0;
            const int valign = item->property("verticalAlignment").toInt();
            if (valign == Qt::AlignVCenter)
                y = (item->height() - h) / 2;
            else if (valign == Qt::AlignBottom)
                y = item->height() - h;
            out.append({text, item->mapRectToScene(QRectF(x, y, w, h)), item->property("truncated").toBool()});
        }
    }
    for (QQuickItem *child : item->childItems())
        collectShown(child, out);
}

} // namespace

QStringList overlappingTexts(QQuickItem *root)
{
    QList<ShownText> texts;
    collectShown(root, texts);
    QStringList out;
    for (int i = 0; i < texts.size(); ++i) {
        const ShownText &a = texts.at(i);
        if (a.truncated)
            out << QStringLiteral("\"%1\" is cut short").arg(a.text.left(40));
        // Starting at i + 1 compares each pair once and never a text with itself.
        for (int j = i + 1; j < texts.size(); ++j) {
            const QRectF overlap = a.painted.intersected(texts.at(j).painted);
            // Neighbours that share up to one unit in either direction do not count as
            // overlapping.
            if (overlap.width() > 1 && overlap.height() > 1)
                out << QStringLiteral("\"%1\" overlaps \"%2\"").arg(a.text.left(40), texts.at(j).text.left(40));
        }
    }
    return out;
}

QStringList clippedTexts(QQuickItem *root)
{
    QStringList out;
    collect(root, out);
    return out;
}

QStringList cutShortTexts(QQuickItem *root)
{
    QList<ShownText> texts;
    collectShown(root, texts);
    QStringList out;
    for (const ShownText &text : std::as_const(texts)) {
        if (text.truncated)
            out << QStringLiteral("\"%1\" is cut short").arg(text.text.left(60));
    }
    return out;
}

QStringList latinOnlyTexts(QQuickItem *root, const QStringList &kept)
{
    QList<ShownText> shown;
    collectShown(root, shown);
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    // Code points up to U+024F and the punctuation and symbols from U+2000 to U+2BFF are neutral.
    // One character outside them, such as a Hangul syllable, clears the whole text.
    static const QRegularExpression otherScript(QStringLiteral("[^\\x{0000}-\\x{024F}\\x{2000}-\\x{2BFF}]"));
    QStringList out;
    for (const ShownText &text : std::as_const(shown)) {
        const QString words = text.text.trimmed();
        // "IMAGE" is reported, while "OK" is too short to match and "PNG 파일" holds Hangul.
        if (kept.contains(words) || !word.match(words).hasMatch() || otherScript.match(words).hasMatch())
            continue;
        if (!out.contains(words))
            out << words;
    }
    return out;
}

} // namespace zorv::test
