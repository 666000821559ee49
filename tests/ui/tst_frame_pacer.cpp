#include "ui/frame_pacer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace zorv;

namespace {

constexpr auto kScene = "import QtQuick\n"
                        "Rectangle { width: 320; height: 240; color: 'black'\n"
                        "    Rectangle { objectName: 'mark'; width: 40; height: 40; color: 'red' }\n"
                        "    Rectangle { x: 100; width: 40; height: 40; color: 'white'\n"
                        "        RotationAnimator on rotation { objectName: 'spin'; running: false; from: 0; to: 360\n"
                        "            duration: 1000; loops: Animation.Infinite } } }\n";

// The longest the UI thread went without handling an event while `ms` passed.
qint64 longestEventLoopGap(int ms)
{
    QElapsedTimer total;
    QElapsedTimer since;
    total.start();
    since.start();
    qint64 longest = 0;
    while (total.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, since.restart());
    }
    return longest;
}

// The window as the studio shows it here: an X window, the threaded render loop, software GL, and
// a render thread that can be made to take long over its frames (a whole window of software GL
// does). The render thread reads the mark's colour at each sync, while the UI thread is held.
struct PacedWindow
{
    QQuickView view;
    FramePacer *pacer = nullptr;
    QQuickItem *mark = nullptr;
    QTemporaryDir dir;
    std::atomic<int> slowFrames{0};    // how many of the next frames are slow
    std::atomic<int> slowFrameMs{0};
    std::atomic<bool> drawingSlowly{false};
    std::atomic<int> framesBegun{0};
    std::atomic<int> framesEnded{0};
    std::atomic<bool> renderThreadSeen{false};
    std::atomic<QRgb> syncedColor{0};

    bool show()
    {
        pacer = FramePacer::install(&view);
        QObject::connect(&view, &QQuickWindow::beforeRendering, &view, [this] {
            renderThreadSeen = renderThreadSeen || QThread::currentThread() != qApp->thread();
            if (slowFrames > 0) {
                --slowFrames;
                drawingSlowly = true;
                QThread::msleep(slowFrameMs);
                drawingSlowly = false;
            }
        }, Qt::DirectConnection);
        QObject::connect(&view, &QQuickWindow::afterSynchronizing, &view, [this] {
            if (mark)
                syncedColor = mark->property("color").value<QColor>().rgb();
        }, Qt::DirectConnection);
        QObject::connect(&view, &QQuickWindow::beforeFrameBegin, &view, [this] { ++framesBegun; }, Qt::DirectConnection);
        QObject::connect(&view, &QQuickWindow::afterFrameEnd, &view, [this] { ++framesEnded; }, Qt::DirectConnection);

        QFile scene(dir.filePath(QStringLiteral("Scene.qml")));
        if (!scene.open(QIODevice::WriteOnly) || scene.write(kScene) <= 0)
            return false;
        scene.close();
        view.setSource(QUrl::fromLocalFile(scene.fileName()));
        if (view.status() != QQuickView::Ready)
            return false;
        mark = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("mark"));
        view.show();
        return mark && QTest::qWaitForWindowExposed(&view) && test::waitUntil([this] { return framesEnded > 0; });
    }

    [[nodiscard]] QColor synced() const { return QColor(syncedColor.load()); }

    // Waits until the render thread has ended every frame it began, with the requests the first
    // frames left in the queue handed out (a loaded machine draws them late).
    [[nodiscard]] bool renderThreadIdle()
    {
        const auto idle = [this] { return framesBegun == framesEnded; };
        if (!test::waitUntil(idle))
            return false;
        QCoreApplication::processEvents();
        return test::waitUntil(idle);
    }
};

} // namespace

class TstFramePacer : public QObject
{
    Q_OBJECT

private slots:
    // A change made while the render thread draws waits for that frame to end without holding
    // the UI thread, and still reaches the screen in the frame right after it.
    void changeDuringAFrameWaitsOffTheUiThread()
    {
        PacedWindow window;
        QVERIFY(window.show());
        QVERIFY2(window.renderThreadSeen, "the window draws on the UI thread: not the render loop the studio gets here");
        QCOMPARE(FramePacer::install(&window.view), window.pacer);
        QCOMPARE(FramePacer::of(&window.view), window.pacer);
        QVERIFY(window.renderThreadIdle());

        // The first change finds the render thread idle: its request goes through at once.
        const int frameMs = test::scaled(400);
        window.slowFrameMs = frameMs;
        window.slowFrames = 1;
        window.mark->setProperty("color", QColor(Qt::green));
        QVERIFY(test::waitUntil([&] { return window.drawingSlowly.load(); }));
        QCOMPARE(window.pacer->heldRequests(), 0);
        QCOMPARE(window.synced(), QColor(Qt::green));
        const int endedBefore = window.framesEnded;

        // The second arrives while that frame is drawn.
        window.mark->setProperty("color", QColor(Qt::blue));
        const qint64 gap = longestEventLoopGap(std::min(frameMs / 2, FramePacer::kLongestHoldMs / 2));
        QVERIFY2(gap < frameMs / 4, qPrintable(QStringLiteral("the UI thread was held %1 ms of a %2 ms frame")
                                                   .arg(gap)
                                                   .arg(frameMs)));
        QCOMPARE(window.pacer->heldRequests(), 1);

        // Nothing else asks for a frame: the held request makes the one after the slow one.
        QVERIFY(test::waitUntil([&] { return window.framesEnded >= endedBefore + 2; }));
        QCOMPARE(window.synced(), QColor(Qt::blue));
    }

    // A frame that takes longer than the pacer holds a request: the request goes on when the bound
    // is reached and waits in the sync, as without a pacer, so a frame whose end never came
    // could hold nothing back for longer.
    void aRequestIsHeldNoLongerThanTheBound()
    {
        PacedWindow window;
        QVERIFY(window.show());
        QVERIFY(window.renderThreadIdle());
        const int frameMs = FramePacer::kLongestHoldMs + 800;
        window.slowFrameMs = frameMs;
        window.slowFrames = 1;
        window.mark->setProperty("color", QColor(Qt::green));
        QVERIFY(test::waitUntil([&] { return window.drawingSlowly.load(); }));
        QElapsedTimer sinceHeld;
        sinceHeld.start();
        window.mark->setProperty("color", QColor(Qt::blue));
        const qint64 before = longestEventLoopGap(FramePacer::kLongestHoldMs - 200);
        QVERIFY2(before < 200, qPrintable(QStringLiteral("held %1 ms before the bound").arg(before)));
        QCOMPARE(window.pacer->heldRequests(), 1);
        // Past the bound the request is in the sync, which waits for the frame's end.
        const qint64 after = longestEventLoopGap(frameMs - int(sinceHeld.elapsed()) + 200);
        QVERIFY2(after > 400, qPrintable(QStringLiteral("the longest wait after the bound was %1 ms").arg(after)));
        QVERIFY(test::waitUntil([&] { return window.synced() == QColor(Qt::blue); }));
    }

    // An animator running on the render thread draws frame after frame with no pause between
    // them; a change on the UI thread still reaches a frame within the next two.
    void changesReachTheScreenWhileAnAnimatorDraws()
    {
        PacedWindow window;
        QVERIFY(window.show());
        const int frameMs = 40;
        window.slowFrameMs = frameMs;
        window.slowFrames = 1000000;
        QObject *spin = window.view.rootObject()->findChild<QObject *>(QStringLiteral("spin"));
        QVERIFY(spin);
        spin->setProperty("running", true);
        QVERIFY(test::waitUntil([&] { return window.drawingSlowly.load(); }));

        const QList<QColor> colors{Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::gray};
        qint64 longest = 0;
        for (const QColor &color : colors) {
            QElapsedTimer waited;
            waited.start();
            window.mark->setProperty("color", color);
            QVERIFY2(test::waitUntil([&] { return window.synced() == color; }, 20 * frameMs),
                     qPrintable(QStringLiteral("%1 was not synced in %2 ms").arg(color.name()).arg(waited.elapsed())));
            longest = std::max(longest, waited.elapsed());
        }
        QVERIFY(window.pacer->heldRequests() > 0);
        QVERIFY2(longest < test::scaled(4 * frameMs),
                 qPrintable(QStringLiteral("a change waited %1 ms for frames of %2 ms").arg(longest).arg(frameMs)));
        window.slowFrames = 0;
        spin->setProperty("running", false);
    }
};

QTEST_MAIN(TstFramePacer)
#include "tst_frame_pacer.moc"
