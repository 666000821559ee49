// Time from starting a process to an interactive first screen: the shipped studio program
// (`zorv_studio`, started as a user starts it, with a fresh profile) against a blank login-like
// window of the same size (the same platform, render loop and style, a few controls, nothing else).
// The studio's profile holds an installed engine, so its first screen is the login screen.
// "Interactive" is the first screen drawn as it stays and the window's UI thread answering input:
// the bench watches the window from outside the process, through its own X connection:
//  - drawn: the window's pixels (read back from the X server every few milliseconds) match the
//    screen as it stands once start-up has settled (taken in a calibration start before the runs);
//  - answering: after that, the window answers an X window-manager ping (support/wm_ping_probe.h),
//    which Qt answers on the UI thread.
// Also printed: the first frame with any content, and the studio's figure without the splash's
// fixed 1,000 ms wait.
//
//   scripts/with-xvfb.sh dbus-run-session -- bench_startup [runs=5] [shots_folder]
//   scripts/with-xvfb.sh dbus-run-session -- bench_startup steps
//            (one studio start with its start-up steps and Qt's own timings, timestamped from the
//             process start, on the error output: where the first screen's time goes)
//
// The two are started in turn (blank, studio, blank, studio, ...) so both see the same machine
// load; each figure is printed as min / median / max, with the ratio run by run.

#include "support/spread.h"
#include "support/wm_ping_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using zorv::bench::WmPingProbe;

namespace {

constexpr double kSplashWaitMs = 1000.0;

// What a first screen costs at the least: the studio's window size, style and background, two
// fields and a button.
int runBlank(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray qml = R"(import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
Rectangle {
    color: "#161616"
    Universal.theme: Universal.Dark
    Column {
        anchors.centerIn: parent
        spacing: 12
        Label { text: "Sign in"; font.pixelSize: 28 }
        TextField { width: 360; placeholderText: "Email" }
        TextField { width: 360; placeholderText: "Password"; echoMode: TextInput.Password }
        Button { width: 360; text: "Sign in" }
    }
}
)";
    QFile file(dir.filePath(QStringLiteral("login_like.qml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(qml) != qml.size())
        return 1;
    file.close();
    QQuickView view;
    view.setColor(QColor(0x16, 0x16, 0x16));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl::fromLocalFile(file.fileName()));
    view.setGeometry(10, 10, 1280, 720);
    view.show();
    return app.exec();
}

struct Capture {
    int width = 0;
    int height = 0;
    QByteArray pixels;  // 32-bit Z pixmap, as the server sends it
};

std::optional<Capture> capture(xcb_connection_t *conn, xcb_window_t window)
{
    xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr);
    if (!geo)
        return std::nullopt;
    const int w = geo->width;
    const int h = geo->height;
    std::free(geo);
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
    if (!image)
        return std::nullopt;
    Capture c{w, h, QByteArray(reinterpret_cast<const char *>(xcb_get_image_data(image)), xcb_get_image_data_length(image))};
    std::free(image);
    if (c.pixels.size() < qsizetype(w) * h * 4)
        return std::nullopt;
    return c;
}

// The share of sampled pixels that differ from the reference by more than a small tolerance; 1
// when the sizes differ. A blinking text cursor or an anti-aliasing difference stays far below 1 %.
double difference(const Capture &a, const Capture &b)
{
    if (a.width != b.width || a.height != b.height)
        return 1.0;
    const auto *pa = reinterpret_cast<const uchar *>(a.pixels.constData());
    const auto *pb = reinterpret_cast<const uchar *>(b.pixels.constData());
    qint64 samples = 0;
    qint64 differing = 0;
    for (int y = 0; y < a.height; y += 2) {
        for (int x = 0; x < a.width; x += 2) {
            const qsizetype i = (qsizetype(y) * a.width + x) * 4;
            ++samples;
            for (int ch = 0; ch < 3; ++ch) {
                if (std::abs(int(pa[i + ch]) - int(pb[i + ch])) > 12) {
                    ++differing;
                    break;
                }
            }
        }
    }
    return samples ? double(differing) / double(samples) : 1.0;
}

bool hasContent(const Capture &c)
{
    const auto *p = reinterpret_cast<const uchar *>(c.pixels.constData());
    const qsizetype n = qsizetype(c.width) * c.height * 4;
    for (qsizetype i = 4; i < n; i += 4 * 97) {
        if (p[i] != p[0] || p[i + 1] != p[1] || p[i + 2] != p[2])
            return true;
    }
    // One colour all over is a drawn background too, once it is not the server's black.
    return p[0] || p[1] || p[2];
}

void saveShot(const Capture &c, const QString &path)
{
    QImage image(reinterpret_cast<const uchar *>(c.pixels.constData()), c.width, c.height, c.width * 4,
                 QImage::Format_RGB32);
    image.save(path);
}

struct Start {
    double firstFrameMs = -1;
    double drawnMs = -1;        // the settled first screen on the screen
    double interactiveMs = -1;  // drawn, and the UI thread answered a ping sent after it
    double pingMs = -1;         // that ping's answer time
};

class Target
{
public:
    Target(QString label, QString program, QStringList args) : label(std::move(label)), _program(std::move(program)), _args(std::move(args))
    {
        const QString home = _home.path();
        _env = QProcessEnvironment::systemEnvironment();
        _env.insert(QStringLiteral("HOME"), home);
        _env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        _env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        _env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        _env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // As the studio's own run script starts it here (root, no GPU).
        if (!_env.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")))
            _env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox --ignore-gpu-blocklist"));
    }

    // A user who has installed the engine: the start goes on to the login screen, not to the
    // engine's installation.
    void markEngineInstalled()
    {
        const QString support = _home.filePath(QStringLiteral(".local/share/vux/zorv_studio"));
        QDir().mkpath(support + QStringLiteral("/bin/gsplat"));
        const auto write = [](const QString &path, const QByteArray &text) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        write(support + QStringLiteral("/bin/gsplat/engine_version.json"),
              R"({"engineVersion":"1.2.0.3","installedAt":"2026-12-01T09:00:00"})");
        write(support + QStringLiteral("/install_checker.json"),
              R"({"completed":true,"version":"1.6.1","installedAt":"2026-12-01T09:00:00"})");
    }

    // One start left to settle; its last frame is what later starts must reach. Also the
    // warm-up: the profile's folders and caches are made here.
    bool calibrate(WmPingProbe &probe, int settleMs, const QString &shots)
    {
        QProcess child;
        if (!launch(child))
            return false;
        QElapsedTimer clock;
        clock.start();
        xcb_window_t window = 0;
        while (!window && clock.elapsed() < 30000) {
            QThread::msleep(5);
            window = probe.findWindow(child.processId());
        }
        if (window) {
            QThread::msleep(settleMs);
            _reference = capture(probe.connection(), window);
        }
        end(child);
        if (_reference && !shots.isEmpty())
            saveShot(*_reference, QDir(shots).filePath(label + QStringLiteral(" settled.png")));
        return _reference.has_value();
    }

    Start measure(WmPingProbe &probe, const QString &shots, int run)
    {
        Start s;
        QProcess child;
        QElapsedTimer clock;
        clock.start();
        if (!launch(child))
            return s;
        xcb_window_t window = 0;
        std::optional<Capture> last;
        while (clock.elapsed() < 30000 && child.state() == QProcess::Running) {
            if (!window) {
                window = probe.findWindow(child.processId());
                if (!window) {
                    QThread::msleep(2);
                    continue;
                }
            }
            std::optional<Capture> now = capture(probe.connection(), window);
            const double at = double(clock.nsecsElapsed()) / 1e6;
            if (!now)
                continue;  // the window went away or changed; look again
            if (s.firstFrameMs < 0 && hasContent(*now))
                s.firstFrameMs = at;
            if (difference(*now, *_reference) < 0.005) {
                s.drawnMs = at;
                last = std::move(now);
                break;
            }
            last = std::move(now);
            QThread::msleep(8);
        }
        if (s.drawnMs >= 0) {
            s.pingMs = probe.pingOnce(window, 10000);
            if (s.pingMs >= 0)
                s.interactiveMs = double(clock.nsecsElapsed()) / 1e6;
        } else if (last && !shots.isEmpty()) {
            // Never reached the settled screen: keep what it showed last, for a person to look at.
            saveShot(*last, QDir(shots).filePath(QStringLiteral("%1 run %2 last.png").arg(label).arg(run)));
        }
        end(child);
        return s;
    }

    const QString label;

private:
    bool launch(QProcess &child)
    {
        child.setProcessEnvironment(_env);
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(_home.filePath(QStringLiteral("stderr.log")), QIODevice::Append);
        child.start(_program, _args);
        return child.waitForStarted(10000);
    }
    static void end(QProcess &child)
    {
        child.kill();  // this child only; the next start must find no running studio
        child.waitForFinished(10000);
    }

    QString _program;
    QStringList _args;
    QTemporaryDir _home;
    QProcessEnvironment _env;
    std::optional<Capture> _reference;
};

void printRow(const char *name, std::vector<double> v, const char *unit)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) {
        std::printf("  %-44s none\n", name);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("  %-44s %8.2f / %8.2f / %8.2f %s\n", name, v.front(), zorv::bench::medianOf(v), v.back(), unit);
}

// One studio start with its start-up steps timed, on the error output.
int runSteps()
{
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("studio.shell.startup.debug=true;qt.scenegraph.time.*=true;qt.scenegraph.general=true"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time process} [%{category}] %{message}"));
    if (!env.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")))
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox --ignore-gpu-blocklist"));
    {
        const QString support = home.filePath(QStringLiteral(".local/share/vux/zorv_studio"));
        QDir().mkpath(support + QStringLiteral("/bin/gsplat"));
        QFile marker(support + QStringLiteral("/bin/gsplat/engine_version.json"));
        if (marker.open(QIODevice::WriteOnly))
            marker.write(R"({"engineVersion":"1.2.0.3","installedAt":"2026-12-01T09:00:00"})");
        QFile checker(support + QStringLiteral("/install_checker.json"));
        if (checker.open(QIODevice::WriteOnly))
            checker.write(R"({"completed":true,"version":"1.6.1","installedAt":"2026-12-01T09:00:00"})");
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(ZORV_BENCH_STUDIO), {});
    child.waitForFinished(8000);
    child.kill();
    child.waitForFinished();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "blank")
        return runBlank(argc, argv);
    QCoreApplication app(argc, argv);
    if (mode == "steps")
        return runSteps();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString shots = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!shots.isEmpty())
        QDir().mkpath(shots);

    WmPingProbe probe;
    if (!probe.connect()) {
        std::fprintf(stderr, "no X server: run under scripts/with-xvfb.sh\n");
        return 1;
    }
    Target blank(QStringLiteral("blank login-like window"), QCoreApplication::applicationFilePath(), {QStringLiteral("blank")});
    Target studio(QStringLiteral("studio"), QStringLiteral(ZORV_BENCH_STUDIO), {});
    studio.markEngineInstalled();
    // Long enough for the studio's first screen to have settled (its splash holds 1 s).
    const int settleMs = 8000;
    if (!blank.calibrate(probe, settleMs, shots) || !studio.calibrate(probe, settleMs, shots)) {
        std::fprintf(stderr, "a window never showed\n");
        return 1;
    }
    std::vector<Start> b;
    std::vector<Start> s;
    for (int i = 0; i < runs; ++i) {
        b.push_back(blank.measure(probe, shots, i));
        s.push_back(studio.measure(probe, shots, i));
    }

    const auto column = [](const std::vector<Start> &v, double Start::*field, double minus = 0) {
        std::vector<double> out;
        for (const Start &x : v)
            out.push_back(x.*field >= 0 ? x.*field - minus : -1);
        return out;
    };
    const auto ratio = [](const std::vector<Start> &a, const std::vector<Start> &base, double Start::*field, double minus = 0) {
        std::vector<double> out;
        for (size_t i = 0; i < a.size(); ++i)
            out.push_back(a[i].*field >= 0 && base[i].*field > 0 ? (a[i].*field - minus) / base[i].*field : -1);
        return out;
    };
    std::printf("%d runs in turn after one calibration start each; min / median / max\n", runs);
    std::printf("blank login-like window\n");
    printRow("first frame with content", column(b, &Start::firstFrameMs), "ms");
    printRow("first screen drawn as it stays", column(b, &Start::drawnMs), "ms");
    printRow("interactive (drawn + ping answered)", column(b, &Start::interactiveMs), "ms");
    printRow("that ping's answer time", column(b, &Start::pingMs), "ms");
    std::printf("studio (zorv_studio, engine installed, not signed in: the login screen)\n");
    printRow("first frame with content", column(s, &Start::firstFrameMs), "ms");
    printRow("first screen drawn as it stays", column(s, &Start::drawnMs), "ms");
    printRow("interactive (drawn + ping answered)", column(s, &Start::interactiveMs), "ms");
    printRow("that ping's answer time", column(s, &Start::pingMs), "ms");
    printRow("interactive without the splash's 1 s wait", column(s, &Start::interactiveMs, kSplashWaitMs), "ms");
    std::printf("ratio studio / blank, run by run\n");
    printRow("first frame", ratio(s, b, &Start::firstFrameMs), "x");
    printRow("interactive", ratio(s, b, &Start::interactiveMs), "x");
    printRow("interactive without the splash's wait", ratio(s, b, &Start::interactiveMs, kSplashWaitMs), "x  (goal 1.5x)");
    return 0;
}
