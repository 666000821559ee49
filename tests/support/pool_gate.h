#pragma once

#include "test_time.h"

#include <QSemaphore>
#include <QThreadPool>

namespace zorv::test {

// Holds a thread pool's work back until the test releases it: every thread the pool may run is
// taken by a task that waits on the gate, so work started meanwhile stays queued. A check that work
// is "still under way" then holds however fast the workers are; without the gate a worker may end
// before the caller awaits it, and a co_await on a finished future does not suspend.
// Tasks that the test itself waits on with QFuture::waitForFinished are run by the waiting thread
// (Qt takes them off the queue), so the gate holds only what is awaited through the event loop.
class PoolGate
{
public:
    explicit PoolGate(QThreadPool *pool = QThreadPool::globalInstance())
        : _pool(pool)
        , _holders(pool->maxThreadCount())
    {
        for (int i = 0; i < _holders; ++i) {
            _pool->start([this] {
                _entered.release();
                _open.acquire();
                _left.release();
            });
        }
        // Every holder is on its thread before the work to hold is started; work the pool was
        // already running when the gate came may delay that.
        _held = _entered.tryAcquire(_holders, scaled(10000));
    }
    ~PoolGate()
    {
        release();
        _left.acquire(_holders);  // the holders refer to this gate
    }
    PoolGate(const PoolGate &) = delete;
    PoolGate &operator=(const PoolGate &) = delete;

    // Whether the pool's threads are all held; check it before starting the work to hold.
    [[nodiscard]] bool held() const { return _held; }

    // Lets the held work run; the holders end. Once only.
    void release()
    {
        if (_released)
            return;
        _released = true;
        _open.release(_holders);
    }

private:
    QThreadPool *_pool;
    const int _holders;
    QSemaphore _entered;
    QSemaphore _open;
    QSemaphore _left;
    bool _held = false;
    bool _released = false;
};

} // namespace zorv::test
