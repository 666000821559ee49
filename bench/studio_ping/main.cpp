// Pings a running program's window from outside, as a window manager does, for a while, and prints
// what its UI thread answered: the tool the studio benches that drive the shipped program use to
// time a stall (support/wm_ping_probe.h; checked by bench_wm_ping_check).
//
//   bench_studio_ping <pid> <milliseconds|-> [period_ms=5]
//
// "-" pings until the standard input ends (the caller closes it when what it measures is over).
// Prints one line: "ping longest <ms> stalls-over-16 <n> answered <n> unanswered <n> p99 <ms>"
// (p99: the 99th percentile of the answers, an unanswered ping counting as the longest), or exits 1
// when there is no X server or no viewable window of that process. It starts pinging at once, so a
// caller that starts it, waits a little and then acts measures the act and the quiet before it.

#include "support/wm_ping_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <pid> <milliseconds|-> [period_ms=5]\n", argv[0]);
        return 2;
    }
    const long pid = std::strtol(argv[1], nullptr, 10);
    const long ms = std::strtol(argv[2], nullptr, 10);
    const int period = argc > 3 ? std::max(1, int(std::strtol(argv[3], nullptr, 10))) : 5;
    zorv::bench::WmPingProbe probe;
    if (!probe.connect()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const xcb_window_t window = probe.findWindow(pid);
    if (!window) {
        std::fprintf(stderr, "no viewable window of process %ld\n", pid);
        return 1;
    }
    probe.start(window, period);
    if (std::string_view(argv[2]) == "-") {
        char buffer[256];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    const zorv::bench::WmPingProbe::Figures f = probe.stop();
    std::vector<double> answers;
    for (const auto &ping : f.pings)
        answers.push_back(ping.latencyMs >= 0 ? ping.latencyMs : f.longestMs);
    std::sort(answers.begin(), answers.end());
    const double p99 = answers.empty() ? 0.0
                                       : answers[std::min(answers.size() - 1,
                                                          size_t(std::ceil(0.99 * double(answers.size()))) - 1)];
    std::printf("ping longest %.1f stalls-over-16 %d answered %d unanswered %d p99 %.1f\n", f.longestMs, f.stallsOver16,
                f.answered, f.unanswered, p99);
    return 0;
}
