// Pings a running program's window from outside, as a window manager does, for a while, and prints
// what its UI thread answered: the tool the studio benches that drive the shipped program use to
// time a stall (support/wm_ping_probe.h; checked by bench_wm_ping_check).
//
//   bench_studio_ping <pid> <milliseconds> [period_ms=5]
//
// Prints one line: "ping longest <ms> stalls-over-16 <n> answered <n> unanswered <n>", or exits 1
// when there is no X server or no viewable window of that process. It starts pinging at once, so a
// caller that starts it, waits a little and then acts measures the act and the quiet before it.

#include "support/wm_ping_probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <pid> <milliseconds> [period_ms=5]\n", argv[0]);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const zorv::bench::WmPingProbe::Figures f = probe.stop();
    std::printf("ping longest %.1f stalls-over-16 %d answered %d unanswered %d\n", f.longestMs, f.stallsOver16, f.answered,
                f.unanswered);
    return 0;
}
