#pragma once

// Measures UI-thread stalls from inside the thread instead of from its timer ticks alone.
//
// A 1 ms ticker's longest gap mixes two things: work the UI thread did without returning to its
// event loop, and time the system gave the core to another thread or program. On a loaded
// machine the second alone reaches tens of milliseconds with an empty loop, so the benches report
// both: the tick gap as before, and the longest busy span, the longest single event the UI thread
// handled from its loop's top level, with the thread's own CPU time spent in it and its context
// switches. A span whose CPU time is far below its wall time was mostly off its core: "preempted"
// counts the times the system gave the core away (the machine's doing), "waited" the times the
// thread blocked on a lock, a disk or a pipe (the code's doing).
//
// Usage: make the application a `ProbedApplication<QGuiApplication>` (or QCoreApplication), then
// `app.probe.start()` ... `app.probe.stop()` around what is measured, and read `app.probe`.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QMetaEnum>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>

namespace zorv::bench {

// Context switches of the calling thread so far: voluntary (it waited: a lock, a disk, a pipe)
// and involuntary (the system gave its core to another thread).
struct ThreadSwitches {
    long waited = 0;
    long preempted = 0;
};

inline ThreadSwitches threadSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

inline qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class UiBusyProbe
{
public:
    struct Span {
        double wallMs = 0;
        double cpuMs = 0;
        double endMs = 0;  // from start()
        QByteArray what;   // event type and receiver class
        long waited = 0;     // times the thread blocked within the span
        long preempted = 0;  // times the system took its core within the span
    };

    // Clears the figures and starts measuring; also starts a 1 ms ticker for the gap figure.
    void start()
    {
        _clock.start();
        _longest = {};
        _longestCpu = 0;
        _spans.clear();
        _events = 0;
        _lastTick = 0;
        _longestTickGap = 0;
        if (!_ticker) {
            _ticker = new QTimer(QCoreApplication::instance());
            _ticker->setTimerType(Qt::PreciseTimer);
            _ticker->setInterval(1);
            QObject::connect(_ticker, &QTimer::timeout, _ticker, [this] {
                const qint64 now = _clock.nsecsElapsed();
                _longestTickGap = std::max(_longestTickGap, now - _lastTick);
                _lastTick = now;
            });
        }
        _lastTick = _clock.nsecsElapsed();
        _ticker->start();
        _active = true;
    }
    void stop()
    {
        _active = false;
        if (_ticker)
            _ticker->stop();
    }

    [[nodiscard]] bool active() const { return _active; }
    // The longest top-level event: wall time, and the UI thread's CPU time within it.
    [[nodiscard]] const Span &longest() const { return _longest; }
    // The most CPU time the UI thread spent in one top-level event.
    [[nodiscard]] double longestCpuMs() const { return _longestCpu / 1e6; }
    [[nodiscard]] double longestTickGapMs() const { return _longestTickGap / 1e6; }
    [[nodiscard]] qint64 events() const { return _events; }
    // Every span over the report threshold, in the order they ended.
    [[nodiscard]] const QList<Span> &spans() const { return _spans; }
    void setReportThresholdMs(double ms) { _thresholdNs = qint64(ms * 1e6); }

    // `receiverClass` is taken before the event is handled: the receiver may be gone after it.
    void record(qint64 startNs, qint64 startCpuNs, ThreadSwitches startSwitches, const char *receiverClass,
                QEvent::Type type)
    {
        const qint64 end = _clock.nsecsElapsed();
        const qint64 wall = end - startNs;
        const qint64 cpu = threadCpuNs() - startCpuNs;
        ++_events;
        _longestCpu = std::max(_longestCpu, cpu);
        const bool longest = wall > qint64(_longest.wallMs * 1e6);
        if (!longest && wall <= _thresholdNs)
            return;
        const ThreadSwitches switches = threadSwitches();
        Span span{wall / 1e6, cpu / 1e6, end / 1e6, describe(receiverClass, type), switches.waited - startSwitches.waited,
                  switches.preempted - startSwitches.preempted};
        if (longest)
            _longest = span;
        if (wall > _thresholdNs)
            _spans.append(span);
    }
    [[nodiscard]] qint64 nowNs() const { return _clock.nsecsElapsed(); }

    // One line per figure, for the bench's output; `label` names what was measured.
    void print(const char *label) const
    {
        std::printf("%s: longest UI-thread busy span %.1f ms (its CPU %.1f ms, waited %ld, preempted %ld, in %s); "
                    "most CPU in one event %.1f ms; longest tick gap %.1f ms; %lld events\n",
                    label, _longest.wallMs, _longest.cpuMs, _longest.waited, _longest.preempted,
                    _longest.what.isEmpty() ? "-" : _longest.what.constData(), longestCpuMs(), longestTickGapMs(),
                    qlonglong(_events));
        for (const Span &span : _spans)
            std::printf("    busy %6.1f ms (CPU %6.1f ms, waited %ld, preempted %ld) ending at %8.1f ms: %s\n", span.wallMs,
                        span.cpuMs, span.waited, span.preempted, span.endMs, span.what.constData());
    }

private:
    static QByteArray describe(const char *receiverClass, QEvent::Type type)
    {
        QByteArray text = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        if (text.isEmpty())
            text = QByteArray::number(int(type));
        if (receiverClass) {
            text += " to ";
            text += receiverClass;
        }
        return text;
    }

    QElapsedTimer _clock;
    QTimer *_ticker = nullptr;
    bool _active = false;
    Span _longest;
    qint64 _longestCpu = 0;
    qint64 _thresholdNs = 8'000'000;
    QList<Span> _spans;
    qint64 _events = 0;
    qint64 _lastTick = 0;
    qint64 _longestTickGap = 0;
};

// An application whose UI thread times every event it handles at the top level of its loop.
template<typename App>
class ProbedApplication : public App
{
public:
    ProbedApplication(int &argc, char **argv) : App(argc, argv) {}

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!probe.active() || _depth > 0 || QThread::currentThread() != this->thread())
            return App::notify(receiver, event);
        ++_depth;
        const char *receiverClass = receiver ? receiver->metaObject()->className() : nullptr;
        const QEvent::Type type = event->type();
        const qint64 start = probe.nowNs();
        const qint64 startCpu = threadCpuNs();
        const ThreadSwitches startSwitches = threadSwitches();
        bool handled = false;
        try {
            handled = App::notify(receiver, event);
        } catch (...) {
            --_depth;
            throw;
        }
        --_depth;
        probe.record(start, startCpu, startSwitches, receiverClass, type);
        return handled;
    }

    UiBusyProbe probe;

private:
    int _depth = 0;  // UI thread only
};

} // namespace zorv::bench
