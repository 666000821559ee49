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

#include "projects/text_file_controller.h"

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
        }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    QGuiApplication app(argc, argv);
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
