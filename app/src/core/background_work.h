#pragma once

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <tuple>
#include <utility>

namespace zorv {

// Lowers the calling thread's scheduling weight for the rest of its life, once: on Linux its nice
// value goes to 10 (thread priorities are no-ops under SCHED_OTHER), elsewhere the thread priority
// drops to below normal. Niced, not idle-scheduled, so a busy machine cannot starve the work.
// Not undone: an ordinary user may raise a nice value but never lower it again.
void lowerCurrentThreadPriority();

// A pool for work the screens wait on without hurry (reading a project, walking its folders,
// scanning frames): its threads yield to the UI thread when both want a core, so such work
// cannot stretch a frame. Work that must not lag behind the UI stays on the global pool.
[[nodiscard]] QThreadPool *backgroundPool();

// QtConcurrent::run on the background pool, at its lowered priority. A thread that waits on the
// future before the task started runs it itself (Qt takes it off the queue): such a thread keeps
// its own priority, so a wait on the UI thread never lowers the UI thread.
template <typename Function, typename... Args>
auto runInBackground(Function &&function, Args &&...args)
{
    return QtConcurrent::run(backgroundPool(),
                             [function = std::forward<Function>(function),
                              arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable {
                                 if (backgroundPool()->contains(QThread::currentThread()))
                                     lowerCurrentThreadPriority();
                                 return std::apply(function, std::move(arguments));
                             });
}

} // namespace zorv
