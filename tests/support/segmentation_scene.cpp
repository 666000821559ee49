#include "segmentation_scene.h"

#include <QDir>
#include <QPainter>
#include <QRandomGenerator>

namespace zorv::test {

QRectF SegmentationScene::objectBox(int index) const
{
    const QPointF c = centre(index);
    return {c.x() - radii.width(), c.y() - radii.height(), 2 * radii.width(), 2 * radii.height()};
}

QImage SegmentationScene::frame(int index) const
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator noise(20261215);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const bool tile = ((x / 20) + (y / 20)) % 2 == 0;
            const int base = tile ? 120 : 160;
            const int n = int(noise.bounded(50)) - 25;
            const int g = qBound(0, base + n, 255);
            line[x] = qRgb(qBound(0, g - 10, 255), g, qBound(0, g + 8, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(70, 90, 60), 3));
    for (int x = -size.height(); x < size.width(); x += 28)
        painter.drawLine(x, 0, x + size.height(), size.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 70, 200));
    painter.drawRect(QRectF(230, 150, 60, 55));
    painter.setBrush(QColor(235, 130, 30));
    painter.drawEllipse(centre(index), radii.width(), radii.height());
    return image;
}

QImage SegmentationScene::truth(int index) const
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre(index), radii.width(), radii.height());
    return mask;
}

QStringList SegmentationScene::writeFrames(const QString &folder, int count) const
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("frame_%1.png").arg(i + 1, 5, 10, QLatin1Char('0')));
        if (!frame(i).save(path))
            return {};
        paths << path;
    }
    return paths;
}

namespace {
struct Counts {
    qint64 both = 0;
    qint64 maskOnly = 0;
    qint64 truthOnly = 0;
};

Counts countOverlap(const QImage &mask, const QImage &truth, bool whiteIsObject)
{
    Counts counts;
    const QImage m = mask.convertToFormat(QImage::Format_Grayscale8);
    const QImage t = truth.convertToFormat(QImage::Format_Grayscale8);
    if (m.size() != t.size())
        return counts;
    for (int y = 0; y < m.height(); ++y) {
        const uchar *ml = m.constScanLine(y);
        const uchar *tl = t.constScanLine(y);
        for (int x = 0; x < m.width(); ++x) {
            const bool inMask = whiteIsObject ? ml[x] > 127 : ml[x] <= 127;
            const bool inTruth = tl[x] > 127;
            if (inMask && inTruth)
                ++counts.both;
            else if (inMask)
                ++counts.maskOnly;
            else if (inTruth)
                ++counts.truthOnly;
        }
    }
    return counts;
}
} // namespace

double maskIoU(const QImage &mask, const QImage &truth, bool whiteIsObject)
{
    const Counts c = countOverlap(mask, truth, whiteIsObject);
    const qint64 unionCount = c.both + c.maskOnly + c.truthOnly;
    return unionCount == 0 ? 0.0 : double(c.both) / double(unionCount);
}

double maskOutsideShare(const QImage &mask, const QImage &truth, bool whiteIsObject)
{
    const Counts c = countOverlap(mask, truth, whiteIsObject);
    const qint64 marked = c.both + c.maskOnly;
    return marked == 0 ? 0.0 : double(c.maskOnly) / double(marked);
}

} // namespace zorv::test
