// The two per-line paths of a long job's output: cutting a child's output into lines and writing
// lines to the session log.
//
//   bench_output_lines [lines=20000]
//
// The splitter is fed in 4 KB reads: many short lines, and one long line (up to 4 MB without a break,
// as a tool that redraws its progress without line ends writes it). The log writes `lines` lines.

#include "core/log_manager.h"
#include "core/platform_paths.h"
#include "system/command_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace zorv;

namespace {

double feedInReads(const QByteArray &stream, qsizetype *linesOut)
{
    OutputLineSplitter splitter;
    qsizetype lines = 0;
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < stream.size(); at += 4096)
        lines += splitter.feed(stream.mid(at, 4096)).size();
    lines += splitter.finish().size();
    *linesOut = lines;
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;

    QByteArray shortLines;
    for (int i = 0; i < 200000; ++i)
        shortLines += "frame=" + QByteArray::number(i) + " fps=30.0 q=2.0 size=1024kB\n";
    qsizetype lines = 0;
    double ms = feedInReads(shortLines, &lines);
    std::printf("splitter, %lld KB of short lines: %8.2f ms (%lld lines)\n",
                static_cast<long long>(shortLines.size() / 1024), ms, static_cast<long long>(lines));
    for (const int megabytes : {1, 2, 4}) {
        const QByteArray longLine(qsizetype(megabytes) * 1024 * 1024, 'x');
        ms = feedInReads(longLine + "\n", &lines);
        std::printf("splitter, one %d MB line:           %8.2f ms (%lld lines)\n", megabytes, ms,
                    static_cast<long long>(lines));
    }

    QTemporaryDir root;
    PlatformPaths::setRoot(root.path());
    LogManager &log = LogManager::instance();
    log.initialize();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i)
        log.info(QStringLiteral("step %1/30000 loss=0.0123 psnr=24.5").arg(i));
    const double logMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf("session log, %d lines:             %8.2f ms (%.2f us a line)\n", count, logMs,
                logMs * 1000.0 / count);
    return 0;
}
