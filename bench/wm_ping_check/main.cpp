// Checks the window-manager ping probe against stalls of known length before other benches trust
// it: a real window (xcb, the threaded render loop, the GL the server offers) with something
// moving, whose UI thread blocks on purpose for `stall_ms` once a second. The ping probe (its own X
// connection) and the posted-event probe (a timer thread) watch it at the same time; a probe that
// works reports one stall per second of about `stall_ms`, and none in the quiet round. The ping's
// answers also wait in the X server's queue, which frames of the software GL fill on a loaded
// machine: a few stalls of 16-40 ms in the quiet round come from there, not from the UI thread.
//
//   scripts/with-xvfb.sh bench_wm_ping_check [stall_ms=100] [seconds=5]

#include "support/posted_event_probe.h"
#include "support/wm_ping_probe.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQuickView>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace zorv::bench;

namespace {

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void busyMs(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
    }
}

void print(const char *label, const WmPingProbe::Figures &ping, const PostedEventProbe &posted)
{
    std::printf("%s\n  ping: %d answered, %d unanswered, longest %.1f ms, %d stalls over 16 ms:", label, ping.answered,
                ping.unanswered, ping.longestMs, ping.stallsOver16);
    for (double s : ping.stallsMs)
        std::printf(" %.0f", s);
    const std::vector<double> stalls = posted.stalls();
    std::printf("\n  posted event: %d answered, longest %.1f ms, %zu stalls over 16 ms:", posted.answered(),
                posted.worstMs(), stalls.size());
    for (double s : stalls)
        std::printf(" %.0f", s);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int stallMs = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs the xcb platform (an X server), got %s\n", qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(QColor("#1E2330"));
    const QByteArray qml = "import QtQuick\nRectangle { color: '#1E2330'; Rectangle { width: 80; height: 80; "
                           "color: 'green'; x: 600; y: 300; RotationAnimation on rotation { from: 0; to: 360; "
                           "duration: 2000; loops: Animation.Infinite } } }";
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("moving.qml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(qml) != qml.size())
        return 1;
    file.close();
    view.setSource(QUrl::fromLocalFile(file.fileName()));
    view.resize(1280, 720);
    view.show();
    waitMs(1000);

    WmPingProbe ping;
    const xcb_window_t window = ping.connectToOwnWindow();
    if (!window)
        return 1;
    // No pingOnce() here: it waits on this thread, which is the one that has to answer.
    std::printf("platform %s, window 0x%x\n", qPrintable(QGuiApplication::platformName()), window);

    QObject receiver;
    PostedEventProbe posted(&receiver);

    posted.start();
    ping.start(window);
    waitMs(seconds * 1000);
    WmPingProbe::Figures quiet = ping.stop();
    posted.stop();
    print("quiet", quiet, posted);

    QTimer staller;
    staller.setInterval(1000);
    QObject::connect(&staller, &QTimer::timeout, [stallMs] { busyMs(stallMs); });
    posted.start();
    ping.start(window);
    staller.start();
    waitMs(seconds * 1000 + 500);
    staller.stop();
    WmPingProbe::Figures stalled = ping.stop();
    posted.stop();
    char label[64];
    std::snprintf(label, sizeof label, "UI thread blocked %d ms once a second, %d times", stallMs, seconds);
    print(label, stalled, posted);
    return 0;
}
