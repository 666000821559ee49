#include "system/tool_guard.h"

#include "core/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
extern char **environ;
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace zorv {

namespace {

#ifdef Q_OS_LINUX
// Moves `fd` above the standard streams (a studio started with one of them closed would otherwise
// get it back here, and a child would find the pipe where its own stream belongs).
int aboveStandardStreams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// The read end of the pipe every guard watches; -1 when there is none. Its write end is made once
// and never written or closed: the system closes it when the studio's process ends, and every
// guard then reads end of file. Both ends close on exec, so no other child keeps the write end
// open (a guard gets the read end handed over on purpose).
int studioLifePipe()
{
    static const int readEnd = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            qCWarning(lcProcess) << "no pipe to tie tools to the studio:" << ::strerror(errno);
            return -1;
        }
        const int read = aboveStandardStreams(ends[0]);
        const int write = aboveStandardStreams(ends[1]);
        if (read < 0 || write < 0)
            return -1;
        return read;
    }();
    return readEnd;
}
#endif

#ifdef Q_OS_WIN
// The job of the studio's process (null when it is in none of its own), and whether a process may
// be started outside it. The handle stays open until the process ends; closing it (the studio's
// end, however it ends) ends every process in the job.
struct StudioJob {
    HANDLE handle = nullptr;
    bool breakaway = false;
};

const StudioJob &studioJob()
{
    static const StudioJob job = [] {
        StudioJob made;
        // A start outside the job must be allowed by every job the studio is in, or it fails: the
        // launcher's job (when there is one) is asked before ours is made.
        bool outerAllows = true;
        BOOL inJob = FALSE;
        if (::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob) && inJob) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION outer{};
            outerAllows = ::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &outer,
                                                      sizeof outer, nullptr)
                          && (outer.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
        }
        HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
        if (!created)
            return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (!::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)
            || !::AssignProcessToJobObject(created, ::GetCurrentProcess())) {
            qCWarning(lcProcess) << "the studio's processes are not tied to it: no job object," << ::GetLastError();
            ::CloseHandle(created);
            return made;
        }
        made.handle = created;
        made.breakaway = outerAllows;
        if (!outerAllows)
            qCWarning(lcProcess) << "the studio's launcher keeps every process in its job: a program the user"
                                    " keeps ends with the studio";
        return made;
    }();
    return job;
}
#endif

} // namespace

ToolGuard::ToolGuard(int studioPipe)
    : _studioPipe(studioPipe)
{
}

QString ToolGuard::guardProgram()
{
#ifdef Q_OS_LINUX
    static const QString path = [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<const void *>(&studioLifePipe), &info) == 0 || !info.dli_fname)
            return QString();
        const QFileInfo file(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath()
                             + QStringLiteral("/zorv_tool_guard"));
        if (!file.isFile() || !file.isExecutable()) {
            qCWarning(lcProcess) << "no tool guard at" << file.filePath()
                                 << "- a tool's own children may outlive the studio";
            return QString();
        }
        return file.absoluteFilePath();
    }();
    return path;
#else
    return {};
#endif
}

std::shared_ptr<ToolGuard> ToolGuard::attach(QProcess &process)
{
#ifdef Q_OS_LINUX
    const int pipe = studioLifePipe();
    if (pipe < 0 || guardProgram().isEmpty())
        return nullptr;
    std::shared_ptr<ToolGuard> guard(new ToolGuard(pipe));
    // start() reports Starting on the starting thread before it forks, when the program, its
    // arguments and environment are final.
    QObject::connect(
        &process, &QProcess::stateChanged, &process,
        [guard, started = &process](QProcess::ProcessState state) {
            if (state == QProcess::Starting)
                guard->prepare(*started);
        },
        Qt::DirectConnection);
    return guard;
#else
    joinStudioJob();
    Q_UNUSED(process);
    return nullptr;
#endif
}

void ToolGuard::prepare(const QProcess &process)
{
    _ready = false;
    _arguments.clear();
    _environment.clear();
    _argv.clear();
    _envp.clear();
    // Found as QProcess finds it: a bare name on the studio's PATH, anything else as it stands.
    QString program = process.program();
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty())
        return;
    const QFileInfo file(program);
    if (file.isAbsolute() && (!file.isFile() || !file.isExecutable()))
        return;  // QProcess says why it cannot start it

    _arguments.push_back(QFile::encodeName(guardProgram()));
    _arguments.push_back(QByteArray::number(_studioPipe));
    _arguments.push_back(QFile::encodeName(program));
    for (const QString &argument : process.arguments())
        _arguments.push_back(argument.toLocal8Bit());
    for (QByteArray &argument : _arguments)
        _argv.push_back(argument.data());
    _argv.push_back(nullptr);

    const QProcessEnvironment environment = process.processEnvironment();
    _inheritEnvironment = environment.inheritsFromParent();
    if (!_inheritEnvironment) {
        for (const QString &entry : environment.toStringList())
            _environment.push_back(entry.toLocal8Bit());
        for (QByteArray &entry : _environment)
            _envp.push_back(entry.data());
        _envp.push_back(nullptr);
    }
    _ready = true;
}

void ToolGuard::execInChild() const noexcept
{
#ifdef Q_OS_LINUX
    if (!_ready)
        return;
    // The one descriptor the guard inherits on purpose.
    const int flags = ::fcntl(_studioPipe, F_GETFD);
    ::fcntl(_studioPipe, F_SETFD, flags & ~FD_CLOEXEC);
    ::execve(_argv[0], _argv.data(), _inheritEnvironment ? environ : _envp.data());
    ::fcntl(_studioPipe, F_SETFD, flags);
#endif
}

bool ToolGuard::joinStudioJob()
{
#ifdef Q_OS_WIN
    return studioJob().handle != nullptr;
#else
    return false;
#endif
}

unsigned long ToolGuard::keepPastStudioFlags()
{
#ifdef Q_OS_WIN
    const StudioJob &job = studioJob();
    return job.handle && job.breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0;
#else
    return 0;
#endif
}

} // namespace zorv
