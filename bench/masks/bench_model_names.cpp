// UI-thread stalls while the studio looks at the image names of a 360 model: the mask build's
// question whether the alignment holds cut views, and the cubemap conversion's check of its output
// against its model. "before" reads the whole model (cameras, images with their 2D points, every
// point with its track) in the UI-thread event that asks, as both did; "now" is the studio's own
// path: the names alone, in a worker. Per run the UI thread's longest busy span and its spans over
// 16 ms (support/ui_busy_probe.h); min / median / max over the runs, and an idle loop beside them.
//
//   bench_model_names [runs=5] [views=64] [points=200000]

#include "test_commands.h"
#include "test_profile.h"

#include "alignment/cubemap_conversion_service.h"
#include "alignment/panorama_model_check.h"
#include "alignment/panorama_view_alignment.h"
#include "masks/training_mask_service.h"
#include "support/spread.h"
#include "support/ui_busy_probe.h"
#include "system/tool_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace zorv;
using namespace zorv::test;

namespace {

// `views` cut views (eight a panorama), `points` points each seen by three views, and the 2D
// points those observations make on the views.
SparseModel model360(int views, int points)
{
    SparseModel model;
    model.cameras = QByteArray(8 + 24 + 32, '\0');
    std::vector<QByteArray> observations(static_cast<size_t>(views));
    for (int p = 0; p < points; ++p) {
        SparseModel::Point point;
        point.id = quint64(p + 1);
        point.position = {double(p % 97), double(p % 89), double(p % 83)};
        point.colourAndError = QByteArray(3 + 8, '\0');
        for (int k = 0; k < 3; ++k) {
            const int view = (p + k * 7) % views;
            QByteArray &list = observations[size_t(view)];
            const double xy[2] = {double(p % 640), double(k)};
            const quint64 id = point.id;
            list.append(reinterpret_cast<const char *>(xy), 16);
            list.append(reinterpret_cast<const char *>(&id), 8);
            point.track.emplace_back(quint32(view + 1), quint32(list.size() / 24 - 1));
        }
        model.points.push_back(std::move(point));
    }
    for (int v = 0; v < views; ++v) {
        SparseModel::Image image;
        image.id = quint32(v + 1);
        image.rotation = {1, 0, 0, 0};
        image.cameraId = 1;
        image.name = PanoramaViewAlignment::cutViewName(QStringLiteral("set/pano_%1.jpg").arg(v / 8, 5, 10, QLatin1Char('0')),
                                                        v % 8);
        image.points2D = observations[size_t(v)];
        model.images.push_back(std::move(image));
    }
    return model;
}

// How both asked before: the whole model read in the UI-thread event.
bool wholeModelCutViews(const QString &folder)
{
    const SparseModel model = SparseModel::read(folder);
    return std::all_of(model.images.begin(), model.images.end(), [](const SparseModel::Image &image) {
        return !PanoramaViewAlignment::cutViewBase(image.name).isEmpty();
    });
}

QString wholeModelOutputCheck(const QString &outputFolder)
{
    const SparseModel model = SparseModel::read(outputFolder + QStringLiteral("/sparse/0"));
    for (const SparseModel::Image &view : model.images) {
        if (!QFileInfo(outputFolder + QStringLiteral("/images/") + view.name).isFile())
            return view.name;
    }
    return {};
}

QCoro::Task<void> cutViewsNow(QString folder, std::function<void()> done)
{
    auto reading = TrainingMaskService::readCutViewNames(folder);
    const QStringList views = co_await std::move(reading);
    if (views.isEmpty())
        std::printf("the model reads as no cut-view model\n");
    done();
}

QCoro::Task<void> conversionNow(QString project, std::function<void()> done)
{
    CubemapConversionService service(testCommands());
    const LineSink log = [](const QString &line) {
        if (line.startsWith(QStringLiteral("❌")))
            std::printf("%s\n", qPrintable(line));
    };
    auto converting = service.runCubemapConversion(log, project + QStringLiteral("/out"), project + QStringLiteral("/input"),
                                                   project + QStringLiteral("/spherical"));
    co_await std::move(converting);
    done();
}

struct Round {
    double longestMs = 0;
    int over16 = 0;
    double wallMs = 0;
};

// Runs `start` from an event of the loop and measures until it calls its `done`.
Round measure(bench::ProbedApplication<QCoreApplication> &app, const std::function<void(std::function<void()>)> &start)
{
    QEventLoop loop;
    bool finished = false;
    const std::function<void()> done = [&] {
        finished = true;
        loop.quit();
    };
    QElapsedTimer wall;
    app.probe.setReportThresholdMs(16);
    app.probe.start();
    wall.start();
    QTimer::singleShot(0, &loop, [&] { start(done); });
    if (!finished)
        loop.exec();
    Round round;
    round.wallMs = double(wall.nsecsElapsed()) / 1e6;
    app.probe.stop();
    round.longestMs = app.probe.longest().wallMs;
    round.over16 = int(app.probe.spans().size());
    return round;
}

void print(const char *label, const std::vector<Round> &rounds)
{
    std::vector<double> longest, wall, over;
    for (const Round &r : rounds) {
        longest.push_back(r.longestMs);
        wall.push_back(r.wallMs);
        over.push_back(r.over16);
    }
    std::printf("%-58s longest UI-thread busy span %6.1f / %6.1f / %6.1f ms; spans over 16 ms %.0f / %.0f / %.0f; "
                "whole check %6.1f ms (median)\n",
                label, *std::min_element(longest.begin(), longest.end()), bench::medianOf(longest),
                *std::max_element(longest.begin(), longest.end()), *std::min_element(over.begin(), over.end()),
                bench::medianOf(over), *std::max_element(over.begin(), over.end()), bench::medianOf(wall));
}

} // namespace

int main(int argc, char **argv)
{
    bench::ProbedApplication<QCoreApplication> app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int views = argc > 2 ? std::max(8, std::atoi(argv[2])) : 64;
    const int points = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200000;
    TestProfile profile;
    const QString project = profile.path(QStringLiteral("project"));

    // The alignment's model of cut views, and a conversion's output: views and their model.
    const SparseModel model = model360(views, points);
    if (!model.write(project + QStringLiteral("/spherical")) || !model.write(project + QStringLiteral("/out/sparse/0"))) {
        std::printf("cannot write the model\n");
        return 1;
    }
    for (const SparseModel::Image &image : model.images) {
        const QString view = project + QStringLiteral("/out/images/") + image.name;
        QDir().mkpath(QFileInfo(view).absolutePath());
        QFile(view).open(QIODevice::WriteOnly);
    }
    QDir().mkpath(project + QStringLiteral("/input"));
    // A converter that only renews what an earlier run wrote, so that the check finds this run's.
    const QString converter = CubemapConversionService::converterPath();
    QDir().mkpath(QFileInfo(converter).absolutePath());
    QFile script(converter);
    if (!script.open(QIODevice::WriteOnly)
        || script.write("#!/bin/sh\nfind \"$6/images\" \"$6/sparse\" -type f -exec touch {} +\n") < 0) {
        std::printf("cannot write the stand-in converter\n");
        return 1;
    }
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::printf("model: %d views, %d points; images.bin %.1f MB, points3D.bin %.1f MB\n", views, points,
                QFileInfo(project + QStringLiteral("/spherical/images.bin")).size() / 1e6,
                QFileInfo(project + QStringLiteral("/spherical/points3D.bin")).size() / 1e6);

    std::vector<Round> idle, cutBefore, cutNow, checkBefore, checkNow;
    for (int run = 0; run < runs; ++run) {
        idle.push_back(measure(app, [](std::function<void()> done) { QTimer::singleShot(100, done); }));
        cutBefore.push_back(measure(app, [&](std::function<void()> done) {
            if (!wholeModelCutViews(project + QStringLiteral("/spherical")))
                std::printf("the model reads as no cut-view model\n");
            done();
        }));
        cutNow.push_back(measure(app, [&](std::function<void()> done) {
            cutViewsNow(project + QStringLiteral("/spherical"), done);
        }));
        checkBefore.push_back(measure(app, [&](std::function<void()> done) {
            if (const QString missing = wholeModelOutputCheck(project + QStringLiteral("/out")); !missing.isEmpty())
                std::printf("missing view %s\n", qPrintable(missing));
            done();
        }));
        checkNow.push_back(measure(app, [&](std::function<void()> done) { conversionNow(project, done); }));
    }
    std::printf("min / median / max over %d runs:\n", runs);
    print("idle loop, 100 ms", idle);
    print("cut-view question, whole model on the UI thread (before)", cutBefore);
    print("cut-view question, names in a worker (now)", cutNow);
    print("output check, whole model on the UI thread (before)", checkBefore);
    print("output check, names in a worker, whole conversion (now)", checkNow);
    return 0;
}
