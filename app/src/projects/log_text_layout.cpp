#include "projects/log_text_layout.h"

#include <QGlyphRun>
#include <QRectF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zorv {

namespace {

// Lays `layout` out as a row's Text item does: plain text wrapped anywhere at `width`, the lines one
// below the other at their own heights (a line with an emoji or a CJK glyph is taller), running in
// the direction of the text's first strong character and aligned to the side it starts from, and
// with the font's hinted advances, which native rendering draws with.
void layOutRow(QTextLayout &layout, qreal width)
{
    const bool rightToLeft = layout.text().isRightToLeft();
    QTextOption option(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setUseDesignMetrics(false);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 0));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

// The boxes that cover the characters from `from` up to `to` of `text` on `line`, left to right: one for
// each visual run of them. On a line that mixes directions the selected characters need not lie
// side by side (in "שלום 12345 עולם" the characters "ום 123" make two runs with "45" between
// them), so the edges of the range alone do not bound them; Qt gives each run of glyphs of a
// range the box of its characters. Runs that touch make one box.
QList<QRectF> selectionOnLine(const QTextLine &line, const QString &text, int from, int to)
{
    const int start = std::max(from, line.textStart());
    const int end = std::min(to, line.textStart() + line.textLength());
    QList<QRectF> spans;
    if (end <= start)
        return spans;
    for (const QGlyphRun &run : line.glyphRuns(start, end - start))
        spans.append(QRectF(run.boundingRect().x(), line.y(), run.boundingRect().width(), line.height()));
    // A tab has no glyphs: its run is the space up to its tab stop.
    for (int i = start; i < end; ++i) {
        if (text.at(i) == QLatin1Char('\t')) {
            const qreal a = line.cursorToX(i);
            const qreal b = line.cursorToX(i + 1);
            spans.append(QRectF(std::min(a, b), line.y(), std::abs(b - a), line.height()));
        }
    }
    std::sort(spans.begin(), spans.end(), [](const QRectF &a, const QRectF &b) { return a.x() < b.x(); });
    QList<QRectF> boxes;
    for (const QRectF &span : std::as_const(spans)) {
        if (span.width() <= 0)
            continue;
        // Half a pixel apart still touch: neighbouring runs' edges come from sums of advances.
        if (!boxes.isEmpty() && span.left() <= boxes.last().right() + 0.5)
            boxes.last().setRight(std::max(boxes.last().right(), span.right()));
        else
            boxes.append(span);
    }
    return boxes;
}

} // namespace

int characterEdge(const QString &text, int position, CharacterEdge side)
{
    position = std::clamp(position, 0, int(text.size()));
    if (position == 0 || position == text.size())
        return position;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    if (finder.isAtBoundary())
        return position;
    return int(side == CharacterEdge::Before ? finder.toPreviousBoundary() : finder.toNextBoundary());
}

int LogTextLayout::positionAt(const QString &text, const QFont &font, qreal width, qreal x, qreal y)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout(text, font);
    layOutRow(layout, width);
    QTextLine line = layout.lineAt(layout.lineCount() - 1);
    for (int i = 0; i < layout.lineCount() - 1; ++i) {
        if (y < layout.lineAt(i).rect().bottom()) {
            line = layout.lineAt(i);
            break;
        }
    }
    const int position = line.xToCursor(x, QTextLine::CursorBetweenCharacters);
    const int before = characterEdge(text, position, CharacterEdge::Before);
    const int after = characterEdge(text, position, CharacterEdge::After);
    if (before == after)
        return position;
    return std::abs(line.cursorToX(before) - x) <= std::abs(line.cursorToX(after) - x) ? before : after;
}

QVariantList LogTextLayout::rectangles(const QString &text, const QFont &font, qreal width, int from, int to)
{
    QVariantList boxes;
    from = std::clamp(from, 0, int(text.size()));
    to = std::clamp(to, 0, int(text.size()));
    if (to <= from)
        return boxes;
    QTextLayout layout(text, font);
    layOutRow(layout, width);
    for (int i = 0; i < layout.lineCount(); ++i) {
        for (const QRectF &box : selectionOnLine(layout.lineAt(i), text, from, to))
            boxes.append(box);
    }
    return boxes;
}

} // namespace zorv
