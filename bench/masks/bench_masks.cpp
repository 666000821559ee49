// Mask generation time per image with the stand-in segmentation server (tools/segmentation):
// a box prediction on one image (set_image + predict), and a propagation over a sequence in which
// the object moves, at two image sizes. Prints the figures; asserts nothing.
//
//   bench_masks [frames]   (default 20)
#include "await_task.h"
#include "segmentation_scene.h"
#include "test_profile.h"

#include "core/log_manager.h"
#include "masks/sam_runtime_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace zorv;
using namespace zorv::test;

namespace {

// This program's one mask runtime, kept to the end as the studio keeps its own.
SamRuntimeService &samRuntime()
{
    // Built on the first call, so main can set the environment beforehand. Nothing deletes it, so
    // no destructor runs during static teardown, after the application object is gone.
    static SamRuntimeService *runtime = new SamRuntimeService;
    return *runtime;
}

struct Figures {
    double predictMs = 0;     // per image, set_image + predict
    double propagateMs = 0;   // per frame of the propagation
    double meanIoU = 0;       // over the propagated frames
};

// Awaits the runtime before any timer starts, so server start-up stays out of both figures.
// Frames, cache and masks all go under folder. The caller must pass at least one frame, since both
// times and the mean are divided by that count.
Figures measure(const SegmentationScene &scene, int frames, const QString &folder)
{
    const QStringList paths = scene.writeFrames(folder + QStringLiteral("/frames"), frames);
    auto client = awaitTask(samRuntime().ensureStarted());
    ClientSamBackend backend(client, [] { return samRuntime().ensureStarted(); });
    Figures figures;

    // Frame 0's box, padded by 10 pixels a side, is the only prompt the propagation gets; the
    // prediction loop below computes a box for each image instead.
    const QRectF box0 = scene.objectBox(0).adjusted(-10, -10, 10, 10);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < frames; ++i) {
        awaitTask(backend.setImage(paths[i]));
        SamPrompt prompt;
        const QRectF box = scene.objectBox(i).adjusted(-10, -10, 10, 10);
        prompt.box = SamBox{box.left(), box.top(), box.right(), box.bottom()};
        awaitTask(backend.predict(1, folder + QStringLiteral("/preview.png"), prompt));
    }
    // elapsed() counts whole milliseconds, so over 20 frames the figure moves in steps of 0.05 ms.
    figures.predictMs = double(timer.elapsed()) / frames;

    SamPropagateRequest request;
    request.frames = paths;
    request.outDir = folder + QStringLiteral("/out");
    request.cacheDir = folder + QStringLiteral("/cache");
    request.keep = true;
    request.dilate = 0;
    SamObjectPrompts object;
    object.id = 1;
    SamPrompt prompt;
    prompt.box = SamBox{box0.left(), box0.top(), box0.right(), box0.bottom()};
    object.prompts << prompt;
    request.objects << object;
    timer.restart();
    // The timer spans both the request and the wait for its result, so the job's fixed costs are
    // spread over the frames.
    auto job = awaitTask(backend.propagate(request));
    const SamJobResult result = awaitTask(job->result());
    figures.propagateMs = double(timer.elapsed()) / frames;
    // On failure propagateMs already holds the time until the job ended and meanIoU stays 0; main
    // still prints the row and exits with 0.
    if (result.status != SamJobStatus::Done) {
        std::fprintf(stderr, "propagation failed: %s\n", qPrintable(result.error.value_or(QString())));
        return figures;
    }
    double sum = 0;
    for (int i = 0; i < frames; ++i) {
        // The mask's name keeps the frame's own extension: a frame a.jpg is looked up as
        // a.jpg.png.
        const QImage mask(request.outDir + QLatin1Char('/') + QFileInfo(paths[i]).fileName() + QStringLiteral(".png"));
        sum += maskIoU(mask, scene.truth(i));
    }
    figures.meanIoU = sum / frames;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // toInt() gives 0 for text that is no number, so such an argument runs 2 frames, not the
    // default 20.
    const int frames = argc > 1 ? qMax(2, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    TestProfile profile;
    LogManager::instance().initialize();
    QTemporaryDir work;
    const QString source = qEnvironmentVariableIsSet("ZORV_SOURCE_DIR") ? qEnvironmentVariable("ZORV_SOURCE_DIR")
                                                                        : QStringLiteral(ZORV_SOURCE_ROOT);
    qputenv("ZORV_SAM_PYTHON", "/usr/bin/python3");
    qputenv("ZORV_SAM_SCRIPT", (source + QStringLiteral("/tools/segmentation/sam_server.py")).toUtf8());
    qputenv("ZORV_SAM_CHECKPOINT", (source + QStringLiteral("/tools/segmentation/sam_server.py")).toUtf8());
    SamRuntimeService::setDeveloperOverrideForTesting(true);

    QElapsedTimer start;
    start.start();
    awaitTask(samRuntime().ensureStarted());
    std::printf("stand-in server start (spawn + ready + hello + load): %lld ms\n", start.elapsed());

    struct Case {
        const char *name;
        SegmentationScene scene;
    };
    // The object stays inside the picture over 20 frames at both sizes.
    SegmentationScene small;
    small.step = QPointF(8, 3);
    SegmentationScene large;
    // Size and step are four times those of the small case, so the relative motion per frame
    // matches. Across, 19 steps of 32 lead from 380 to 988, and the radius of 168 reaches 1156 of
    // 1280.
    large.size = QSize(1280, 960);
    large.start = QPointF(380, 440);
    large.step = QPointF(32, 12);
    large.radii = QSizeF(168, 128);
    for (const Case &c : {Case{"320x240", small}, Case{"1280x960", large}}) {
        // A folder per size keeps one case's frames, cache and masks apart from the other's.
        const QString folder = work.filePath(QString::fromLatin1(c.name));
        const Figures f = measure(c.scene, frames, folder);
        std::printf("%s, %d frames: predict (set_image + box) %.1f ms/image; propagate %.1f ms/frame; mean IoU %.3f\n",
                    c.name, frames, f.predictMs, f.propagateMs, f.meanIoU);
    }
    awaitTask(samRuntime().stop());
    return 0;
}
