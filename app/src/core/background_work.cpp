#include "core/background_work.h"

#include <QThread>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zorv {

void lowerCurrentThreadPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#ifdef Q_OS_LINUX
    // Per thread: on Linux a thread id names one thread to setpriority. A thread already niced
    // further is left as it is.
    const auto self = id_t(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (errno == 0 && current < 10)
        setpriority(PRIO_PROCESS, self, 10);
#else
    QThread::currentThread()->setPriority(QThread::LowPriority);
#endif
}

QThreadPool *backgroundPool()
{
    struct BackgroundPool : QThreadPool {
        BackgroundPool()
        {
            setObjectName(QStringLiteral("background work"));
            setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        }
    };
    // Waited for when the process ends, as Qt's global pool is.
    static BackgroundPool pool;
    return &pool;
}

} // namespace zorv
