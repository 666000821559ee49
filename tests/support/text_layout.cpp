#include "text_layout.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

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
            if (contentWidth > item->width() + 1.0)
                out << QStringLiteral("%1 is %2 wide in a box of %3").arg(name).arg(contentWidth).arg(item->width());
            if (contentHeight > item->height() + 1.0)
                out << QStringLiteral("%1 is %2 high in a box of %3").arg(name).arg(contentHeight).arg(item->height());
        }
        if (!text.isEmpty() && item->window()) {
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (box.left() < -0.5 || box.right() > item->window()->width() + 0.5)
                out << QStringLiteral("%1 reaches past the window (%2 to %3)").arg(name).arg(box.left()).arg(box.right());
        }
    }
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

} // namespace

QStringList clippedTexts(QQuickItem *root)
{
    QStringList out;
    collect(root, out);
    return out;
}

} // namespace zorv::test
