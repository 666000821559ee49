// The 360 equirectangular pipeline on a COLMAP without spherical cameras, run again and again on
// one walk of panoramas through a room with a plain floor and ceiling, with the true centres known.
// Every run must end in one of two ways: a model whose every kept panorama stands within 1 % of
// the room's extent of where it was taken, or a failed job that says how many panoramas aligned.
// A success on a wrong model is the fault this looks for.
//
//   taskset -c 2,3 bench_panorama_alignment [runs=5] [width=1536]
//
// COLMAP's extraction and mapping get two threads; run the program on two cores so that the
// matcher has no more. Prints one line per run and exits 1 when any run broke the rule.

#include "panorama_walk.h"

#include "alignment/panorama360_v2_preprocessing_service.h"
#include "core/platform_paths.h"
#include "system/command_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace zorv;
using namespace zorv::test;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const int width = argc > 2 ? std::max(256, QString::fromLocal8Bit(argv[2]).toInt()) : 1536;
    if (!QFile::exists(QStringLiteral("/usr/bin/colmap"))) {
        std::fprintf(stderr, "COLMAP is not installed\n");
        return 1;
    }
    QTemporaryDir root;
    QStandardPaths::setTestModeEnabled(true);
    PlatformPaths::setRoot(root.path());
    qunsetenv("ZORV_COLMAP_VOCAB_TREE");
    const QString bin = root.path() + QStringLiteral("/app_support/bin");
    QDir().mkpath(bin + QStringLiteral("/colmap"));
    QFile::link(QStringLiteral(ZORV_SOURCE_TOOLS "/colmap/colmap"), bin + QStringLiteral("/colmap/colmap"));

    const PanoramaWalk walk;
    const QString rendered = root.path() + QStringLiteral("/rendered");
    if (!walk.render(rendered, width)) {
        std::fprintf(stderr, "could not render the panoramas\n");
        return 1;
    }
    const double tolerance = 0.01 * PanoramaWalk::extent();
    std::printf("%zu panoramas of %dx%d; tolerance %.3f (1 %% of the room's extent %.2f)\n", walk.centres().size(),
                width, width / 2, tolerance, PanoramaWalk::extent());
    const QRegularExpression failureText(QStringLiteral("^[0-9]+ of [0-9]+ panoramas aligned; "));
    const Json options = Json::parse(R"({"use_gpu":false,
                                         "feature_extractor":{"SiftExtraction.num_threads":2},
                                         "mapper":{"Mapper.num_threads":2}})");
    int broken = 0;
    for (int run = 1; run <= runs; ++run) {
        const QString project = root.path() + QStringLiteral("/project");
        QDir(project).removeRecursively();
        QDir().mkpath(project + QStringLiteral("/colmap"));
        if (!QDir().rename(rendered, project + QStringLiteral("/colmap/input"))) {
            std::fprintf(stderr, "could not place the panoramas\n");
            return 1;
        }
        QStringList log;
        const LineSink sink = [&log](const QString &line) { log << line; };
        CommandService commands;
        Panorama360V2PreprocessingService service(commands);
        QElapsedTimer clock;
        clock.start();
        const JobOutcome outcome =
            QCoro::waitFor(service.runPreprocessing(options, {}, sink, [](ProcessingStep) {}, project));
        const double seconds = double(clock.elapsed()) / 1000.0;
        QStringList summary;
        for (const QString &line : log) {
            if (line.startsWith(QStringLiteral("📊")) || line.startsWith(QStringLiteral("🧭 Levelled"))
                || line.startsWith(QStringLiteral("⚠️ Dropped")) || line.startsWith(QStringLiteral("⚠️ Not aligned")))
                summary << line;
        }
        bool ok;
        QString verdict;
        if (outcome.ok) {
            const PanoramaAlignmentError error =
                measurePanoramaAlignment(project + QStringLiteral("/colmap/sparse/0"), walk.centres());
            ok = error.problem.isEmpty() && error.worst <= tolerance;
            verdict = error.problem.isEmpty()
                          ? QStringLiteral("success: %1 panoramas kept, worst centre %2 mm off (%3 % of the extent), "
                                           "upright within %4°")
                                .arg(error.kept)
                                .arg(error.worst * 1000, 0, 'f', 1)
                                .arg(100 * error.worst / PanoramaWalk::extent(), 0, 'f', 3)
                                .arg(error.upright, 0, 'f', 2)
                          : QStringLiteral("success, but not measurable: ") + error.problem;
        } else {
            ok = failureText.match(outcome.userMessage).hasMatch();
            verdict = QStringLiteral("failed: ") + outcome.userMessage;
        }
        broken += ok ? 0 : 1;
        std::printf("run %d: %s %s (%.0f s)\n   %s\n", run, ok ? "ok" : "BROKEN", qPrintable(verdict), seconds,
                    qPrintable(summary.join(QStringLiteral("\n   "))));
        std::fflush(stdout);
        QDir().rename(project + QStringLiteral("/colmap/input"), rendered);
    }
    std::printf("%d of %d runs broke the rule\n", broken, runs);
    return broken == 0 ? 0 : 1;
}
