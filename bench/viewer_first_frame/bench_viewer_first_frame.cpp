// Time to the first frame of a splat model: the studio's viewer page (controller, bridge, load
// scripts, keyboard focus) against the bare bundled page loading the same file by itself, in the
// same kind of web view, over the same loopback server. Runs alternate so both see the same
// machine load; the median of each is printed with their ratio.
//
// Needs an X server for WebGL:
//   QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --ignore-gpu-blocklist"
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bench_viewer_first_frame [runs] [counts...]
// Default: 3 runs each of 20000 and 1000000 Gaussians.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <cstdio>

#include "core/qml_screen.h"
#include "loopback_store.h"
#include "results/viewer_page_controller.h"
#include "screenshot.h"
#include "splat_ply_fixture.h"

using namespace zorv;

namespace {

constexpr int kTimeoutMs = 300000;

bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Milliseconds from creating the studio's viewer page to its report of the drawn model; -1 on failure.
qint64 studioRun(const QString &folder, const QString &name, const QUrl &server)
{
    QElapsedTimer timer;
    timer.start();
    ViewerPageController controller(folder, name);
    controller.setFileSource({server, QStringLiteral("tok")});
    test::ScreenHarness harness(QSize(1280, 720));
    if (!harness.load(qmlScreenUrl(u"results/PlyViewerPage.qml"),
                      {{QStringLiteral("controller"), QVariant::fromValue(&controller)}})) {
        std::fprintf(stderr, "%s\n", qPrintable(harness.errors()));
        return -1;
    }
    if (!waitFor([&] { return controller.modelShown() || !controller.errorText().isEmpty(); }) || !controller.modelShown())
        return -1;
    return timer.elapsed();
}

// The same for the bare page given the file's address; it sets its title once the model is drawn.
qint64 bareRun(const QUrl &fileUrl)
{
    QElapsedTimer timer;
    timer.start();
    QUrl page = ViewerPageController::viewerPageUrl();
    page.setQuery(QStringLiteral("file=") + QString::fromLatin1(QUrl::toPercentEncoding(fileUrl.toString(QUrl::FullyEncoded))));
    test::ScreenHarness harness(QSize(1280, 720));
    const QByteArray qml = "import QtQuick\nimport QtWebEngine\n"
                           "WebEngineView { required property url pageUrl; backgroundColor: '#1c1d21'; url: pageUrl }\n";
    if (!harness.loadText(qml, {{QStringLiteral("pageUrl"), page}})) {
        std::fprintf(stderr, "%s\n", qPrintable(harness.errors()));
        return -1;
    }
    QObject *web = harness.root();
    if (!waitFor([&] { return web->property("title").toString() == QLatin1String("Splat viewer: shown"); }))
        return -1;
    return timer.elapsed();
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int runs = args.isEmpty() ? 3 : std::max(1, args.at(0).toInt());
    QList<int> counts;
    for (const QString &arg : args.mid(1))
        counts.append(arg.toInt());
    if (counts.isEmpty())
        counts = {20000, 1000000};

    QTemporaryDir dir;
    test::LoopbackStore store;
    if (!store.isListening())
        return 1;
    std::printf("gaussians  studio_ms(median)  bare_ms(median)  ratio   runs\n");
    for (int count : counts) {
        const QString name = QStringLiteral("splat_%1.ply").arg(count);
        const QByteArray bytes = test::makeSplatPly(count);
        QFile file(QDir(dir.path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        file.close();
        store.put(QStringLiteral("/tok/") + name, {200, bytes, 0, "Access-Control-Allow-Origin: *\r\n"});
        const QUrl server(store.root());
        ViewerFileSource source{server, QStringLiteral("tok")};
        QList<qint64> studio, bare;
        // One warm-up of each: the first web view of the process starts the browser process.
        bareRun(source.urlFor(name));
        studioRun(dir.path(), name, server);
        for (int i = 0; i < runs; ++i) {
            studio.append(studioRun(dir.path(), name, server));
            bare.append(bareRun(source.urlFor(name)));
        }
        const qint64 s = median(studio);
        const qint64 b = median(bare);
        std::printf("%9d  %17lld  %15lld  %5.2f   %d (%.1f MB)\n", count, static_cast<long long>(s), static_cast<long long>(b),
                    b > 0 ? double(s) / double(b) : 0.0, runs, bytes.size() / 1e6);
        std::fflush(stdout);
    }
    return 0;
}
