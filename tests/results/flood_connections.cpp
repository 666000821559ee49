// A stray local program for the file server's tests and bench: it opens TCP connections to
// 127.0.0.1:<port> as fast as it can and never sends a byte on them, or sends the same first bytes
// on each once it is established and nothing more. Each connection is held open (the newest `held`
// of them) and then dropped with a reset, so no port lingers in TIME_WAIT and a long flood does not
// run out of local ports.
//
// Usage: flood_connections <port> <seconds> [held=256] [in_flight=256] [threads=1] [first_bytes]
//                          [tries_a_second=0]
// A rate paces the connection attempts of all threads together to that many a second (0: as fast
// as it can). It stops after <seconds>, or as soon as its standard input closes or gets a line, whichever comes
// first. It prints "flooding" once the first connections are up, then at the end one line:
//   established <n> failed <n> ms <elapsed> rate <connections a second>
// Loopback only; POSIX (Linux epoll).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop{false};
const char *g_firstBytes = "";  // sent on each connection once it is up; none when empty
size_t g_firstBytesSize = 0;
std::atomic<long long> g_established{0};
std::atomic<long long> g_failed{0};
std::atomic<long long> g_tries{0};
double g_triesPerSecond = 0;  // 0: unpaced
Clock::time_point g_start;

// Whether another connection attempt is due now at the paced rate (and counts it when it is).
bool tryIsDue()
{
    if (g_triesPerSecond <= 0)
        return true;
    const double due = std::chrono::duration<double>(Clock::now() - g_start).count() * g_triesPerSecond;
    if (double(g_tries.load(std::memory_order_relaxed)) >= due)
        return false;
    g_tries.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void dropWithReset(int fd)
{
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// One flooding loop: up to `inFlight` connects under way, the newest `held` established ones open.
void flood(unsigned short port, int held, int inFlight)
{
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::deque<int> open;  // established, oldest first
    int connecting = 0;
    std::vector<epoll_event> events(size_t(inFlight > 0 ? inFlight : 1));
    const auto keep = [&](int fd) {
        g_established.fetch_add(1, std::memory_order_relaxed);
        if (g_firstBytesSize > 0)
            (void)::send(fd, g_firstBytes, g_firstBytesSize, MSG_DONTWAIT | MSG_NOSIGNAL);
        open.push_back(fd);
        while (int(open.size()) > held) {
            dropWithReset(open.front());
            open.pop_front();
        }
    };
    while (!g_stop.load(std::memory_order_relaxed)) {
        while (connecting < inFlight && tryIsDue()) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                g_failed.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
                keep(fd);
                continue;
            }
            if (errno != EINPROGRESS) {
                g_failed.fetch_add(1, std::memory_order_relaxed);
                dropWithReset(fd);
                break;  // out of ports or refused: give the system a moment
            }
            epoll_event event{};
            event.events = EPOLLOUT;
            event.data.fd = fd;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
            ++connecting;
        }
        const int n = ::epoll_wait(poller, events.data(), int(events.size()), g_triesPerSecond > 0 ? 1 : 20);
        for (int i = 0; i < n; ++i) {
            const int fd = events[size_t(i)].data.fd;
            ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
            --connecting;
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                keep(fd);
            } else {
                g_failed.fetch_add(1, std::memory_order_relaxed);
                dropWithReset(fd);
            }
        }
    }
    for (const int fd : open)
        dropWithReset(fd);
    // Connects still under way end with the poller's descriptors: closed with the process.
    ::close(poller);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <port> <seconds> [held=256] [in_flight=256] [threads=1] [first_bytes] "
                             "[tries_a_second=0]\n",
                     argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const double seconds = std::atof(argv[2]);
    const int held = argc > 3 ? std::atoi(argv[3]) : 256;
    const int inFlight = argc > 4 ? std::atoi(argv[4]) : 256;
    const int threads = argc > 5 ? std::atoi(argv[5]) : 1;
    if (argc > 6) {
        g_firstBytes = argv[6];
        g_firstBytesSize = std::strlen(argv[6]);
    }
    if (argc > 7)
        g_triesPerSecond = std::atof(argv[7]);
    if (port == 0 || seconds <= 0 || held < 0 || inFlight < 1 || threads < 1 || threads > 16) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    // Every held and half-open connection is a descriptor.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    const Clock::time_point start = Clock::now();
    g_start = start;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(flood, port, held / threads, inFlight);
    bool announced = false;
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < deadline) {
        if (!announced && g_established.load() >= 256) {
            std::printf("flooding\n");
            std::fflush(stdout);
            announced = true;
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 5) > 0)
            break;  // a line, or the end of the input: the caller is done
    }
    g_stop = true;
    for (std::thread &worker : workers)
        worker.join();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const long long established = g_established.load();
    std::printf("established %lld failed %lld ms %.0f rate %.0f\n", established, g_failed.load(), ms,
                ms > 0 ? established * 1000.0 / ms : 0.0);
    std::fflush(stdout);
    return 0;
}
