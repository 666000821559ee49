// The statistics request as the studio makes it every 3 s: how long the UI thread is held inside
// the host's channel call, and how long until the reply arrives, over the processes running now.
//
//   bench_system_stats [requests=20]

#include "host_window.h"
#include "system_stats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace zorv;
using namespace zorv::host;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int requests = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    HostWindow window(HostProject{});
    window.registerAsyncChannel(QString::fromLatin1(kSystemStatsChannel), SystemStats::backgroundChannelHandler());

    std::vector<double> held;
    std::vector<double> answered;
    for (int i = 0; i < requests; ++i) {
        bool replied = false;
        QElapsedTimer clock;
        clock.start();
        window.invokeMethod(QString::fromLatin1(kSystemStatsChannel), QStringLiteral("getSystemStats"), QVariant(),
                            [&replied](const MethodReply &) { replied = true; });
        held.push_back(double(clock.nsecsElapsed()) / 1e6);
        while (!replied)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        answered.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(held.begin(), held.end());
    std::sort(answered.begin(), answered.end());
    const qsizetype processes = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs).size();
    std::printf("processes %lld, requests %d\n", static_cast<long long>(processes), requests);
    std::printf("UI thread held  median %7.2f ms, longest %7.2f ms\n", held[held.size() / 2], held.back());
    std::printf("reply after     median %7.2f ms, longest %7.2f ms\n", answered[answered.size() / 2], answered.back());
    return 0;
}
