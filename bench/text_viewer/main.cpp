// Shows generated text files of growing size in the text file viewer and measures how long the
// UI thread is busy from the selection to the first drawn frame.
//
//   QT_QPA_PLATFORM=offscreen bench_text_viewer [lines=1000,10000,50000] [bare]
//
// ZORV_BENCH_VIEWER_DIR=<folder> shows the TextFileViewer.qml of that folder instead of the
// studio's (an older version, say), to set two versions side by side on one build.
//
// With "bare", the same file shows in a plain ListView of Text items instead of the viewer: what
// the machine and Qt Quick alone cost, to set the viewer's figures against.
//
// For each size: the time to read and prepare the file, the time until the viewer has laid out
// every line at the fixed line height, and the time to draw the first frame after that. Then the
// longest and the median time the UI thread takes to move and redraw the view over 200 scroll
// steps (wheel steps of three lines, page jumps and jumps across the whole file).
//
//   scripts/with-xvfb.sh dbus-run-session -- bench_text_viewer wheel [lines=50000] [runs=5] [steps=100]
//
// "wheel" is what the user feels in the real window (xcb, the threaded render loop): the viewer
// and, as the baseline, the bare list of Text items, each shown in turn in a window of the same
// size with the same file. Wheel events come from another thread every 60 ms, as a wheel turned
// steadily; each step's time runs from the moment its event is posted (a busy UI thread leaves
// it waiting, as it leaves a real one) to the swap of the first frame synchronised after the event
// was handled. Per run: steps over 16 ms and the longest, as min / median / max over the runs.

#include "projects/text_file_controller.h"
#include "ui/frame_pacer.h"
#include "support/spread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrl>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <mutex>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zorv;

namespace {

const QByteArray kViewer = R"(
import QtQuick
import Zorv.Studio
TextFileViewer { width: 1000; height: 700; required property TextFileController source; controller: source }
)";

QString generate(const QString &folder, int lines)
{
    const QString path = folder + QStringLiteral("/log_%1.txt").arg(lines);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (int i = 1; i <= lines; ++i)
        file.write(QStringLiteral("[14:%1:%2] step %3/30000 loss=0.0%4 psnr=%5\n")
                       .arg(i / 3600 % 60, 2, 10, QLatin1Char('0'))
                       .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(i)
                       .arg(900 - i % 800)
                       .arg(20.0 + (i % 100) / 10.0)
                       .toUtf8());
    return path;
}

// The control: a ListView of plain Text items, one per line, at the same fixed line height.
const QByteArray kBare = R"(
import QtQuick
import Zorv.Studio
Item {
    width: 1000; height: 700
    required property TextFileController source
    Item { objectName: "textFileContent"; property real contentHeight: list.count * source.lineHeight }
    ListView {
        id: list
        objectName: "textFlickable"
        anchors.fill: parent
        anchors.topMargin: 40
        clip: true
        interactive: false
        model: source.lineCount
        delegate: Text {
            required property int index
            height: source.lineHeight
            text: source.lineText(index)
            color: "white"
            font.family: "monospace"
            font.pixelSize: 13
            renderType: Text.NativeRendering  // as the viewer draws its lines
        }
        // A notch moves the text as far as the viewer's wheel moves it: its angle in pixels.
        WheelHandler {
            onWheel: event => list.contentY = Math.max(0, Math.min(list.contentHeight - list.height,
                                                                   list.contentY - event.angleDelta.y))
        }
    }
}
)";

// Wheel steps into a shown window, each timed from its posting to the frame that shows it.
class WheelRun
{
public:
    struct Figures {
        int over16 = 0;
        double longestMs = 0;
        double medianMs = 0;
        int noFrame = 0;  // steps no frame followed within a second
    };

    WheelRun(QQuickView &view, QQuickItem *target) : _view(view), _target(target)
    {
        _clock.start();
        // Both on the render thread; beforeSynchronizing runs while the UI thread is held, so the
        // frame it starts carries every step handled before it.
        _sync = QObject::connect(&view, &QQuickWindow::beforeSynchronizing, &view, [this] {
            _syncedUpTo = _handled.load();
        }, Qt::DirectConnection);
        _swap = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [this] {
            const qint64 now = _clock.nsecsElapsed();
            std::lock_guard lock(_mutex);
            for (int i = _shown; i < _syncedUpTo; ++i)
                _shownAt[size_t(i)] = now;
            _shown = std::max(_shown, _syncedUpTo);
        }, Qt::DirectConnection);
    }
    ~WheelRun()
    {
        QObject::disconnect(_sync);
        QObject::disconnect(_swap);
    }

    Figures run(int steps, int intervalMs)
    {
        _postedAt.assign(size_t(steps), 0);
        _shownAt.assign(size_t(steps), -1);
        _handled = 0;
        _shown = 0;
        _syncedUpTo = 0;
        std::unique_ptr<QThread> poster(QThread::create([this, steps, intervalMs] {
            for (int i = 0; i < steps; ++i) {
                _postedAt[size_t(i)] = _clock.nsecsElapsed();
                QMetaObject::invokeMethod(_target, [this, i] { deliver(i); }, Qt::QueuedConnection);
                QThread::msleep(intervalMs);
            }
        }));
        poster->start();
        QEventLoop loop;
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, &loop, [&] {
            if (poster->isFinished() && (finishedShowing(steps) || _clock.nsecsElapsed() - _postedAt.back() > 1'000'000'000))
                loop.quit();
        });
        done.start(20);
        loop.exec();
        poster->wait();

        Figures f;
        std::vector<double> all;
        std::lock_guard lock(_mutex);
        for (int i = 0; i < steps; ++i) {
            if (_shownAt[size_t(i)] < 0) {
                ++f.noFrame;
                continue;
            }
            const double ms = double(_shownAt[size_t(i)] - _postedAt[size_t(i)]) / 1e6;
            all.push_back(ms);
            f.over16 += ms > 16.0 ? 1 : 0;
            f.longestMs = std::max(f.longestMs, ms);
        }
        if (!all.empty()) {
            std::sort(all.begin(), all.end());
            f.medianMs = all[all.size() / 2];
        }
        return f;
    }

private:
    // On the UI thread, as the platform delivers a wheel turn: one notch down, over the text.
    void deliver(int step)
    {
        const QPointF at(_view.width() / 2.0, _view.height() / 2.0);
        QWheelEvent wheel(at, _view.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(&_view, &wheel);
        _handled = step + 1;
        _view.update();  // a step that moved nothing still ends with a frame, so it is timed, not lost
    }
    bool finishedShowing(int steps)
    {
        std::lock_guard lock(_mutex);
        return _shown >= steps;
    }

    QQuickView &_view;
    QQuickItem *_target;
    QElapsedTimer _clock;
    QMetaObject::Connection _sync;
    QMetaObject::Connection _swap;
    std::vector<qint64> _postedAt;
    std::vector<qint64> _shownAt;  // guarded by _mutex
    std::atomic<int> _handled{0};
    int _syncedUpTo = 0;  // render thread only
    int _shown = 0;       // guarded by _mutex
    std::mutex _mutex;
};

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int runWheel(QGuiApplication &app, int lines, int runs, int steps)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        std::fprintf(stderr, "warning: platform %s is not the studio's; run under an X server\n",
                     qPrintable(QGuiApplication::platformName()));
    QTemporaryDir dir;
    const QString path = generate(dir.path(), lines);
    struct Side {
        const char *label;
        QByteArray qml;
        TextFileController controller;
        QQuickView view;
        QQuickItem *flick = nullptr;
        std::vector<WheelRun::Figures> figures;
    };
    Side sides[2];
    sides[0].label = "text viewer";
    sides[0].qml = kViewer;
    sides[1].label = "bare list of Text items (baseline)";
    sides[1].qml = kBare;
    for (Side &side : sides) {
        side.view.engine()->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(side.view.engine());
        component.setData(side.qml, QUrl());
        QObject *root = component.createWithInitialProperties({{QStringLiteral("source"), QVariant::fromValue(&side.controller)}});
        if (!root) {
            std::fprintf(stderr, "%s did not load: %s\n", side.label, qPrintable(component.errorString()));
            return 1;
        }
        side.view.setContent(QUrl(), &component, root);
        if (&side == &sides[0])
            FramePacer::install(&side.view);  // as the studio's window
        side.view.resize(1000, 700);
        side.controller.selectFile(path);
        side.flick = root->findChild<QQuickItem *>(QStringLiteral("textFlickable"));
        if (!side.flick) {
            std::fprintf(stderr, "%s has no textFlickable\n", side.label);
            return 1;
        }
    }
    for (int run = 0; run < runs; ++run) {
        for (Side &side : sides) {
            side.flick->setProperty("contentY", 0.0);
            side.view.show();
            waitMs(1000);  // the first frames, the scroll bars' fade and the server's settling
            WheelRun wheel(side.view, side.flick);
            side.figures.push_back(wheel.run(steps, 60));
            side.view.hide();
            waitMs(200);
        }
    }
    (void)app;
    std::printf("%d wheel steps (one notch, every 60 ms) on a %d-line file, window 1000x700, platform %s; %d runs in turn, "
                "min / median / max\n",
                steps, lines, qPrintable(QGuiApplication::platformName()), runs);
    for (Side &side : sides) {
        const auto row = [&side](const char *name, auto get) {
            std::vector<double> v;
            for (const WheelRun::Figures &f : side.figures)
                v.push_back(get(f));
            std::sort(v.begin(), v.end());
            std::printf("  %-40s %7.1f / %7.1f / %7.1f\n", name, v.front(), bench::medianOf(v), v.back());
        };
        std::printf("%s\n", side.label);
        row("steps over 16 ms to the screen", [](const WheelRun::Figures &f) { return double(f.over16); });
        row("longest step ms", [](const WheelRun::Figures &f) { return f.longestMs; });
        row("median step ms", [](const WheelRun::Figures &f) { return f.medianMs; });
        row("steps no frame followed", [](const WheelRun::Figures &f) { return double(f.noFrame); });
    }
    std::vector<double> ratio;
    for (size_t i = 0; i < sides[0].figures.size(); ++i)
        ratio.push_back(sides[1].figures[i].longestMs > 0 ? sides[0].figures[i].longestMs / sides[1].figures[i].longestMs : 0);
    std::sort(ratio.begin(), ratio.end());
    std::printf("longest step, viewer / baseline, run by run: %.2f / %.2f / %.2f x\n", ratio.front(), bench::medianOf(ratio), ratio.back());
    std::printf("goal: no step over 16 ms\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    FramePacer::prepareProcess();  // as the studio starts: every window of this process, baselines too
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    QGuiApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "wheel") == 0)
        return runWheel(app, argc > 2 ? std::max(1, atoi(argv[2])) : 50000, argc > 3 ? std::max(1, atoi(argv[3])) : 5,
                        argc > 4 ? std::max(1, atoi(argv[4])) : 100);
    QList<int> sizes{1000, 10000, 50000};
    const bool bare = argc > 2 && qstrcmp(argv[2], "bare") == 0;
    if (argc > 1) {
        sizes.clear();
        for (const QString &part : QString::fromLocal8Bit(argv[1]).split(QLatin1Char(',')))
            sizes.append(part.toInt());
    }

    QTemporaryDir dir;
    TextFileController controller;
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(view.engine());
    QByteArray viewer = kViewer;
    if (const QString other = qEnvironmentVariable("ZORV_BENCH_VIEWER_DIR"); !other.isEmpty()) {
        viewer.replace("import Zorv.Studio\nTextFileViewer", "import Zorv.Studio\nimport \"" + QUrl::fromLocalFile(other).toString().toUtf8()
                                                                 + "\" as Other\nOther.TextFileViewer");
    }
    component.setData(bare ? kBare : viewer, QUrl());
    QObject *root = component.createWithInitialProperties(
        {{QStringLiteral("source"), QVariant::fromValue(&controller)}});
    if (!root) {
        std::fprintf(stderr, "viewer did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    view.setContent(QUrl(), &component, root);
    view.resize(1000, 700);
    view.show();
    auto *content = root->findChild<QQuickItem *>(QStringLiteral("textFileContent"));

    for (const int lines : sizes) {
        const QString path = generate(dir.path(), lines);
        controller.clearSelection();
        QCoreApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        controller.selectFile(path);
        const qint64 read = clock.elapsed();
        // The viewer fills its text inside selectFile's signal; the layout at the fixed line height
        // is done when the content height reaches it.
        // The file ends with a line break: one more, empty, line.
        const qreal expected = (lines + 1) * TextFileController::kLineHeight;
        while (qAbs(content->property("contentHeight").toReal() - expected) > 1.0 && clock.elapsed() < 60000)
            QCoreApplication::processEvents();
        const qint64 laidOut = clock.elapsed();
        const QImage frame = view.grabWindow();
        const qint64 drawn = clock.elapsed();
        std::printf("%6d lines (%4lld KB): read %4lld ms, laid out %5lld ms, first frame %5lld ms%s\n", lines,
                    controller.size() / 1024, read, laidOut, drawn,
                    frame.isNull() ? " (no frame)" : "");

        auto *flick = root->findChild<QQuickItem *>(QStringLiteral("textFlickable"));
        const qreal bottom = std::max<qreal>(0.0, flick->property("contentHeight").toReal() - flick->height());
        std::vector<double> steps;
        double longest[3] = {0.0, 0.0, 0.0};  // wheel step, page, across the file
        // Let the opening settle first: the style fades the scroll bars in over a quarter of a
        // second, and the frame that ends the fade costs about 20 ms on a loaded machine, scrolled
        // or not (hiding the bars removes it). It belongs to opening the view, not to scrolling.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        (void)view.grabWindow();
        int over16 = 0;
        QStringList slowSteps;  // "step:kind ms" of each step over 16 ms, to tell what they were
        qreal y = 0.0;
        for (int i = 0; i < 200; ++i) {
            int kind = 0;
            if (i % 50 == 49) {
                y = i % 100 == 49 ? bottom : 0.0;        // across the whole file
                kind = 2;
            } else if (i % 10 == 9) {
                y += flick->height();                    // a page
                kind = 1;
            } else {
                y += 3 * TextFileController::kLineHeight; // a wheel step
            }
            y = std::min(y, bottom);
            QElapsedTimer step;
            step.start();
            flick->setProperty("contentY", y);
            QCoreApplication::processEvents();
            (void)view.grabWindow();
            const double ms = double(step.nsecsElapsed()) / 1e6;
            steps.push_back(ms);
            longest[kind] = std::max(longest[kind], ms);
            if (ms > 16.0) {
                ++over16;
                slowSteps << QStringLiteral("%1:%2 %3").arg(i).arg(QLatin1String(kind == 0 ? "wheel" : kind == 1 ? "page" : "across")).arg(ms, 0, 'f', 1);
            }
        }
        // The same number of redraws without moving: what the machine adds by itself.
        double still = 0.0;
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents();
            (void)view.grabWindow();
            still = std::max(still, double(step.nsecsElapsed()) / 1e6);
        }
        std::printf("%6d lines: longest of 200 redraws without scrolling %6.2f ms\n", lines, still);
        std::sort(steps.begin(), steps.end());
        std::printf("%6d lines: scroll step median %6.2f ms, longest %6.2f ms (wheel %.2f, page %.2f, across %.2f), "
                    "%d of 200 over 16 ms\n",
                    lines, steps[steps.size() / 2], steps.back(), longest[0], longest[1], longest[2], over16);
        if (!slowSteps.isEmpty())
            std::printf("%6d lines: steps over 16 ms: %s\n", lines, qPrintable(slowSteps.join(QStringLiteral(", "))));
    }
    return 0;
}
