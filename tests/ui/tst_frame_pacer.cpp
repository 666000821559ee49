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
                        "    Rectangle { objectName: 'mark'; width: 40; height: 40; color: 'red' } }\n";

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

} // namespace

// The window as the studio shows it here: an X window, the threaded render loop, software GL, and
// a render thread that takes long over a frame (a whole window of software GL does).
class TstFramePacer : public QObject
{
    Q_OBJECT

private slots:
    // A change made while the render thread draws waits for that frame to end without holding
    // the UI thread, and still reaches the screen in the frame right after it.
    void changeDuringAFrameWaitsOffTheUiThread()
    {
        const int frameMs = test::scaled(400);
        QQuickView view;
        FramePacer *pacer = FramePacer::install(&view);
        QVERIFY(pacer);
        QCOMPARE(FramePacer::install(&view), pacer);
        QCOMPARE(FramePacer::of(&view), pacer);

        std::atomic<bool> slow{false};
        std::atomic<bool> drawingSlowly{false};
        std::atomic<int> framesEnded{0};
        std::atomic<bool> renderThreadSeen{false};
        std::atomic<QRgb> syncedColor{0};
        QQuickItem *mark = nullptr;
        connect(&view, &QQuickWindow::beforeRendering, this, [&] {
            renderThreadSeen = renderThreadSeen || QThread::currentThread() != qApp->thread();
            if (slow.exchange(false)) {
                drawingSlowly = true;
                QThread::msleep(frameMs);
                drawingSlowly = false;
            }
        }, Qt::DirectConnection);
        // The UI thread is held during the sync, so the item can be read there.
        connect(&view, &QQuickWindow::afterSynchronizing, this, [&] {
            if (mark)
                syncedColor = mark->property("color").value<QColor>().rgb();
        }, Qt::DirectConnection);
        connect(&view, &QQuickWindow::afterFrameEnd, this, [&] { ++framesEnded; }, Qt::DirectConnection);

        QTemporaryDir dir;
        QFile scene(dir.filePath(QStringLiteral("Scene.qml")));
        QVERIFY(scene.open(QIODevice::WriteOnly) && scene.write(kScene) > 0);
        scene.close();
        view.setSource(QUrl::fromLocalFile(scene.fileName()));
        QCOMPARE(view.status(), QQuickView::Ready);
        mark = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("mark"));
        QVERIFY(mark);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(test::waitUntil([&] { return framesEnded > 0; }));
        QVERIFY2(renderThreadSeen, "the window draws on the UI thread: not the render loop the studio gets here");
        QTest::qWait(50);

        // The first change finds the render thread idle: its request goes through at once.
        slow = true;
        mark->setProperty("color", QColor(Qt::green));
        QVERIFY(test::waitUntil([&] { return drawingSlowly.load(); }));
        QCOMPARE(pacer->heldRequests(), 0);
        QCOMPARE(QColor(syncedColor.load()), QColor(Qt::green));
        const int endedBefore = framesEnded;

        // The second arrives while that frame is drawn.
        mark->setProperty("color", QColor(Qt::blue));
        const qint64 gap = longestEventLoopGap(frameMs / 2);
        QVERIFY2(gap < frameMs / 4, qPrintable(QStringLiteral("the UI thread was held %1 ms of a %2 ms frame")
                                                   .arg(gap)
                                                   .arg(frameMs)));
        QCOMPARE(pacer->heldRequests(), 1);

        // Nothing else asks for a frame: the held request makes the one after the slow one.
        QVERIFY(test::waitUntil([&] { return framesEnded >= endedBefore + 2; }));
        QCOMPARE(QColor(syncedColor.load()), QColor(Qt::blue));
    }
};

QTEST_MAIN(TstFramePacer)
#include "tst_frame_pacer.moc"
