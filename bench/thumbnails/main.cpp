// Project thumbnails for a folder of full-HD JPEG frames: the time per thumbnail one after another
// (as the studio makes them, each on a worker) and on all cores, and how long the UI thread was
// kept from its event loop while they were made (support/ui_busy_probe.h).
//
//   bench_thumbnails [images=1000] [width=1920] [height=1080]

#include "inputs/thumbnail_controller.h"
#include "support/ui_busy_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>

using namespace zorv;

namespace {

QImage thumbnailScene(int seed, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) + 3u);
    image.fill(QColor::fromHsv(random.bounded(360), 60, 200));
    QPainter painter(&image);
    for (int i = 0; i < 300; ++i) {
        painter.setPen(QPen(QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)), 2));
        painter.drawLine(random.bounded(size.width()), random.bounded(size.height()), random.bounded(size.width()),
                         random.bounded(size.height()));
    }
    return image;
}

// Runs `work` on a worker while the UI thread waits in its event loop, measured by the probe.
void measureWhile(bench::UiBusyProbe &probe, const std::function<void()> &work)
{
    probe.start();
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(work));
    loop.exec();
    probe.stop();
}

} // namespace

int main(int argc, char **argv)
{
    bench::ProbedApplication<QCoreApplication> app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const QSize size(argc > 2 ? std::atoi(argv[2]) : 1920, argc > 3 ? std::atoi(argv[3]) : 1080);
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << dir.filePath(QStringLiteral("f%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
    QElapsedTimer timer;
    timer.start();
    QtConcurrent::blockingMap(files, [&size, &files](const QString &file) {
        thumbnailScene(int(files.indexOf(file)), size).save(file, "jpeg", 90);
    });
    std::printf("made %d JPEGs of %dx%d in %.1f s, %d threads\n", count, size.width(), size.height(),
                timer.elapsed() / 1000.0, QThread::idealThreadCount());

    // The same measure with nothing to do: what the machine itself costs the event loop.
    measureWhile(app.probe, [] { QThread::msleep(2000); });
    app.probe.print("idle for 2 s (baseline)");

    const QString project = dir.filePath(QStringLiteral("project"));
    QDir().mkpath(project);
    std::atomic<qint64> stamp{1};
    double sequentialSeconds = 0;
    measureWhile(app.probe, [&] {
        QElapsedTimer t;
        t.start();
        for (const QString &file : std::as_const(files))
            ProjectThumbnail::write(project, file, stamp++);
        sequentialSeconds = t.elapsed() / 1000.0;
    });
    std::printf("one after another: %7.2f s  %7.2f ms per thumbnail\n", sequentialSeconds, sequentialSeconds * 1000.0 / count);
    app.probe.print("while writing (goal: busy span <= 16 ms)");

    QStringList projects;
    for (int i = 0; i < count; ++i) {
        projects << dir.filePath(QStringLiteral("p%1").arg(i));
        QDir().mkpath(projects.last());
    }
    timer.restart();
    QtConcurrent::blockingMap(projects, [&files, &projects](const QString &p) {
        ProjectThumbnail::write(p, files[projects.indexOf(p)], 1);
    });
    const double parallelSeconds = timer.elapsed() / 1000.0;
    std::printf("all cores:         %7.2f s  %7.1f thumbnails/s\n", parallelSeconds, count / parallelSeconds);
    const std::optional<QString> kept = ProjectThumbnail::find(project);
    std::printf("thumbnails left in the rewritten project: %s\n", kept ? qPrintable(*kept) : "none");
    return 0;
}
