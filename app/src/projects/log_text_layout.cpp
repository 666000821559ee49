#include "projects/log_text_layout.h"

#include <QCache>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QRawFont>
#include <QSGImageNode>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorv {

// A colour emoji as it lies in a line: its advance, how far it reaches above and below the
// baseline, and its glyph placed from the left edge of its box on the baseline.
struct ColourEmoji {
    qreal spacing = 0;  // added to its stand-in's advance to make the emoji's
    qreal ascent = 0;
    qreal descent = 0;
    QGlyphRun glyph;
    QRectF box;  // what its picture covers, from the left edge on the baseline

    // The glyph drawn at `ratio` device pixels to a pixel, drawn once: the engine of a colour bitmap
    // font keeps no glyph cache, so each drawing of the glyph decodes its PNG again.
    const QImage &pictureAt(qreal ratio) const
    {
        QImage &picture = pictures[qRound(ratio * 100)];
        if (picture.isNull()) {
            picture = QImage(QSize(int(std::ceil(box.width() * ratio)), int(std::ceil(box.height() * ratio))),
                             QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            painter.drawGlyphRun(-box.topLeft(), glyph);
        }
        return picture;
    }

private:
    mutable QHash<int, QImage> pictures;  // by the ratio in hundredths
};

namespace {

// What the rows share: the last layouts and what has been learnt about emoji and fonts. Emptied
// before the application's fonts go (their engines must not outlive them).
struct Shared {
    QCache<QString, std::shared_ptr<const LogRowLayout>> layouts{2000};
    QHash<QString, std::shared_ptr<const ColourEmoji>> emoji;  // null: not drawn from a colour font
    QHash<QString, bool> colourFonts;
    // Lines laid out and drawn ahead of a log's own, worked off from the event loop.
    struct Preparing {
        QString text;
        QFont font;
    };
    QList<Preparing> waiting;
    QSet<QString> prepared;  // fonts' keys
    bool scheduled = false;
};

Shared &shared()
{
    static Shared *kept = [] {
        auto *made = new Shared;
        qAddPostRoutine([] {
            Shared &s = shared();
            s.layouts.clear();
            s.emoji.clear();
            s.colourFonts.clear();
            s.waiting.clear();
            s.prepared.clear();
        });
        return made;
    }();
    return *kept;
}

constexpr QChar kStandIn = u'*';                      // neutral in direction, in every monospace font
constexpr QChar kStandInExtension = QChar(0x0300);  // a combining mark: extends the stand-in's character

// Sets `layout`'s options as a row's Text item lays it out: plain text wrapped anywhere, in the
// direction of the text's first strong character (`text`: the row's own, not a stand-in's) and
// aligned to its side, with the font's hinted advances, which native rendering draws with.
void setRowOptions(QTextLayout &layout, const QString &text)
{
    const bool rightToLeft = text.isRightToLeft();
    QTextOption option(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setUseDesignMetrics(false);
    layout.setTextOption(option);
}

// Lays `layout` out on one line as long as its text, with a row's options.
QTextLine layOutOneLine(QTextLayout &layout)
{
    setRowOptions(layout, layout.text());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return line;
}

qreal widthOf(const QTextLine &line, int from, int length)
{
    qreal width = 0;
    for (const QGlyphRun &run : line.glyphRuns(from, length))
        width = std::max(width, run.boundingRect().width());
    return width;
}

char32_t codePointAt(QStringView text, qsizetype i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

// Whether Qt draws from `font` with a colour bitmap font's engine, which keeps no glyph cache.
bool isColourBitmapFont(const QRawFont &font)
{
    const QString key = font.familyName() + QLatin1Char('\x1f') + font.styleName();
    auto known = shared().colourFonts.constFind(key);
    if (known == shared().colourFonts.cend())
        known = shared().colourFonts.insert(key, !font.fontTable("CBLC").isEmpty() || !font.fontTable("sbix").isEmpty());
    return *known;
}

// The colour emoji `cluster` (one character) as Qt lays it out in `font` after `context` (a
// character of the script it takes in its line, or nothing), or null when Qt draws it otherwise.
// Found once for each script: the layout that tells decodes the emoji's picture.
std::shared_ptr<const ColourEmoji> colourEmoji(const QString &cluster, const QString &context, const QFont &font)
{
    const QChar::Script script = context.isEmpty() ? QChar::Script_Common : QChar::script(codePointAt(context, 0));
    const QString key = font.key() + QLatin1Char('\x1f') + QString::number(int(script)) + QLatin1Char('\x1f') + cluster;
    auto known = shared().emoji.constFind(key);
    if (known != shared().emoji.cend())
        return *known;
    if (shared().emoji.size() > 4096)
        shared().emoji.clear();
    std::shared_ptr<ColourEmoji> emoji;
    const int at = int(context.size());
    const int length = int(cluster.size());
    QTextLayout probe(context + cluster, font);
    const QTextLine line = layOutOneLine(probe);
    const QList<QGlyphRun> runs = line.glyphRuns(at, length);
    if (runs.size() == 1 && runs.front().glyphIndexes().size() == 1 && isColourBitmapFont(runs.front().rawFont())) {
        const QGlyphRun &run = runs.front();
        QTextLayout standIn(context + kStandIn + QString(length - 1, kStandInExtension), font);
        emoji = std::make_shared<ColourEmoji>();
        emoji->spacing = run.boundingRect().width() - widthOf(layOutOneLine(standIn), at, length);
        emoji->ascent = run.rawFont().ascent();
        emoji->descent = run.rawFont().descent();
        emoji->glyph = run;
        const QPointF baseline(run.boundingRect().x(), line.y() + line.ascent());
        emoji->glyph.setPositions({run.positions().front() - baseline});
        // The advance, as high as the emoji font reaches, with a pixel around it for a picture
        // wider than its advance.
        emoji->box = QRectF(-1, -std::ceil(emoji->ascent) - 1, std::ceil(run.boundingRect().width()) + 2,
                            std::ceil(emoji->ascent) + std::ceil(emoji->descent) + 2);
    }
    shared().emoji.insert(key, emoji);
    return emoji;
}

// A character Qt may draw from a colour emoji font: of no script and neutral in direction (as
// every emoji is that is not a flag or a keycap), from the symbol blocks on or a sign like ©.
bool mayBeEmoji(char32_t c)
{
    return (c >= 0x2000 || c == 0xA9 || c == 0xAE) && QChar::direction(c) == QChar::DirON
        && QChar::script(c) <= QChar::Script_Common;
}

// The boxes that cover the characters from `from` up to `to` of `text` on `line` (a line of `top`
// and `height` in the row), left to right: one for each visual run of them. On a line that mixes
// directions the selected characters need not lie side by side (in "שלום 12345 עולם" the
// characters "ום 123" make two runs with "45" between them), so the edges of the range alone do
// not bound them; Qt gives each run of glyphs of a range the box of its characters. Runs that
// touch make one box.
QList<QRectF> selectionOnLine(const QTextLine &line, const QString &text, qreal top, qreal height, int from,
                              int to)
{
    const int start = std::max(from, line.textStart());
    const int end = std::min(to, line.textStart() + line.textLength());
    QList<QRectF> spans;
    if (end <= start)
        return spans;
    for (const QGlyphRun &run : line.glyphRuns(start, end - start))
        spans.append(QRectF(run.boundingRect().x(), top, run.boundingRect().width(), height));
    // A tab has no glyphs: its run is the space up to its tab stop.
    for (int i = start; i < end; ++i) {
        if (text.at(i) == QLatin1Char('\t')) {
            const qreal a = line.cursorToX(i);
            const qreal b = line.cursorToX(i + 1);
            spans.append(QRectF(std::min(a, b), top, std::abs(b - a), height));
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

std::shared_ptr<const LogRowLayout> LogRowLayout::of(const QString &text, const QFont &font, qreal width)
{
    const QString key = text + QLatin1Char('\x1f') + font.key() + QLatin1Char('\x1f') + QString::number(width);
    if (const std::shared_ptr<const LogRowLayout> *kept = shared().layouts.object(key))
        return *kept;
    auto made = std::make_shared<const LogRowLayout>(text, font, width);
    shared().layouts.insert(key, new std::shared_ptr<const LogRowLayout>(made));
    return made;
}

LogRowLayout::LogRowLayout(const QString &text, const QFont &font, qreal width)
    : _layout(text, font)
{
    // Stand-ins for the colour emoji. A character of no script takes the script of the text before
    // it (or after it, at the start), and with it the fonts Qt falls back to: the emoji is looked
    // up after a character of that script.
    struct StandIn {
        int start = 0;
        int length = 0;
        std::shared_ptr<const ColourEmoji> emoji;
    };
    QList<StandIn> standIns;
    QString shaped = text;
    QList<QTextLayout::FormatRange> formats;
    QString context;
    bool contextSeen = false;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (int start = 0, end = int(characters.toNextBoundary()); end > 0;
         start = end, end = int(characters.toNextBoundary())) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        const char32_t first = codePointAt(cluster, 0);
        if (QChar::script(first) > QChar::Script_Common) {
            context = cluster.left(QChar::requiresSurrogates(first) ? 2 : 1).toString();
            contextSeen = true;
            continue;
        }
        if (!mayBeEmoji(first))
            continue;
        if (!contextSeen) {
            for (qsizetype i = end; i < text.size(); i += QChar::requiresSurrogates(codePointAt(text, i)) ? 2 : 1) {
                const char32_t c = codePointAt(text, i);
                if (QChar::script(c) > QChar::Script_Common) {
                    context = QString::fromUcs4(&c, 1);
                    break;
                }
            }
            contextSeen = true;
        }
        std::shared_ptr<const ColourEmoji> emoji = colourEmoji(cluster.toString(), context, font);
        if (!emoji)
            continue;
        shaped[start] = kStandIn;
        for (int i = start + 1; i < end; ++i)
            shaped[i] = kStandInExtension;
        QTextLayout::FormatRange format;
        format.start = start;
        format.length = end - start;
        format.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.format.setFontLetterSpacing(emoji->spacing);
        format.format.setForeground(Qt::transparent);
        formats.append(format);
        standIns.append({start, end - start, std::move(emoji)});
    }

    _layout.setText(shaped);
    _layout.setFormats(formats);
    setRowOptions(_layout, text);
    _layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = _layout.createLine(); line.isValid(); line = _layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 0));
        // An emoji font that reaches further up or down than the line's own fonts makes the line
        // higher, as in Qt's layout of the emoji itself.
        qreal ascent = line.ascent();
        qreal descent = line.descent();
        for (const StandIn &standIn : std::as_const(standIns)) {
            if (standIn.start >= line.textStart() && standIn.start < line.textStart() + line.textLength()) {
                ascent = std::max(ascent, standIn.emoji->ascent);
                descent = std::max(descent, standIn.emoji->descent);
            }
        }
        const qreal height = ascent == line.ascent() && descent == line.descent() ? line.height()
                                                                                  : std::ceil(ascent + descent);
        line.setPosition(QPointF(0, y + ascent - line.ascent()));
        _lines.append({y, height});
        y += height;
    }
    _layout.endLayout();
    _height = y;

    for (const StandIn &standIn : std::as_const(standIns)) {
        const QTextLine line = _layout.lineForTextPosition(standIn.start);
        const QList<QGlyphRun> runs = line.glyphRuns(standIn.start, standIn.length);
        if (runs.isEmpty())
            continue;
        _pictures.append({QPointF(runs.front().boundingRect().x(), line.y() + line.ascent()), standIn.emoji});
    }
}

QRectF LogRowLayout::textBounds() const
{
    QRectF bounds;
    for (int i = 0; i < _layout.lineCount(); ++i) {
        const QTextLine line = _layout.lineAt(i);
        bounds |= QRectF(line.naturalTextRect().x(), _lines[i].top, line.naturalTextWidth(), _lines[i].height);
    }
    return bounds;
}

int LogRowLayout::positionAt(qreal x, qreal y) const
{
    const QString &text = _layout.text();  // of the same length and characters' edges as the row's
    if (text.isEmpty() || _layout.lineCount() == 0)
        return 0;
    int index = _layout.lineCount() - 1;
    for (int i = 0; i < _layout.lineCount() - 1; ++i) {
        if (y < _lines[i].top + _lines[i].height) {
            index = i;
            break;
        }
    }
    const QTextLine line = _layout.lineAt(index);
    const int position = line.xToCursor(x, QTextLine::CursorBetweenCharacters);
    const int before = characterEdge(text, position, CharacterEdge::Before);
    const int after = characterEdge(text, position, CharacterEdge::After);
    if (before == after)
        return position;
    return std::abs(line.cursorToX(before) - x) <= std::abs(line.cursorToX(after) - x) ? before : after;
}

QList<QRectF> LogRowLayout::rectangles(int from, int to) const
{
    QList<QRectF> boxes;
    from = std::clamp(from, 0, int(_layout.text().size()));
    to = std::clamp(to, 0, int(_layout.text().size()));
    if (to <= from)
        return boxes;
    for (int i = 0; i < _layout.lineCount(); ++i)
        boxes += selectionOnLine(_layout.lineAt(i), _layout.text(), _lines[i].top, _lines[i].height, from, to);
    return boxes;
}

QRectF LogRowLayout::paint(QImage &picture, qreal ratio, const QColor &color) const
{
    const QRectF bounds = textBounds();
    if (bounds.isEmpty()) {
        picture = QImage();
        return {};
    }
    // Whole pixels around the text, with a little room for glyphs that reach past their advance.
    const qreal room = 2;
    const QRectF area(QPointF(std::floor(bounds.left() - room), std::floor(bounds.top())),
                      QPointF(std::ceil(bounds.right() + room), std::ceil(bounds.bottom())));
    const QSize needed(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio)));
    // The last picture is drawn into again when nothing else holds it any more (its texture was
    // made from it) and it is as high and not much wider. A new picture for each new line was
    // memory taken from the system and given back frame after frame, each page of it faulted in
    // anew: during a flood, most of the time the rows took to draw.
    constexpr int kStep = 128;  // device pixels: lines of about the same length fit one picture
    const bool again = !picture.isNull() && picture.isDetached() && picture.devicePixelRatio() == ratio
        && picture.format() == QImage::Format_ARGB32_Premultiplied && picture.height() == needed.height()
        && picture.width() >= needed.width() && picture.width() < needed.width() + 2 * kStep;
    if (!again) {
        picture = QImage(QSize((needed.width() + kStep - 1) / kStep * kStep, needed.height()),
                         QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
    }
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    draw(painter, -area.topLeft(), color);
    painter.end();
    return QRectF(area.topLeft(), QSizeF(picture.width() / ratio, picture.height() / ratio));
}

void LogRowLayout::draw(QPainter &painter, const QPointF &origin, const QColor &color) const
{
    painter.setPen(color);
    _layout.draw(&painter, origin);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    for (const Picture &picture : _pictures)
        painter.drawImage(origin + picture.origin + picture.emoji->box.topLeft(), picture.emoji->pictureAt(ratio));
}

namespace {

// The emoji the studio's own job-log lines start or end with.
constexpr QStringView kStudioEmoji[] = {
    u"✅", u"❌", u"⚠️", u"🎭", u"🔗", u"📝", u"♻️", u"▶", u"🗺️", u"📊", u"🧭", u"📦", u"🎉", u"🖼️", u"🔍",
    u"📄", u"🎯", u"📐", u"🎬", u"🧩", u"🔄", u"🔁", u"📸", u"📋", u"📂", u"📁", u"🚀", u"💾", u"🔧", u"⏳",
};

void prepareSome()
{
    Shared &p = shared();
    p.scheduled = false;
    QElapsedTimer clock;
    clock.start();
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Whole lines until a few milliseconds went: a font's first load alone may take longer.
    while (!p.waiting.isEmpty() && clock.elapsed() < 4) {
        const Shared::Preparing line = p.waiting.takeFirst();
        const std::shared_ptr<const LogRowLayout> layout = LogRowLayout::of(line.text, line.font, 1e4);
        const QRectF bounds = layout->textBounds();
        if (bounds.isEmpty())
            continue;
        // Drawn as a row draws, so that the glyphs' pictures are in the font engines' caches.
        QImage picture(QSize(int(std::ceil(bounds.right() * ratio)) + 1, int(std::ceil(bounds.bottom() * ratio)) + 1),
                       QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        layout->draw(painter, QPointF(0, 0), Qt::white);
    }
    if (!p.waiting.isEmpty()) {
        p.scheduled = true;
        QTimer::singleShot(0, qApp, &prepareSome);
    }
}

} // namespace

void LogTextLayout::prepare(const QFont &font)
{
    Shared &p = shared();
    if (p.prepared.contains(font.key()))
        return;
    p.prepared.insert(font.key());
    // Every printable ASCII character: tools write in them.
    QString ascii;
    for (char c = '!'; c <= '~'; ++c)
        ascii += QLatin1Char(c);
    p.waiting.append({ascii, font});
    // Words in the studio's languages (English, Korean, Japanese): the scripts its users' paths and
    // translated tools' lines come in. An emoji starts a line (it takes the script of the words
    // after it) and ends one (of the words before it).
    for (const QStringView words : {u"Log", u"로그 기록", u"ログ 記録"}) {
        p.waiting.append({words.toString(), font});
        for (const QStringView emoji : kStudioEmoji) {
            const QString e = emoji.toString();
            p.waiting.append({e + QLatin1Char(' ') + words.toString() + QLatin1Char(' ') + e, font});
        }
    }
    if (!p.scheduled) {
        p.scheduled = true;
        QTimer::singleShot(0, qApp, &prepareSome);
    }
}

int LogTextLayout::positionAt(const QString &text, const QFont &font, qreal width, qreal x, qreal y)
{
    return LogRowLayout::of(text, font, width)->positionAt(x, y);
}

QVariantList LogTextLayout::rectangles(const QString &text, const QFont &font, qreal width, int from, int to)
{
    QVariantList boxes;
    for (const QRectF &box : LogRowLayout::of(text, font, width)->rectangles(from, to))
        boxes.append(box);
    return boxes;
}

LogRow::LogRow(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void LogRow::setText(const QString &text)
{
    if (_text == text)
        return;
    _text = text;
    layOut();
    emit textChanged();
}

void LogRow::setFont(const QFont &font)
{
    if (_font == font)
        return;
    _font = font;
    layOut();
    emit fontChanged();
}

void LogRow::setColor(const QColor &color)
{
    if (_color == color)
        return;
    _color = color;
    polish();
    emit colorChanged();
}

void LogRow::componentComplete()
{
    QQuickItem::componentComplete();
    layOut();
}

void LogRow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        layOut();
}

void LogRow::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        polish();
}

// Until the row is complete its text, font and width come one by one: it lays out once, then.
void LogRow::layOut()
{
    if (!isComponentComplete())
        return;
    _layout = LogRowLayout::of(_text, _font, width());
    setImplicitHeight(_layout->height());
    polish();
}

void LogRow::updatePolish()
{
    _pictureChanged = true;
    update();
    if (!_layout || !window()) {
        _picture = QImage();
        return;
    }
    _pictureRect = _layout->paint(_picture, window()->effectiveDevicePixelRatio(), _color);
}

QSGNode *LogRow::updatePaintNode(QSGNode *node, UpdatePaintNodeData *)
{
    if (!_pictureChanged)
        return node;
    _pictureChanged = false;
    delete node;  // with the texture it owns
    if (_picture.isNull())
        return nullptr;
    auto *image = window()->createImageNode();
    // In the shared atlas the rows draw in one batch, and a new row's picture is a part of one
    // texture to fill, not a texture to make (software GL pays for each).
    image->setTexture(window()->createTextureFromImage(_picture, QQuickWindow::TextureCanUseAtlas));
    image->setOwnsTexture(true);
    image->setFiltering(QSGTexture::Nearest);  // whole pixels, also while the view stands between two
    image->setRect(_pictureRect);
    image->setSourceRect(QRectF(QPointF(0, 0), image->texture()->textureSize()));
    return image;
}

} // namespace zorv
