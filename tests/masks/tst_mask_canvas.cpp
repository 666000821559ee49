// The mask canvas: pointer input through real mouse events on an offscreen window turned into
// points, boxes, rectangles and polygons in stored pixels, the fit, EXIF turning, zoom and pan,
// the bounded decode and the tinted layers.
#include "masks/mask_canvas.h"

#include "core/translations.h"
#include "screenshot.h"

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include "test_time.h"

using namespace Qt::StringLiterals;
using namespace zorv;
using namespace zorv::test;

Q_DECLARE_METATYPE(zorv::MaskCanvas::Tool)

namespace {

const QByteArray kCanvasQml = R"(
import QtQuick
import Zorv.Studio

MaskCanvas {
    objectName: "canvas"
}
)";

constexpr QSize kView(800, 800);

// Where the raw point (x, y) of a W x H stored picture lands on the upright picture, written out
// from the EXIF definition rather than taken from the code under test.
QPointF uprightOf(int orientation, QPointF raw, QSizeF size)
{
    const double x = raw.x();
    const double y = raw.y();
    const double W = size.width();
    const double H = size.height();
    switch (orientation) {
    case 2: return {W - x, y};
    case 3: return {W - x, H - y};
    case 4: return {x, H - y};
    case 5: return {y, x};
    case 6: return {H - y, x};
    case 7: return {H - y, W - x};
    case 8: return {y, W - x};
    default: return raw;
    }
}

QPointF pointArg(const QSignalSpy &spy, int i = 0)
{
    return spy.at(i).at(0).toPointF();
}

bool near(QPointF a, QPointF b, double tolerance)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A canvas filling an 800 x 800 offscreen window.
struct CanvasFixture {
    ScreenHarness harness{kView};
    MaskCanvas *canvas = nullptr;
    QWindow *window = nullptr;
    std::unique_ptr<QSignalSpy> points, boxes, rects, polygons;

    bool load()
    {
        if (!harness.loadText(kCanvasQml))
            return false;
        canvas = qobject_cast<MaskCanvas *>(harness.root());
        window = harness.view();
        if (!canvas)
            return false;
        points = std::make_unique<QSignalSpy>(canvas, &MaskCanvas::point);
        boxes = std::make_unique<QSignalSpy>(canvas, &MaskCanvas::box);
        rects = std::make_unique<QSignalSpy>(canvas, &MaskCanvas::rect);
        polygons = std::make_unique<QSignalSpy>(canvas, &MaskCanvas::polygon);
        return true;
    }
    // A picture-less canvas of the given stored size: the pointer rules need no decoded frame.
    void configure(QSizeF stored, int orientation = 1, MaskCanvas::Tool tool = MaskCanvas::Tool::Points)
    {
        canvas->setImageSize(stored);
        canvas->setOrientationValue(orientation);
        canvas->setTool(tool);
    }
    [[nodiscard]] int events() const
    {
        return int(points->size() + boxes->size() + rects->size() + polygons->size());
    }
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton, QPoint releaseAt = QPoint(-1, -1),
               Qt::KeyboardModifiers releaseModifiers = Qt::NoModifier)
    {
        QTest::mousePress(window, button, Qt::NoModifier, at);
        if (releaseAt != QPoint(-1, -1) && releaseAt != at)
            QTest::mouseMove(window, releaseAt);
        else
            releaseAt = at;
        QTest::mouseRelease(window, button, releaseModifiers, releaseAt);
    }
    void drag(QPoint from, const QList<QPoint> &moves, QPoint releaseAt, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(window, button, Qt::NoModifier, from);
        for (const QPoint &p : moves)
            QTest::mouseMove(window, p);
        QTest::mouseRelease(window, button, Qt::NoModifier, releaseAt);
    }
    void wheel(QPoint at, int notches)
    {
        QWheelEvent event(QPointF(at), window->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &event);
    }
    bool waitFrame()
    {
        return zorv::test::waitUntil([this] {
            return canvas->frameStatus() == MaskCanvas::FrameStatus::Ready
                   || canvas->frameStatus() == MaskCanvas::FrameStatus::Failed;
        }, 10000);
    }
    bool waitLayers()
    {
        return zorv::test::waitUntil([this] { return !canvas->layersPending(); }, 10000);
    }
};

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestMaskCanvas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Translations::instance().setLocale(u"en-US"_s);
    }

    // The fit of a 4000 x 3000 picture into 800 x 800, and a click through it.
    void fitAndClick()
    {
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000));
        MaskCanvasState *state = f.canvas->canvasState();
        QCOMPARE(state->fitScale(), 0.2);
        QCOMPARE(state->fitted(), QSizeF(800, 600));
        QCOMPARE(state->origin(), QPointF(0, 100));
        f.click(QPoint(400, 400));
        QCOMPARE(f.points->size(), 1);
        QCOMPARE(pointArg(*f.points), QPointF(2000, 1500));
        QCOMPARE(f.points->at(0).at(1).toBool(), true);

        // A frame whose size could not be read fits nothing, and a click there marks nothing.
        f.configure(QSizeF(0, 0));
        QCOMPARE(state->fitted(), QSizeF(0, 0));
        f.click(QPoint(400, 400));
        QCOMPARE(f.points->size(), 1);
    }

    void pointClicks_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<Qt::KeyboardModifiers>("releaseModifiers");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("zoomNotches");
        QTest::addColumn<bool>("added");
        QTest::addColumn<bool>("positive");
        // 4000 x 3000 in 800 x 800: the picture spans y 100..700, 5 stored pixels per screen pixel.
        QTest::addRow("left click is positive") << Qt::LeftButton << Qt::KeyboardModifiers() << QPoint(200, 300)
                                                << QPoint(200, 300) << 0 << true << true;
        QTest::addRow("right click is negative") << Qt::RightButton << Qt::KeyboardModifiers() << QPoint(200, 300)
                                                 << QPoint(200, 300) << 0 << true << false;
        QTest::addRow("alt held at the release is negative")
            << Qt::LeftButton << Qt::KeyboardModifiers(Qt::AltModifier) << QPoint(200, 300) << QPoint(200, 300) << 0
            << true << false;
        QTest::addRow("moved 5 px still a click") << Qt::LeftButton << Qt::KeyboardModifiers() << QPoint(200, 300)
                                                  << QPoint(205, 300) << 0 << true << true;
        QTest::addRow("moved 6 px is a drag") << Qt::LeftButton << Qt::KeyboardModifiers() << QPoint(200, 300)
                                              << QPoint(206, 300) << 0 << false << true;
        QTest::addRow("right button moved 6 px is a drag")
            << Qt::RightButton << Qt::KeyboardModifiers() << QPoint(200, 300) << QPoint(200, 306) << 0 << false << true;
        // Zoomed in, the rule stays in screen pixels (5 screen px are far fewer image pixels).
        QTest::addRow("zoomed, moved 5 px still a click") << Qt::LeftButton << Qt::KeyboardModifiers()
                                                          << QPoint(400, 400) << QPoint(403, 404) << 15 << true << true;
        QTest::addRow("zoomed, moved 6 px is a drag") << Qt::LeftButton << Qt::KeyboardModifiers() << QPoint(400, 400)
                                                      << QPoint(406, 400) << 15 << false << true;
        QTest::addRow("click on the margin above the picture")
            << Qt::LeftButton << Qt::KeyboardModifiers() << QPoint(400, 50) << QPoint(400, 50) << 0 << false << true;
        QTest::addRow("click on the margin below the picture")
            << Qt::LeftButton << Qt::KeyboardModifiers() << QPoint(400, 760) << QPoint(400, 760) << 0 << false << true;
    }

    void pointClicks()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(Qt::KeyboardModifiers, releaseModifiers);
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(int, zoomNotches);
        QFETCH(bool, added);
        QFETCH(bool, positive);
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000));
        MaskCanvasState *state = f.canvas->canvasState();
        if (zoomNotches)
            f.wheel(QPoint(400, 400), zoomNotches);
        // Where the press lands in stored pixels, from the view transformation before the press.
        const QPointF expected = (state->transform().inverted().map(QPointF(press)) - QPointF(0, 100)) * 5.0;
        f.click(press, button, release, releaseModifiers);
        QCOMPARE(f.points->size(), added ? 1 : 0);
        if (added) {
            QVERIFY2(near(pointArg(*f.points), expected, 0.01),
                     qPrintable(u"got %1,%2"_s.arg(pointArg(*f.points).x()).arg(pointArg(*f.points).y())));
            QCOMPARE(f.points->at(0).at(1).toBool(), positive);
        }
        QCOMPARE(f.events(), f.points->size());
    }

    // A click on a displayed pixel gives the stored pixel under it, whatever the EXIF turn; the
    // picture itself is shown turned the same way (a marker painted at that stored pixel shows
    // where it was clicked).
    void orientationMapping_data()
    {
        QTest::addColumn<int>("orientation");
        for (int o = 1; o <= 8; ++o)
            QTest::addRow("orientation %d", o) << o;
    }

    void orientationMapping()
    {
        QFETCH(int, orientation);
        QTemporaryDir dir;
        const QSize stored(400, 300);
        const QPointF marker(100, 50);
        QImage picture(stored, QImage::Format_RGB32);
        picture.fill(QColor(20, 40, 200));
        {
            QPainter painter(&picture);
            painter.fillRect(QRectF(marker - QPointF(12, 12), QSizeF(24, 24)), QColor(230, 30, 30));
        }
        const QString path = dir.filePath(u"frame.png"_s);
        QVERIFY(picture.save(path));

        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(stored), orientation);
        f.canvas->setImagePath(path);
        QVERIFY(f.waitFrame());
        QCOMPARE(f.canvas->frameStatus(), MaskCanvas::FrameStatus::Ready);

        // Scale 2 both ways up; the upright picture is centred.
        const QSizeF display = orientation >= 5 ? QSizeF(300, 400) : QSizeF(400, 300);
        const QPointF origin((800 - display.width() * 2) / 2, (800 - display.height() * 2) / 2);
        QCOMPARE(f.canvas->canvasState()->origin(), origin);
        const QPointF screen = origin + uprightOf(orientation, marker, QSizeF(stored)) * 2;

        const QImage shot = f.harness.grab(u"mask_canvas_orientation_%1"_s.arg(orientation));
        QVERIFY2(near(shot.pixelColor(screen.toPoint()), QColor(230, 30, 30), 30),
                 qPrintable(u"colour at the marker: %1"_s.arg(shot.pixelColor(screen.toPoint()).name())));

        f.click(screen.toPoint());
        QCOMPARE(f.points->size(), 1);
        QVERIFY2(near(pointArg(*f.points), marker, 0.01),
                 qPrintable(u"got %1,%2"_s.arg(pointArg(*f.points).x()).arg(pointArg(*f.points).y())));
        // The point is drawn back where it was clicked.
        QVERIFY(near(f.canvas->canvasState()->storedToScreen(pointArg(*f.points)), screen, 0.01));
    }

    void boxDrag_data()
    {
        QTest::addColumn<MaskCanvas::Tool>("tool");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<QRectF>("expected");  // empty: nothing is emitted
        using T = MaskCanvas::Tool;
        QTest::addRow("box drag") << T::Box << QPoint(100, 200) << QList<QPoint>{{200, 300}, {300, 400}}
                                  << QPoint(300, 400) << QRectF(QPointF(500, 500), QPointF(1500, 1500));
        QTest::addRow("dragged up and left has ordered corners")
            << T::Box << QPoint(300, 400) << QList<QPoint>{{100, 200}} << QPoint(100, 200)
            << QRectF(QPointF(500, 500), QPointF(1500, 1500));
        QTest::addRow("past the bottom-right corner is clamped")
            << T::Box << QPoint(400, 400) << QList<QPoint>{{830, 790}} << QPoint(830, 790)
            << QRectF(QPointF(2000, 1500), QPointF(4000, 3000));
        QTest::addRow("rect tool") << T::Rect << QPoint(100, 200) << QList<QPoint>{{300, 400}} << QPoint(300, 400)
                                   << QRectF(QPointF(500, 500), QPointF(1500, 1500));
        QTest::addRow("press without a move") << T::Box << QPoint(100, 200) << QList<QPoint>{} << QPoint(100, 200)
                                              << QRectF();
    }

    void boxDrag()
    {
        QFETCH(MaskCanvas::Tool, tool);
        QFETCH(QPoint, press);
        QFETCH(QList<QPoint>, moves);
        QFETCH(QPoint, release);
        QFETCH(QRectF, expected);
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000), 1, tool);
        f.drag(press, moves, release);
        QSignalSpy &spy = tool == MaskCanvas::Tool::Rect ? *f.rects : *f.boxes;
        QCOMPARE(f.events(), expected.isNull() ? 0 : 1);
        if (!expected.isNull())
            QCOMPARE(spy.at(0).at(0).toRectF(), expected);
        // The drag rectangle is gone once released.
        QVERIFY(!f.canvas->canvasState()->dragRect());
    }

    void polygonClicks_data()
    {
        // Clicks as (x, y, milliseconds since the previous click, right button); screen = stored / 5
        // + (0, 100) for the 4000 x 3000 picture.
        QTest::addColumn<QList<QList<int>>>("clicks");
        QTest::addColumn<int>("closedVertices");  // 0: nothing closed
        QTest::addColumn<int>("draftLeft");
        const QList<QList<int>> triangle{{100, 200, 0, 0}, {300, 200, 1000, 0}, {200, 400, 1000, 0}};
        QTest::addRow("a click 9 px from the first vertex closes")
            << (triangle + QList<QList<int>>{{109, 200, 1000, 0}}) << 3 << 0;
        QTest::addRow("a click 10 px from the first vertex adds a fourth")
            << (triangle + QList<QList<int>>{{110, 200, 1000, 0}}) << 0 << 4;
        QTest::addRow("a double click closes with the vertex of its first click")
            << QList<QList<int>>{{100, 200, 0, 0}, {300, 200, 1000, 0}, {200, 400, 1000, 0}, {203, 404, 300, 0}}
            << 3 << 0;
        QTest::addRow("the same two clicks 400 ms apart add two vertices")
            << QList<QList<int>>{{100, 200, 0, 0}, {300, 200, 1000, 0}, {200, 400, 1000, 0}, {203, 404, 400, 0}}
            << 0 << 4;
        QTest::addRow("a double click with two vertices changes nothing")
            << QList<QList<int>>{{100, 200, 0, 0}, {300, 200, 1000, 0}, {303, 200, 100, 0}} << 0 << 2;
        QTest::addRow("a right click with two vertices changes nothing")
            << QList<QList<int>>{{100, 200, 0, 0}, {300, 200, 1000, 0}, {500, 500, 1000, 1}} << 0 << 2;
        QTest::addRow("a right click with three closes without a vertex")
            << (triangle + QList<QList<int>>{{500, 500, 1000, 1}}) << 3 << 0;
    }

    void polygonClicks()
    {
        QFETCH(QList<QList<int>>, clicks);
        QFETCH(int, closedVertices);
        QFETCH(int, draftLeft);
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000), 1, MaskCanvas::Tool::Polygon);
        qint64 now = 10000;
        f.canvas->canvasState()->setClock([&now] { return now; });
        for (const QList<int> &c : clicks) {
            now += c[2];
            f.click(QPoint(c[0], c[1]), c[3] ? Qt::RightButton : Qt::LeftButton);
        }
        QCOMPARE(f.polygons->size(), closedVertices ? 1 : 0);
        if (closedVertices) {
            const auto polygon = f.polygons->at(0).at(0).value<QList<QPointF>>();
            QCOMPARE(polygon.size(), closedVertices);
            QCOMPARE(polygon.first(), QPointF(500, 500));
            QCOMPARE(polygon.at(1), QPointF(1500, 500));
        }
        QCOMPARE(f.canvas->canvasState()->draftSize(), draftLeft);
        QCOMPARE(f.events(), f.polygons->size());
    }

    void polygonPressMoves_data()
    {
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("vertices");
        QTest::addRow("8 px apart adds a vertex") << 8 << 1;
        QTest::addRow("9 px apart adds nothing") << 9 << 0;
    }

    void polygonPressMoves()
    {
        QFETCH(int, moved);
        QFETCH(int, vertices);
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000), 1, MaskCanvas::Tool::FixedPolygon);
        f.click(QPoint(200, 300), Qt::LeftButton, QPoint(200 + moved, 300));
        QCOMPARE(f.canvas->canvasState()->draftSize(), vertices);
        if (vertices)
            QCOMPARE(f.canvas->canvasState()->vertices().first(), QPointF(1000, 1000));
    }

    // The editor's keys and undo act on the draft; a new tool or image drops it.
    void draftOperations()
    {
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000), 1, MaskCanvas::Tool::Polygon);
        QVERIFY(!f.canvas->hasDraft());
        QVERIFY(!f.canvas->undoVertex());
        for (QPoint p : {QPoint(100, 200), QPoint(300, 200)})
            f.click(p);
        QVERIFY(f.canvas->hasDraft());
        QVERIFY(!f.canvas->closeDraft());  // two vertices are no polygon
        QCOMPARE(f.polygons->size(), 0);
        f.click(QPoint(200, 400));
        QTest::mouseMove(f.window, QPoint(250, 450));
        QVERIFY(f.canvas->canvasState()->hover());
        // The first vertex grows into the closing target only while the pointer is near it.
        QVERIFY(!f.canvas->canvasState()->canCloseAtFirst());
        QTest::mouseMove(f.window, QPoint(109, 200));
        QVERIFY(f.canvas->canvasState()->canCloseAtFirst());
        QCOMPARE(*f.canvas->canvasState()->hover(), QPointF(545, 500));
        QTest::mouseMove(f.window, QPoint(250, 450));
        QVERIFY(f.canvas->undoVertex());
        QCOMPARE(f.canvas->canvasState()->draftSize(), 2);
        QVERIFY(f.canvas->canvasState()->hover());  // undo keeps the hover line
        f.click(QPoint(200, 400));
        QVERIFY(f.canvas->closeDraft());
        QCOMPARE(f.polygons->size(), 1);
        QCOMPARE(f.polygons->at(0).at(0).value<QList<QPointF>>().size(), 3);
        QVERIFY(!f.canvas->hasDraft());
        QVERIFY(!f.canvas->canvasState()->hover());

        f.click(QPoint(100, 200));
        f.canvas->cancelDraft();
        QVERIFY(!f.canvas->hasDraft());
        f.click(QPoint(100, 200));
        f.canvas->setTool(MaskCanvas::Tool::FixedPolygon);
        QVERIFY(!f.canvas->hasDraft());
        f.click(QPoint(100, 200));
        f.canvas->setImagePath(u"/nowhere/other.png"_s);
        QVERIFY(!f.canvas->hasDraft());
        QCOMPARE(f.polygons->size(), 1);
    }

    // Zooming with the wheel and panning with the middle button move the picture, and a click
    // still reports the stored pixel under the pointer.
    void zoomAndPanKeepMapping()
    {
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000));
        MaskCanvasState *state = f.canvas->canvasState();
        // The stored pixel under (400, 400) stays there while zooming about it.
        f.wheel(QPoint(400, 400), 5);
        const double zoom = std::pow(1.1, 5);
        QVERIFY(qFuzzyCompare(state->zoom(), zoom));
        f.drag(QPoint(400, 400), {QPoint(420, 410), QPoint(460, 430)}, QPoint(460, 430), Qt::MiddleButton);
        QCOMPARE(f.events(), 0);
        // Screen = zoom * (local + origin - c) + c + pan, with c = (400, 400) and pan = (60, 30).
        const QPointF clickAt(300, 500);
        const QPointF local = (clickAt - QPointF(400, 400) - QPointF(60, 30)) / zoom + QPointF(400, 400) - QPointF(0, 100);
        f.click(clickAt.toPoint());
        QCOMPARE(f.points->size(), 1);
        QVERIFY2(near(pointArg(*f.points), local * 5, 0.01),
                 qPrintable(u"got %1,%2 want %3,%4"_s.arg(pointArg(*f.points).x())
                                .arg(pointArg(*f.points).y())
                                .arg(local.x() * 5)
                                .arg(local.y() * 5)));

        // The zoom stops at 24 times, and the pan at one view size beyond the picture.
        f.wheel(QPoint(400, 400), 60);
        QCOMPARE(state->zoom(), 24.0);
        f.drag(QPoint(10, 10), {QPoint(790, 790)}, QPoint(790, 790), Qt::MiddleButton);
        QVERIFY(state->transform().dx() <= 24.0 * 800 + 1e-6);
        f.canvas->resetZoom();
        QCOMPARE(state->zoom(), 1.0);
        QCOMPARE(state->transform(), QTransform());
        for (int i = 0; i < 10; ++i)
            f.drag(QPoint(100, 100), {QPoint(700, 700)}, QPoint(700, 700), Qt::MiddleButton);
        QCOMPARE(state->transform().dx(), 800.0);
        QCOMPARE(state->transform().dy(), 800.0);
    }

    // A primary drag with the points tool moves the view; it is a pan, not a click, even though
    // the picture followed the pointer.
    void pointsToolDragPans()
    {
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000));
        f.drag(QPoint(300, 300), {QPoint(320, 300), QPoint(340, 300)}, QPoint(340, 300));
        QCOMPARE(f.canvas->canvasState()->transform().dx(), 40.0);
        QCOMPARE(f.points->size(), 0);
    }

    // With drawing off no gesture reports anything, while zoom and pan still work.
    void disabledCanvasEmitsNothing_data()
    {
        QTest::addColumn<MaskCanvas::Tool>("tool");
        using T = MaskCanvas::Tool;
        QTest::addRow("points") << T::Points;
        QTest::addRow("box") << T::Box;
        QTest::addRow("rect") << T::Rect;
        QTest::addRow("polygon") << T::Polygon;
        QTest::addRow("fixed polygon") << T::FixedPolygon;
    }

    void disabledCanvasEmitsNothing()
    {
        QFETCH(MaskCanvas::Tool, tool);
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(4000, 3000), 1, tool);
        // Through the QML property the editor binds.
        QVERIFY(f.canvas->setProperty("enabled", false));
        QVERIFY(!f.canvas->inputEnabled());
        f.click(QPoint(200, 300));
        f.click(QPoint(200, 300), Qt::RightButton);
        f.drag(QPoint(100, 200), {QPoint(300, 400)}, QPoint(300, 400));
        for (QPoint p : {QPoint(100, 200), QPoint(300, 200), QPoint(200, 400), QPoint(100, 200)})
            f.click(p);
        f.click(QPoint(400, 400), Qt::RightButton);
        QCOMPARE(f.events(), 0);
        QVERIFY(!f.canvas->hasDraft());
        // A press while disabled is not completed by a release after enabling.
        QTest::mousePress(f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 300));
        f.canvas->setProperty("enabled", true);
        QTest::mouseRelease(f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 300));
        QCOMPARE(f.events(), 0);
        f.canvas->setProperty("enabled", false);

        f.wheel(QPoint(400, 400), 3);
        QVERIFY(f.canvas->canvasState()->zoom() > 1.3);
        const double before = f.canvas->canvasState()->transform().dx();
        f.drag(QPoint(400, 400), {QPoint(450, 400)}, QPoint(450, 400), Qt::MiddleButton);
        QCOMPARE(f.canvas->canvasState()->transform().dx(), before + 50);
        QCOMPARE(f.events(), 0);
    }

    void decodeWidth_data()
    {
        QTest::addColumn<QSizeF>("display");
        QTest::addColumn<double>("fittedWidth");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<int>("width");
        QTest::addRow("small view decodes 1600") << QSizeF(6000, 4000) << 600.0 << 1.0 << 1600;
        QTest::addRow("wide view decodes twice its width") << QSizeF(6000, 4000) << 1200.0 << 1.0 << 2400;
        QTest::addRow("device pixels count") << QSizeF(6000, 4000) << 1200.0 << 2.0 << 4800;
        QTest::addRow("never wider than the picture") << QSizeF(8000, 4000) << 3000.0 << 2.0 << 8000;
        QTest::addRow("small picture at its own width") << QSizeF(1000, 500) << 800.0 << 1.0 << 1000;
        QTest::addRow("no ratio reported counts as 1") << QSizeF(6000, 4000) << 1000.0 << 0.0 << 2000;
    }

    void decodeWidth()
    {
        QFETCH(QSizeF, display);
        QFETCH(double, fittedWidth);
        QFETCH(double, dpr);
        QFETCH(int, width);
        QCOMPARE(MaskCanvas::decodeWidth(display, fittedWidth, dpr), width);
    }

    // A big frame is decoded at the bounded width (upright), a sideways one too; a new image path
    // empties the picture at once, and a broken file shows its error while clicks still work.
    void boundedDecodeAndSwitching()
    {
        QTemporaryDir dir;
        QImage big(QSize(6000, 4000), QImage::Format_RGB32);
        big.fill(QColor(200, 200, 40));
        const QString bigPath = dir.filePath(u"big.jpg"_s);
        QVERIFY(big.save(bigPath, "JPG", 80));
        QImage small(QSize(300, 200), QImage::Format_RGB32);
        small.fill(QColor(40, 200, 200));
        const QString smallPath = dir.filePath(u"small.png"_s);
        QVERIFY(small.save(smallPath));
        const QString brokenPath = dir.filePath(u"broken.jpg"_s);
        {
            QFile broken(brokenPath);
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write("\xFF\xD8\xFF not really a picture");
        }

        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(6000, 4000));
        f.canvas->setImagePath(bigPath);
        QVERIFY(f.waitFrame());
        QCOMPARE(f.canvas->frameStatus(), MaskCanvas::FrameStatus::Ready);
        // Fitted 800 wide: max(1600, 2 x 800) = 1600.
        QCOMPARE(f.canvas->frameSize(), QSize(1600, 1067));

        f.canvas->setOrientationValue(6);
        QVERIFY(zorv::test::waitUntil([&] { return f.canvas->frameSize() == QSize(1600, 2400); }, 10000));

        // Switching away from a big frame and quickly on to a small one: the small one wins.
        f.configure(QSizeF(6000, 4000), 1);
        QVERIFY(QFile::copy(bigPath, dir.filePath(u"big2.jpg"_s)));
        f.canvas->setImagePath(dir.filePath(u"big2.jpg"_s));
        QTest::qWait(5);  // its decode is under way
        f.canvas->setImageSize(QSizeF(300, 200));
        f.canvas->setImagePath(smallPath);
        QCOMPARE(f.canvas->frameStatus(), MaskCanvas::FrameStatus::Loading);
        QVERIFY(f.canvas->frameSize().isEmpty());
        QVERIFY(f.waitFrame());
        zorv::test::watchFor(300);
        QCOMPARE(f.canvas->frameSize(), QSize(300, 200));
        QVERIFY(near(f.harness.grab(u"mask_canvas_switched"_s).pixelColor(400, 400), QColor(40, 200, 200)));

        f.canvas->setImagePath(brokenPath);
        QVERIFY(f.waitFrame());
        QCOMPARE(f.canvas->frameStatus(), MaskCanvas::FrameStatus::Failed);
        QVERIFY(!f.canvas->frameError().isEmpty());
        f.harness.grab(u"mask_canvas_cannot_open"_s);
        f.click(QPoint(400, 400));
        QCOMPARE(f.points->size(), 1);
    }

    void tint_data()
    {
        QTest::addColumn<int>("red");
        QTest::addColumn<bool>("fromBlack");
        QTest::addColumn<int>("alpha");
        QTest::addRow("white shows at half") << 255 << false << 128;
        QTest::addRow("black is invisible") << 0 << false << 0;
        QTest::addRow("grey at a quarter") << 128 << false << 64;
        QTest::addRow("from black: black shows at half") << 0 << true << 128;
        QTest::addRow("from black: white is invisible") << 255 << true << 0;
    }

    void tint()
    {
        QFETCH(int, red);
        QFETCH(bool, fromBlack);
        QFETCH(int, alpha);
        QImage mask(4, 4, QImage::Format_RGB32);
        mask.fill(QColor(red, red, red));
        const QImage out = MaskCanvas::tinted(png(mask), QColor(10, 200, 30), fromBlack);
        QCOMPARE(out.size(), QSize(4, 4));
        const QColor pixel = QColor::fromRgba(qUnpremultiply(out.pixel(1, 1)));
        QCOMPARE(pixel.alpha(), alpha);
        if (alpha > 0)
            QVERIFY(near(pixel, QColor(10, 200, 30), 3));
    }

    // The stored mask (amber where it is black), an object's preview (its colour where it is
    // white), fixed areas, the prompt and a draft over a grey frame, saved for a person to look at.
    void overlaysTinted()
    {
        QTemporaryDir dir;
        const QSize stored(400, 300);
        QImage frame(stored, QImage::Format_RGB32);
        frame.fill(QColor(100, 100, 100));
        const QString path = dir.filePath(u"grey.png"_s);
        QVERIFY(frame.save(path));
        // Preview: white disc around stored (300, 150); stored mask: black at the left quarter.
        QImage preview(stored, QImage::Format_RGB32);
        preview.fill(Qt::black);
        {
            QPainter painter(&preview);
            painter.setBrush(Qt::white);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPointF(300, 150), 60, 60);
        }
        QImage existing(stored, QImage::Format_RGB32);
        existing.fill(Qt::white);
        existing.fill(Qt::white);
        {
            QPainter painter(&existing);
            painter.fillRect(QRect(0, 0, 100, 300), Qt::black);
        }

        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(stored), 1, MaskCanvas::Tool::Polygon);
        f.canvas->setImagePath(path);
        f.canvas->setColor(QColor(0xFF, 0x45, 0x5E));
        f.canvas->setOverlays({ObjectOverlay{png(preview), QColor(255, 0, 0)}});
        f.canvas->setExistingMask(png(existing));
        f.canvas->setShowExisting(true);
        FramePrompt prompt;
        prompt.points = {QPointF(300, 150), QPointF(250, 100)};
        prompt.labels = {1, 0};
        prompt.box = MaskRect{240, 80, 360, 220};
        f.canvas->setPrompt(prompt);
        f.canvas->setRects({MaskRect{120, 240, 200, 290}});
        f.canvas->setPolygons({MaskPolygon{QPointF(220, 250), QPointF(260, 290), QPointF(200, 290)}});
        QVERIFY(f.waitFrame());
        QVERIFY(f.waitLayers());
        for (QPoint p : {QPoint(500, 260), QPoint(560, 240), QPoint(600, 300)})
            f.click(p);
        QTest::mouseMove(f.window, QPoint(520, 300));

        const QImage shot = f.harness.grab(u"mask_canvas_overlays"_s);
        // Scale 2, origin (0, 100). Grey with half red: (178, 50, 50).
        QVERIFY2(near(shot.pixelColor(QPoint(600, 400) + QPoint(30, 30)), QColor(178, 50, 50)),
                 qPrintable(shot.pixelColor(630, 430).name()));
        // Grey with half amber (255, 204, 0): (178, 152, 50).
        QVERIFY2(near(shot.pixelColor(100, 300), QColor(178, 152, 50)), qPrintable(shot.pixelColor(100, 300).name()));
        // Where neither mask is, the frame shows untouched.
        QVERIFY2(near(shot.pixelColor(400, 150), QColor(100, 100, 100), 4), qPrintable(shot.pixelColor(400, 150).name()));
        // The positive point's green disc at the preview's centre.
        QVERIFY2(near(shot.pixelColor(600, 400), QColor(0x36, 0xD3, 0x9F), 20), qPrintable(shot.pixelColor(600, 400).name()));

        // Switched off, the stored mask no longer tints.
        f.canvas->setShowExisting(false);
        QVERIFY(near(f.harness.grab(u"mask_canvas_overlays_no_stored"_s).pixelColor(100, 300), QColor(100, 100, 100), 4));
    }

    void zoomedViewIsSharpAndInPlace_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<double>("zoom");
        QTest::addRow("png upright, zoom 24") << u"png"_s << 1 << 24.0;
        QTest::addRow("jpeg upright, zoom 24") << u"jpg"_s << 1 << 24.0;
        QTest::addRow("jpeg turned, zoom 24") << u"jpg"_s << 6 << 24.0;
        QTest::addRow("png mirrored and turned, zoom 12") << u"png"_s << 7 << 12.0;
        // Between the bounded decode's density and the file's: the decoder halves the cut.
        QTest::addRow("jpeg upright, zoom 2.2") << u"jpg"_s << 1 << 2.2;
    }

    // Zoomed in, the part in view comes at the zoomed size: fine stripes that the on-screen copy
    // can only show as grey come out black and white, and a marker shows where the mapping puts
    // its stored pixel, with the stored mask's tint cut from the same place.
    void zoomedViewIsSharpAndInPlace()
    {
        QFETCH(QString, format);
        QFETCH(int, orientation);
        QFETCH(double, zoom);
        QTemporaryDir dir;
        const QSize stored(4000, 3000);
        // 4-pixel black and white stripes around the marker; the marker a 64-pixel red square.
        const QPointF marker(2600, 1100);
        QImage picture(stored, QImage::Format_RGB32);
        picture.fill(QColor(30, 120, 30));
        {
            QPainter painter(&picture);
            const QRect stripes = QRectF(marker - QPointF(600, 600), QSizeF(1200, 1200)).toRect();
            for (int x = stripes.left(); x < stripes.right(); x += 8) {
                painter.fillRect(QRect(x, stripes.top(), 4, stripes.height()), Qt::black);
                painter.fillRect(QRect(x + 4, stripes.top(), 4, stripes.height()), Qt::white);
            }
            painter.fillRect(QRectF(marker - QPointF(32, 32), QSizeF(64, 64)), QColor(230, 30, 30));
        }
        const QString path = dir.filePath(u"frame."_s + format);
        QVERIFY(picture.save(path, nullptr, 95));
        // The stored mask: black (tinted amber) over the right half of the stored picture.
        QImage mask(stored, QImage::Format_Grayscale8);
        mask.fill(Qt::white);
        {
            QPainter painter(&mask);
            painter.fillRect(QRect(2000, 0, 2000, 3000), Qt::black);
        }

        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(stored), orientation);
        f.canvas->setImagePath(path);
        f.canvas->setExistingMask(png(mask));
        f.canvas->setShowExisting(true);
        QVERIFY(f.waitFrame());
        QCOMPARE(f.canvas->frameStatus(), MaskCanvas::FrameStatus::Ready);
        QVERIFY(f.waitLayers());

        // Zoom about the marker's place so it stays in view.
        const QPointF at = f.canvas->canvasState()->storedToScreen(marker);
        f.canvas->canvasState()->zoomAt(at, zoom);
        QCOMPARE(f.canvas->canvasState()->zoom(), zoom);
        const QPoint centre = f.canvas->canvasState()->storedToScreen(marker).toPoint();
        const QRect view(QPoint(0, 0), kView);
        QVERIFY(view.contains(centre));

        const auto stripeContrast = [&](const QImage &shot) {
            // Along the stored x axis (turned with the picture, so mapped like any stored
            // position) over 30 stored pixels of stripes left of the marker: the darkest and the
            // brightest seen.
            int darkest = 255;
            int brightest = 0;
            for (int i = 0; i < 60; ++i) {
                const QPoint p = f.canvas->canvasState()->storedToScreen(marker - QPointF(65 - i * 0.5, 0)).toPoint();
                if (!view.contains(p))
                    return -1;
                const int grey = qGray(shot.pixel(p));
                darkest = std::min(darkest, grey);
                brightest = std::max(brightest, grey);
            }
            return brightest - darkest;
        };
        QImage shot;
        if (zoom >= 12) {
            // The sharp cut replaces the enlarged on-screen copy once it is made.
            QVERIFY2(zorv::test::waitUntil([&] {
                         shot = f.harness.grab(u"mask_canvas_zoomed_%1_%2"_s.arg(format).arg(orientation));
                         return stripeContrast(shot) > 100;
                     }, 15000),
                     qPrintable(u"stripe contrast %1"_s.arg(stripeContrast(shot))));
        } else {
            zorv::test::watchFor(1500);  // a late cut of the part in view shows it in place too
            shot = f.harness.grab(u"mask_canvas_zoomed_%1_%2_low"_s.arg(format).arg(orientation));
        }
        // The marker under the mask's half: red with half amber, (243, 117, 15) or near.
        QVERIFY2(near(shot.pixelColor(centre), QColor(243, 117, 15), 30), qPrintable(shot.pixelColor(centre).name()));
        // Left of the mask's edge (stored x 2000) the background shows untinted, where it is in
        // view (only the lightly zoomed row reaches that far).
        const QPoint clear = f.canvas->canvasState()->storedToScreen(QPointF(1900, 1100)).toPoint();
        if (view.contains(clear))
            QVERIFY2(near(shot.pixelColor(clear), QColor(30, 120, 30), 30), qPrintable(shot.pixelColor(clear).name()));

        // Back at zoom 1 the on-screen copy shows alone, the marker still in place.
        f.canvas->resetZoom();
        const QImage plain = f.harness.grab(u"mask_canvas_unzoomed_%1_%2"_s.arg(format).arg(orientation));
        const QPoint back = f.canvas->canvasState()->storedToScreen(marker).toPoint();
        QVERIFY2(near(plain.pixelColor(back), QColor(243, 117, 15), 30), qPrintable(plain.pixelColor(back).name()));
    }

    // The point discs keep their size on screen at any zoom.
    void markersKeepScreenSize()
    {
        QTemporaryDir dir;
        QImage frame(QSize(400, 300), QImage::Format_RGB32);
        frame.fill(QColor(100, 100, 100));
        const QString path = dir.filePath(u"grey.png"_s);
        QVERIFY(frame.save(path));
        CanvasFixture f;
        QVERIFY2(f.load(), qPrintable(f.harness.errors()));
        f.configure(QSizeF(400, 300));
        f.canvas->setImagePath(path);
        FramePrompt prompt;
        prompt.points = {QPointF(200, 150)};
        prompt.labels = {1};
        f.canvas->setPrompt(prompt);
        QVERIFY(f.waitFrame());
        const auto discWidth = [&](const QImage &shot) {
            const QPoint centre = f.canvas->canvasState()->storedToScreen(QPointF(200, 150)).toPoint();
            int w = 0;
            for (int x = centre.x() - 20; x <= centre.x() + 20; ++x)
                w += near(shot.pixelColor(x, centre.y()), QColor(0x36, 0xD3, 0x9F), 30) ? 1 : 0;
            return w;
        };
        const int plain = discWidth(f.harness.grab(u"mask_canvas_point_zoom1"_s));
        f.wheel(QPoint(400, 400), 60);
        QCOMPARE(f.canvas->canvasState()->zoom(), 24.0);
        const int zoomed = discWidth(f.harness.grab(u"mask_canvas_point_zoom24"_s));
        QVERIFY2(plain >= 8 && plain <= 11, qPrintable(QString::number(plain)));
        QVERIFY2(std::abs(zoomed - plain) <= 1, qPrintable(u"%1 vs %2"_s.arg(zoomed).arg(plain)));
    }

    // What the editor binds from QML: the configuration from plain values and the events as
    // handlers.
    void qmlBinding()
    {
        ScreenHarness harness(kView);
        QVERIFY2(harness.loadText(R"(
import QtQuick
import Zorv.Studio

Item {
    property var got: []
    MaskCanvas {
        objectName: "canvas"
        anchors.fill: parent
        imageSize: Qt.size(4000, 3000)
        orientation: 6
        tool: MaskCanvas.Polygon
        enabled: true
        color: "#ff455e"
        rects: [[10, 20, 110, 220]]
        polygons: [[[0, 0], [100, 0], [0, 100]]]
        prompt: ({points: [[5, 6]], labels: [0], box: [1, 2, 300, 400]})
        onPolygon: (points) => got = [points.length, points[0].x, points[0].y]
    }
}
)"),
                 qPrintable(harness.errors()));
        auto *canvas = qobject_cast<MaskCanvas *>(harness.find(u"canvas"_s));
        QVERIFY(canvas);
        QCOMPARE(canvas->orientation(), ImageOrientation(6));
        QCOMPARE(canvas->tool(), MaskCanvas::Tool::Polygon);
        QCOMPARE(canvas->rects(), (QList<MaskRect>{MaskRect{10, 20, 110, 220}}));
        QCOMPARE(canvas->polygons().size(), 1);
        QCOMPARE(canvas->polygons().first().at(1), QPointF(100, 0));
        QVERIFY(canvas->prompt());
        QCOMPARE(canvas->prompt()->labels, QList<int>{0});
        QCOMPARE(canvas->prompt()->box, (MaskRect{1, 2, 300, 400}));
        for (QPoint p : {QPoint(100, 200), QPoint(300, 200), QPoint(200, 400)})
            QTest::mouseClick(harness.view(), Qt::LeftButton, Qt::NoModifier, p);
        QVERIFY(canvas->closeDraft());
        const QVariantList got = harness.root()->property("got").toList();
        QCOMPARE(got.size(), 3);
        QCOMPARE(got.at(0).toInt(), 3);
    }
};

QTEST_MAIN(TestMaskCanvas)
#include "tst_mask_canvas.moc"
