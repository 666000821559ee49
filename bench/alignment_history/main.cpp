// The alignment history at the frame counts of large projects: stamping the inputs, reading a
// history of kept alignments, deciding the prompt, comparing, planning a frame sync and finding the
// kept alignments a selection of frames is used by.
//
//   bench_alignment_history [frames=3000] [keptAlignments=10]
//
// Prints the time of each step (median of five runs).

#include "alignment/alignment_diff.h"
#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_history.h"
#include "alignment/alignment_inputs.h"
#include "core/file_util.h"
#include "core/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zorv;

namespace {

// Runs the step five times and returns the middle time in milliseconds, so one slow run, such as a
// first one on cold caches, does not set the figure: 9, 3, 4, 3 and 5 ms give 4. The step must be
// repeatable, and whatever it assigns to captured variables is left from the fifth run.
double medianMs(const std::function<void()> &step)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // Index 2 is the middle only for five samples; it has to change together with the loop count.
    return times[2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and max turns that into 1, so at least one frame
    // file is written.
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 3000;
    const int kept = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    QTemporaryDir dir;
    const QString project = dir.path() + QStringLiteral("/project");
    QStringList relPaths;
    for (int i = 0; i < frames; ++i) {
        // Spreads the frames over four folders: frame 5 becomes input2/frame_00005.jpg.
        const QString rel = QStringLiteral("input%1/frame_%2.jpg").arg(i % 4 + 1).arg(i, 5, 10, QLatin1Char('0'));
        const QString path = project + QStringLiteral("/colmap/input/") + rel;
        // QFile does not create missing parent folders, so the folder has to exist before the
        // open.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("jpeg");
        relPaths << rel;
    }
    const AlignmentInputs inputs = AlignmentInputs::scanNow(project, {}, std::nullopt, false);
    for (int k = 0; k < kept; ++k) {
        AlignmentEntry entry;
        // The first id carries 10 after the 202501 prefix, so 3000 frames give
        // 20250110_120000_3000frames. The manifest read further down spells out this same id and
        // must change with it.
        entry.id = QStringLiteral("202501%1_120000_%2frames").arg(k + 10, 2, 10, QLatin1Char('0')).arg(frames);
        entry.number = k + 1;
        entry.createdAt = QDateTime::currentDateTime().addDays(-k);
        entry.files = inputs.files;
        entry.files.erase(entry.files.begin());  // every kept alignment differs from now by one frame
        entry.settings = inputs.settings;
        // Taken after the erase, so the fingerprint matches the shortened file list that the
        // manifest stores.
        entry.fingerprint = AlignmentInputs::fingerprintOf(entry.files, entry.settings);
        writeFileAtomic(AlignmentHistory::entryDir(project, entry.id) + QStringLiteral("/manifest.json"),
                        entry.manifestText());
    }

    AlignmentInputs scanned;
    // Assigns to the outer variable because the prompt, diff and sync steps below work on this
    // scan.
    const double scanMs = medianMs([&] { scanned = AlignmentInputs::scanNow(project, {}, std::nullopt, false); });
    QByteArray manifest;
    {
        QFile file(AlignmentHistory::entryDir(project, QStringLiteral("20250110_120000_%1frames").arg(frames))
                   + QStringLiteral("/manifest.json"));
        file.open(QIODevice::ReadOnly);
        // Read outside the timed step, so the parse figure holds no disk time.
        manifest = file.readAll();
    }
    const double parseMs = medianMs([&] { (void)parseJson(manifest); });
    AlignmentHistory history;
    // The loaded history feeds every later step, so this has to run before them.
    const double loadMs = medianMs([&] { history = *AlignmentHistory::read(project).value; });
    const double decideMs = medianMs([&] { (void)AlignmentPrompt::decide(true, history, scanned); });
    const double diffMs = medianMs([&] {
        (void)AlignmentDiff::between(history.entries.front(), scanned, [](const QString &) { return false; });
    });
    const double planMs = medianMs([&] { (void)AlignmentFrameSync::plan(project, history.entries.front(), scanned); });
    // Absolute paths of the first 200 frames, or of all of them when there are fewer.
    QStringList selection;
    for (int i = 0; i < std::min(frames, 200); ++i)
        selection << project + QStringLiteral("/colmap/input/") + relPaths[i];
    const double usingMs = medianMs([&] { (void)AlignmentFrameSync::alignmentsUsing(project, history, selection); });

    std::printf("frames %d, kept alignments %d\n", frames, kept);
    std::printf("scan inputs          %8.2f ms\n", scanMs);
    std::printf("parse one manifest   %8.2f ms\n", parseMs);
    std::printf("load history         %8.2f ms\n", loadMs);
    std::printf("decide prompt        %8.2f ms\n", decideMs);
    std::printf("diff against newest  %8.2f ms\n", diffMs);
    std::printf("plan frame sync      %8.2f ms\n", planMs);
    std::printf("alignments using 200 %8.2f ms\n", usingMs);
    return 0;
}
