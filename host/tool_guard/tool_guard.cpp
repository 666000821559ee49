// zorv_tool_guard: runs one tool for the studio so that the tool, and everything the tool starts,
// ends with the studio, however the studio ends (a kill -9 included).
//
//   zorv_tool_guard <studio-fd> <program> [arguments...]
//
// <studio-fd> is the read end of a pipe whose one write end the studio's process holds; it reads end
// of file once that process is gone, whichever way it went and whichever of its threads started us.
// The guard runs in the environment, folder, process group and priority the tool is to get; the
// tool inherits them, with its standard streams.
//
// Two processes of this program stand between the studio and the tool:
// - the front, which the studio started: it passes stop signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT,
//   SIGUSR1, SIGUSR2) on and ends as the tool ended (its exit code, or killed by its signal), so the
//   studio sees the tool's own end;
// - the keeper, the front's child and the tool's parent.
// Both are child subreapers: a process below one of them whose parent ends (a helper whose launcher
// exited, a data loader whose engine was killed) becomes its child instead of init's, and a process
// that left the tool's process group or session (setpgid, setsid) is still below it. So each can end
// everything below it, and knows it has when it has no children left.
// The keeper ends everything below it
// - when the studio's pipe reads end of file: SIGTERM, then SIGKILL to what is left after a grace;
// - when the front is gone (QProcess::kill() sends it SIGKILL): SIGKILL at once;
// - when the tool has ended: what the tool left running, as on the studio's end.
// The front ends what is below it once the keeper has ended (nothing, unless the keeper alone was
// killed). Neither ever signals a process that is not below it.
//
// Exit code 127 with a line on standard error: the tool could not be started.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kCannotStart = 127;
// How long processes get to end on SIGTERM before SIGKILL: a tool that catches it (the training
// engine removes its half-written files) has time to, and the whole tree is still gone well within
// three seconds of the studio's end.
constexpr int kGraceMs = 1000;
// How often a sweep looks again while processes below are on their way out.
constexpr int kSweepMs = 20;

const int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// Sent to the keeper by the system when the front ends. A real-time signal, which nothing else
// sends, so it cannot be mistaken for a stop signal meant for the tool.
int frontGoneSignal()
{
    return SIGRTMIN + 1;
}

long long nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void say(const std::string &text)
{
    const std::string line = "zorv_tool_guard: " + text + "\n";
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

// The parent id from /proc/<pid>/stat; -1 when unreadable. The command name in field 2 may hold
// blanks and parentheses, so the fields are read after its last ')'.
pid_t parentOf(const char *pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[1024];
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0)
        return -1;
    buffer[size] = '\0';
    const char *close = std::strrchr(buffer, ')');
    if (!close)
        return -1;
    char state = 0;
    int parent = -1;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return -1;
    return parent;
}

// Every process below `root`, from the parent links in /proc.
std::vector<pid_t> processesBelow(pid_t root)
{
    std::unordered_multimap<pid_t, pid_t> children;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            char *end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0')
                continue;
            const pid_t parent = parentOf(entry->d_name);
            if (parent > 0)
                children.emplace(parent, static_cast<pid_t>(pid));
        }
        ::closedir(proc);
    }
    std::vector<pid_t> below;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        const pid_t current = queue.back();
        queue.pop_back();
        const auto range = children.equal_range(current);
        for (auto it = range.first; it != range.second; ++it) {
            below.push_back(it->second);
            queue.push_back(it->second);
        }
    }
    return below;
}

class Supervisor
{
public:
    Supervisor(int signals, pid_t child, int studioFd, int parentGoneSignal)
        : _signals(signals)
        , _child(child)
        , _studioFd(studioFd)
        , _parentGoneSignal(parentGoneSignal)
    {
    }

    // Watches until the child has ended, or the studio or the parent has; ends everything below
    // and answers the child's wait status (or a SIGKILL status when the child never got to end).
    int run()
    {
        for (;;) {
            pollfd watched[2] = {{_signals, POLLIN, 0}, {_studioFd, POLLIN, 0}};
            const int count = _studioFd >= 0 ? 2 : 1;
            if (::poll(watched, count, -1) < 0) {
                if (errno == EINTR)
                    continue;
                say(std::string("poll failed: ") + std::strerror(errno));
                endBelow(/*polite=*/false);
                return status();
            }
            if (count == 2 && watched[1].revents != 0 && studioGone()) {
                endBelow(/*polite=*/true);
                return status();
            }
            if (watched[0].revents & POLLIN) {
                signalfd_siginfo info{};
                while (::read(_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    const int number = static_cast<int>(info.ssi_signo);
                    if (number == _parentGoneSignal) {
                        endBelow(/*polite=*/false);
                        return status();
                    }
                    if (number != SIGCHLD && !_childEnded)
                        ::kill(_child, number);
                }
                reap();
            }
            if (_childEnded) {
                // What the tool left running goes with it.
                endBelow(/*polite=*/true);
                return _childStatus;
            }
        }
    }

private:
    int status() const
    {
        if (_childEnded)
            return _childStatus;
        // A status as a wait would give it: killed by SIGKILL.
        return SIGKILL;
    }

    bool studioGone()
    {
        char byte = 0;
        const ssize_t got = ::read(_studioFd, &byte, 1);
        if (got > 0)
            return false;  // nobody writes; not an end
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return false;
        return true;
    }

    // Collects every ended process below (the child's status kept); true while any remain.
    bool reap()
    {
        for (;;) {
            int wait = 0;
            const pid_t pid = ::waitpid(-1, &wait, WNOHANG);
            if (pid > 0) {
                if (pid == _child) {
                    _childEnded = true;
                    _childStatus = wait;
                }
                continue;
            }
            if (pid == 0)
                return true;
            if (errno == EINTR)
                continue;
            return false;  // ECHILD: nothing below any more
        }
    }

    // Waits up to `ms` for a process below to end.
    void waitForEnd(int ms)
    {
        pollfd watched{_signals, POLLIN, 0};
        if (::poll(&watched, 1, ms) > 0) {
            signalfd_siginfo info{};
            while (::read(_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
        }
    }

    // Ends every process below: SIGTERM and a grace first when polite, then SIGKILL until nothing
    // is left. A process forked while this runs is below a process being ended; it comes to us
    // when its parent goes, and the next sweep finds it.
    void endBelow(bool polite)
    {
        if (!reap())
            return;
        const pid_t self = ::getpid();
        if (polite) {
            for (const pid_t pid : processesBelow(self))
                ::kill(pid, SIGTERM);
            const long long deadline = nowMs() + kGraceMs;
            while (reap()) {
                const long long left = deadline - nowMs();
                if (left <= 0)
                    break;
                waitForEnd(static_cast<int>(std::min<long long>(left, kSweepMs * 5)));
            }
        }
        while (reap()) {
            for (const pid_t pid : processesBelow(self))
                ::kill(pid, SIGKILL);
            waitForEnd(kSweepMs);
        }
    }

    const int _signals;
    const pid_t _child;
    const int _studioFd;
    const int _parentGoneSignal;
    bool _childEnded = false;
    int _childStatus = 0;
};

// Ends this process as the wait status `status` says its child ended.
[[noreturn]] void endAs(int status)
{
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    const int number = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    // The same signal, without a core file of the guard's own.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

// Makes this process a child of `parent` that the system sends `signal` when its parent ends;
// false when the parent has already ended.
bool tieTo(pid_t parent, int signal)
{
    ::prctl(PR_SET_PDEATHSIG, signal);
    return ::getppid() == parent;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        say("usage: zorv_tool_guard <studio-fd> <program> [arguments...]");
        return kCannotStart;
    }
    char *end = nullptr;
    const long studioFd = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || studioFd < 3 || ::fcntl(static_cast<int>(studioFd), F_SETFD, FD_CLOEXEC) != 0) {
        say(std::string("not a studio pipe: ") + argv[1]);
        return kCannotStart;
    }
    const char *program = argv[2];
    char **arguments = argv + 2;

    ::signal(SIGCHLD, SIG_DFL);  // an inherited "ignore" would reap our children behind our back
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, frontGoneSignal());
    for (const int number : kForwarded)
        sigaddset(&handled, number);
    sigset_t original;
    ::sigprocmask(SIG_BLOCK, &handled, &original);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        say(std::string("cannot watch the tool: ") + std::strerror(errno));
        return kCannotStart;
    }

    // The studio may have ended while we started.
    pollfd studio{static_cast<int>(studioFd), POLLIN, 0};
    if (::poll(&studio, 1, 0) > 0)
        return kCannotStart;

    const pid_t front = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper < 0) {
        say(std::string("cannot start: ") + std::strerror(errno));
        return kCannotStart;
    }
    if (keeper > 0) {
        ::close(static_cast<int>(studioFd));
        endAs(Supervisor(signals, keeper, -1, 0).run());
    }

    // The keeper.
    if (!tieTo(front, frontGoneSignal()))
        ::_exit(kCannotStart);
    const pid_t self = ::getpid();
    const pid_t tool = ::fork();
    if (tool < 0) {
        say(std::string("cannot start ") + program + ": " + std::strerror(errno));
        ::_exit(kCannotStart);
    }
    if (tool == 0) {
        // The keeper is single-threaded, so this signal comes when the keeper itself ends.
        if (!tieTo(self, SIGKILL))
            ::_exit(kCannotStart);
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        if (std::strchr(program, '/'))
            ::execv(program, arguments);
        else
            ::execvp(program, arguments);
        say(std::string("cannot start ") + program + ": " + std::strerror(errno));
        ::_exit(kCannotStart);
    }
    endAs(Supervisor(signals, tool, static_cast<int>(studioFd), frontGoneSignal()).run());
}
