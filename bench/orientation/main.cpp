// The orientation search and the upright pass on full-HD JPEGs tagged sideways with exiftool: the
// time to read one file's orientation (which reads at most 256 KiB of it), the whole pass, and
// how long the UI thread was kept from its event loop during the pass (support/ui_busy_probe.h),
// next to the same figures for an idle loop.
//
//   bench_orientation [images=1000] [turned=100] [width=1920] [height=1080]

#include "inputs/image_orientation_normalizer.h"
#include "system/command_service.h"
#include "support/ui_busy_probe.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

using namespace zorv;

namespace {

QImage orientationScene(int seed, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) + 11u);
    image.fill(QColor::fromHsv(random.bounded(360), 50, 210));
    QPainter painter(&image);
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QPen(QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)), 2));
        painter.drawEllipse(random.bounded(size.width()), random.bounded(size.height()), 40, 30);
    }
    return image;
}

bool tagFolder(const QString &folder, int orientation)
{
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                QStringLiteral("-Orientation#=%1").arg(orientation), folder});
    return exiftool.waitForFinished(-1) && exiftool.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    bench::ProbedApplication<QCoreApplication> app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int turnedCount = argc > 2 ? std::atoi(argv[2]) : 100;
    const QSize size(argc > 3 ? std::atoi(argv[3]) : 1920, argc > 4 ? std::atoi(argv[4]) : 1080);
    QTemporaryDir dir;
    const QString readFolder = dir.filePath(QStringLiteral("read"));
    QDir().mkpath(readFolder);
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << readFolder + QStringLiteral("/f%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
    QtConcurrent::blockingMap(files, [&](const QString &file) { orientationScene(int(files.indexOf(file)), size).save(file, "jpeg", 92); });
    if (!tagFolder(readFolder, 6)) {
        std::printf("exiftool could not tag the files\n");
        return 1;
    }
    qint64 bytes = 0;
    for (const QString &file : std::as_const(files))
        bytes += QFileInfo(file).size();
    std::printf("made %d JPEGs of %dx%d, %.0f KiB each on average\n", count, size.width(), size.height(),
                bytes / 1024.0 / count);

    QElapsedTimer timer;
    timer.start();
    int sideways = 0;
    for (const QString &file : std::as_const(files))
        sideways += ImageOrientation::read(file).orientation() == 6 ? 1 : 0;
    const double readMs = timer.nsecsElapsed() / 1e6;
    std::printf("orientation read: %.3f ms per image (%d of %d read as 6), at most %lld KiB read each\n",
                readMs / count, sideways, count, ImageOrientation::kReadLimit / 1024);

    const QString project = dir.filePath(QStringLiteral("project"));
    const QString input = project + QStringLiteral("/colmap/input/input1");
    QDir().mkpath(input);
    for (int i = 0; i < std::min(turnedCount, count); ++i)
        QFile::copy(files[i], input + QStringLiteral("/f%1.jpg").arg(i, 5, 10, QLatin1Char('0')));

    CommandService commands;
    // The same measures with nothing to do first: what the machine itself costs the event loop.
    app.probe.start();
    {
        // A loop that sleeps between events, as the studio's does (processEvents in a loop would spin).
        QEventLoop idle;
        QTimer::singleShot(2000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    app.probe.stop();
    app.probe.print("idle for 2 s (baseline)");
    // Starting one outside program (exiftool is started once by the pass) on its own.
    app.probe.start();
    {
        const QString program = QStringLiteral("exiftool");
        const QStringList arguments{QStringLiteral("-ver")};
        QCoro::waitFor(commands.runCommandWithOutput(program, arguments));
    }
    app.probe.stop();
    app.probe.print("starting exiftool once");

    app.probe.start();
    timer.restart();
    const QList<TurnedPhoto> turned = QCoro::waitFor(ImageOrientationNormalizer::normalizeProject(commands, project, {}));
    const double passSeconds = timer.elapsed() / 1000.0;
    app.probe.stop();
    std::printf("upright pass: %d photos in %.2f s (%.1f ms per photo, %d workers)\n", int(turned.size()), passSeconds,
                passSeconds * 1000.0 / std::max<qsizetype>(1, turned.size()),
                ImageOrientationNormalizer::workerCount(QThread::idealThreadCount()));
    app.probe.print("upright pass (goal: busy span <= 16 ms)");
    return 0;
}
