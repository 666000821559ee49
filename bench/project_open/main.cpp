// Opens a generated project of 2,000 frames with metadata, a frame selection and kept alignments,
// and measures how long the UI thread goes without turning its event loop while the session loads.
//
//   bench_project_open [frames=2000] [keptAlignments=5]
//
// Prints the time to open, the longest stall of the UI thread during the open (a 1 ms timer
// measures the gaps between its ticks) and, for comparison, the time the same reading takes when
// done in one piece on the calling thread.

#include "projects/project_controller.h"
#include "alignment/kept_alignments_reader.h"
#include "inputs/frame_selection.h"
#include "core/file_util.h"
#include "core/json.h"
#include "core/platform_paths.h"
#include "system/command_service.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace zorv;

namespace {

// Builds a "size:milliseconds" stamp from the file's state on disk, so a 900-byte file gives
// "900:" followed by its modification time since the epoch. The file must be fully written before
// this is called.
QString stampOf(const QString &path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1:%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

// Frames come first because each manifest written at the end embeds the stamps collected while
// writing them. The same `files` map goes into all `kept` manifests, so the amount of JSON to read
// grows with frames times kept alignments.
void generate(const QString &project, int frames, int kept)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    {
        // The picture is encoded once and its bytes reused for each frame, which keeps generation
        // cheap. The inner scope ends the buffer's use of `jpeg` before the array is read below.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 80);
    }
    Json files = Json::object();
    QSet<QString> excluded;
    for (int i = 0; i < frames; ++i) {
        // Frames are dealt round four folders: i = 5 gives 5 % 4 + 1 = 2 and a five-digit number,
        // hence input2/IMG_00005.jpg.
        const QString rel = QStringLiteral("input%1/IMG_%2.jpg").arg(i % 4 + 1).arg(i, 5, 10, QLatin1Char('0'));
        const QString path = project + QStringLiteral("/colmap/input/") + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(jpeg);
        // Closing flushes the data, so the stamp taken next sees the final size and time. While
        // the file was open, the bytes could still sit in QFile's buffer.
        file.close();
        files[toStd(rel)] = toStd(stampOf(path));
        // Every tenth frame, starting with frame 0, is excluded: 200 of the default 2,000.
        if (i % 10 == 0)
            excluded.insert(rel);
    }
    for (int i = 0; i < 40; ++i)
        writeFileAtomic(project + QStringLiteral("/colmap/sparse/0/part%1.bin").arg(i), QByteArray(4096, 'x'));

    const QByteArray metadata = R"({"projectName":"Bench","isSampleProject":false,"videoFiles":[],)"
                                R"("trainingSettings":{"presetId":"my-preset","model":"default","align":{"matcher":"sequential"},)"
                                R"("modeling":{"--max-steps":"12000"},"appliedAt":"2026-12-14T10:00:00.000Z"}})";
    writeFileAtomic(project + QStringLiteral("/.project_metadata.json"), metadata);
    writeFileAtomic(FrameInclusion::path(project), FrameInclusion::format(excluded));

    const QString history = project + QStringLiteral("/alignment_history");
    for (int k = 1; k <= kept; ++k) {
        // `k` keeps the ids, and so the folders, distinct: k = 1 with 2,000 frames gives
        // 20261214_100001_2000frames.
        const QString id = QStringLiteral("20261214_10000%1_%2frames").arg(k).arg(frames);
        Json manifest{{"id", toStd(id)},          {"number", k},
                      {"createdAt", "2026-12-14T10:00:00.000Z"}, {"fingerprint", std::string(40, 'a')},
                      {"registeredImages", frames}, {"maskSetId", toStd(QStringLiteral("mask_%1").arg(k))},
                      {"files", files},           {"settings", Json::object()}};
        writeFileAtomic(history + QLatin1Char('/') + id + QStringLiteral("/manifest.json"), dumpJson(manifest, 2));
        writeFileAtomic(history + QLatin1Char('/') + id + QStringLiteral("/sparse/0/cameras.bin"), QByteArray(512, 'c'));
    }
    writeFileAtomic(history + QStringLiteral("/index.json"), R"({"current":null,"lastNumber":5})");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // toInt() yields 0 for text that is not a number, which gives a project without frames instead
    // of an error.
    const int frames = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int kept = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;

    QTemporaryDir root;
    PlatformPaths::setRoot(root.path());
    const QString project = root.filePath(QStringLiteral("Bench"));
    QElapsedTimer clock;
    clock.start();
    generate(project, frames, kept);
    std::printf("generated %d frames, %d kept alignments in %lld ms\n", frames, kept, clock.elapsed());

    // The same reading done in one piece on this thread: what the UI would stall for without a worker.
    clock.restart();
    // Runs before the measured opens and blocks this thread until the reading is done, so its time
    // is directly the stall it would cause.
    const ProjectOpenSnapshot inline_ = ProjectController::readProject(
        project, false, project + QStringLiteral("/colmap/input"), std::make_shared<HistoryKeptAlignmentsReader>());
    std::printf("reading on the calling thread: %lld ms (%lld tree nodes, %zu sources)\n", clock.elapsed(),
                qlonglong(inline_.tree.descendantCount()), inline_.imageSources.size());

    CommandService commands;
    // Each round builds a new controller over the same files, so no session state carries over;
    // only `commands` is shared.
    for (int round = 1; round <= 3; ++round) {
        ProjectSessionParts parts;
        parts.keptAlignments = std::make_shared<HistoryKeptAlignmentsReader>();
        ProjectController session(commands, parts);

        qint64 longestGap = 0;
        qint64 ticks = 0;
        QElapsedTimer gap;
        QTimer ticker;
        ticker.setInterval(1);
        // restart() returns the milliseconds since the previous tick and begins the next gap in
        // one call. Ticks at 1, 2 and 40 ms leave a longest gap of 38.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, gap.restart());
            ++ticks;
        });
        // Must start before the first tick, since restart() on a QElapsedTimer that was never
        // started is undefined.
        gap.start();
        ticker.start();
        clock.restart();
        // waitFor() runs an event loop on this thread until the task ends, which lets the ticker
        // fire whenever the open gives up the thread. A plain blocking wait would leave the ticks
        // at zero.
        QCoro::waitFor(session.initializeProject(project, QStringLiteral("Bench"), 1, /*force=*/true,
                                                 /*is360Panorama=*/false, /*is360V2Pipeline=*/false));
        const qint64 openMs = clock.elapsed();
        ticker.stop();
        std::printf("open %d: %lld ms, longest UI-thread stall %lld ms over %lld ticks; "
                    "metadata %s, custom training %s, %d kept alignments, %lld tree nodes, %d excluded\n",
                    round, openMs, longestGap, ticks, session.hasMetadata() ? "yes" : "no",
                    session.hasAppliedTraining() ? "yes" : "no", session.keptAlignmentCount(),
                    qlonglong(session.directoryTree() ? session.directoryTree()->descendantCount() : 0),
                    int(FrameInclusion::excluded(project).size()));
    }
    return 0;
}
