// Switches the mask canvas between large photos, as the mask editor does when the user steps
// through frames, and measures how long the UI thread goes without turning its event loop.
//
//   bench_mask_canvas [images=4] [switches=24] [width=6000] [height=4000] [viewWidth=1280] [viewHeight=800]
//
// Each photo is a JPEG with real detail (noise, gradients, edges) and comes with a stored mask
// PNG of the same size, shown tinted as the editor shows it. For every switch it waits until the
// picture and the tinted mask are on screen. It prints the time to picture per switch, the longest
// stall of the UI thread (a 1 ms timer measures the gaps between its ticks) and the longest gap
// between rendered frames while the view keeps rendering; then the same while zoomed and panned;
// and, for reference, the same meters while nothing changes (the machine's own noise) and what
// decoding one whole photo on the UI thread would have cost.

#include "core/qml_screen.h"
#include "masks/mask_canvas.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cstdio>

using namespace zorv;

namespace {

const QByteArray kScreen = R"(
import QtQuick
import Zorv.Studio

Rectangle {
    color: "#161616"
    MaskCanvas {
        objectName: "canvas"
        anchors.fill: parent
        showExisting: true
    }
}
)";

// The longest gap between ticks of a 1 ms timer since the last reset.
class StallMeter
{
public:
    StallMeter()
    {
        _ticker.setInterval(1);
        _ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_ticker, &QTimer::timeout, [this] { _longest = std::max(_longest, _gap.restart()); });
        _gap.start();
        _ticker.start();
    }
    void reset()
    {
        _longest = 0;
        _gap.restart();
    }
    [[nodiscard]] qint64 longest() const { return _longest; }

private:
    QTimer _ticker;
    QElapsedTimer _gap;
    qint64 _longest = 0;
};

// The longest gap between two rendered frames since the last reset; the view is asked for a new
// frame after every one, as an animation would.
class FrameMeter
{
public:
    explicit FrameMeter(QQuickView &view)
        : _view(view)
    {
        QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [this] {
            if (_gap.isValid())
                _longest = std::max(_longest, _gap.restart());
            else
                _gap.start();
            ++_frames;
            _view.update();
        });
        _view.update();
    }
    void reset()
    {
        _longest = 0;
        _frames = 0;
        _gap.invalidate();
        _view.update();
    }
    [[nodiscard]] qint64 longest() const { return _longest; }
    [[nodiscard]] int frames() const { return _frames; }

private:
    QQuickView &_view;
    QElapsedTimer _gap;
    qint64 _longest = 0;
    int _frames = 0;
};

QImage photo(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv((seed * 70) % 360, 160, 200));
    gradient.setColorAt(1, QColor::fromHsv((seed * 70 + 150) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(quint32(seed + 1));
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QPen(QColor::fromRgb(random.generate()), 1 + random.bounded(12)));
        painter.drawLine(random.bounded(size.width()), random.bounded(size.height()), random.bounded(size.width()),
                         random.bounded(size.height()));
    }
    painter.end();
    // Sensor-like grain, so the JPEG keeps real detail to decode.
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(random.bounded(33)) - 16;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                           std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

QByteArray storedMask(QSize size, int seed)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(Qt::white);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(size.width() * (0.3 + 0.1 * (seed % 4)), size.height() * 0.5), size.width() * 0.2,
                        size.height() * 0.3);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    mask.save(&buffer, "PNG");
    return bytes;
}

QCoro::Task<> settle(QQuickView &view, int ms)
{
    view.update();
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

struct SwitchFigures {
    qint64 slowestPicture = 0;
    qint64 totalPicture = 0;
    qint64 stall = 0;
    qint64 frameGap = 0;
    int frames = 0;
};

QCoro::Task<SwitchFigures> switchAll(QQuickView &view, MaskCanvas *canvas, const QStringList &paths,
                                      const QList<QByteArray> &masks, QSize size, int switches)
{
    StallMeter stalls;
    FrameMeter frames(view);
    co_await settle(view, 30);
    stalls.reset();
    frames.reset();
    SwitchFigures figures;
    for (int i = 0; i < switches; ++i) {
        QElapsedTimer clock;
        clock.start();
        const int k = (i + 1) % int(paths.size());
        canvas->setImageSize(QSizeF(size));
        canvas->setImagePath(paths.at(k));
        canvas->setExistingMask(masks.at(k));
        while (canvas->frameStatus() != MaskCanvas::FrameStatus::Ready || canvas->layersPending()) {
            if (canvas->frameStatus() == MaskCanvas::FrameStatus::Failed) {
                std::fprintf(stderr, "cannot decode %s\n", qPrintable(paths.at(k)));
                co_return figures;
            }
            co_await qCoro(&view, &QQuickWindow::frameSwapped);
        }
        // The frame that shows the new picture.
        co_await qCoro(&view, &QQuickWindow::frameSwapped);
        const qint64 took = clock.elapsed();
        figures.slowestPicture = std::max(figures.slowestPicture, took);
        figures.totalPicture += took;
    }
    co_await settle(view, 20);
    figures.stall = stalls.longest();
    figures.frameGap = frames.longest();
    figures.frames = frames.frames();
    co_return figures;
}

QCoro::Task<int> run(int count, int switches, QSize size, QSize viewSize)
{
    QTemporaryDir dir;
    QStringList paths;
    QList<QByteArray> masks;
    {
        QElapsedTimer making;
        making.start();
        qint64 bytes = 0;
        for (int i = 0; i < count; ++i) {
            const QString path = dir.filePath(QStringLiteral("frame_%1.jpg").arg(i));
            if (!photo(size, i).save(path, "JPG", 92))
                co_return 1;
            bytes += QFileInfo(path).size();
            paths.append(path);
            masks.append(storedMask(size, i));
        }
        std::printf("%d photos of %dx%d (%lld KiB each on average) and their stored masks, made in %lld ms\n", count,
                    size.width(), size.height(), bytes / count / 1024, making.elapsed());
    }

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(viewSize);
    QQmlComponent component(view.engine());
    component.setData(kScreen, qmlScreenUrl(u"BenchInline.qml"));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        co_return 1;
    }
    view.setContent(component.url(), &component, root);
    view.show();
    auto *canvas = root->findChild<MaskCanvas *>(QStringLiteral("canvas"));
    if (!canvas)
        co_return 1;
    // The first picture, so every measured switch replaces one on show.
    canvas->setImageSize(QSizeF(size));
    canvas->setImagePath(paths.first());
    canvas->setExistingMask(masks.first());
    while (canvas->frameStatus() != MaskCanvas::FrameStatus::Ready || canvas->layersPending())
        co_await settle(view, 5);
    std::printf("view %dx%d: picture decoded at %dx%d, fit scale %.3f\n", viewSize.width(), viewSize.height(),
                canvas->frameSize().width(), canvas->frameSize().height(), canvas->canvasState()->fitScale());

    {
        // The machine's own noise: the same meters while nothing changes on screen.
        StallMeter stalls;
        FrameMeter frames(view);
        co_await settle(view, 30);
        stalls.reset();
        frames.reset();
        co_await settle(view, 3000);
        std::printf("idle for 3 s with the picture on show: longest UI-thread stall %lld ms; longest gap between "
                    "frames %lld ms (%d frames)\n",
                    stalls.longest(), frames.longest(), frames.frames());
    }

    qint64 worst = 0;
    const SwitchFigures plain = co_await switchAll(view, canvas, paths, masks, size, switches);
    worst = std::max(worst, plain.stall);
    std::printf("switch %d times: time to picture %lld ms on average, %lld ms at most; longest UI-thread stall "
                "%lld ms; longest gap between frames %lld ms (%d frames)\n",
                switches, plain.totalPicture / std::max(1, switches), plain.slowestPicture, plain.stall, plain.frameGap,
                plain.frames);

    // Zoomed in 8 times and panned: a small part of the picture shows enlarged.
    canvas->canvasState()->zoomAt(QPointF(viewSize.width() / 2.0, viewSize.height() / 2.0), 8);
    canvas->canvasState()->panBy(QPointF(-200, 120));
    const SwitchFigures zoomed = co_await switchAll(view, canvas, paths, masks, size, switches);
    worst = std::max(worst, zoomed.stall);
    std::printf("switch %d times at zoom 8: time to picture %lld ms on average, %lld ms at most; longest UI-thread "
                "stall %lld ms; longest gap between frames %lld ms (%d frames)\n",
                switches, zoomed.totalPicture / std::max(1, switches), zoomed.slowestPicture, zoomed.stall,
                zoomed.frameGap, zoomed.frames);
    canvas->resetZoom();

    {
        // What the bounded decode avoids: one whole photo read on the UI thread.
        QElapsedTimer whole;
        whole.start();
        QImageReader reader(paths.first());
        const QImage full = reader.read();
        std::printf("for reference: decoding one whole %dx%d photo takes %lld ms (the canvas never does this on "
                    "the UI thread)\n",
                    full.width(), full.height(), whole.elapsed());
    }
    std::printf("longest UI-thread stall over all steps: %lld ms (goal: at most 16 ms)\n", worst);
    delete root;
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const auto arg = [&](int i, int fallback) { return argc > i ? QString::fromLocal8Bit(argv[i]).toInt() : fallback; };
    const int count = std::max(2, arg(1, 4));
    const int switches = arg(2, 24);
    const QSize size(arg(3, 6000), arg(4, 4000));
    const QSize viewSize(arg(5, 1280), arg(6, 800));
    return QCoro::waitFor(run(count, switches, size, viewSize));
}
