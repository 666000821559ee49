#pragma once

// Posts an event to the UI thread every few milliseconds from a thread of its own and keeps how
// late each one was handled: a stall of the UI thread shows as a late answer, whatever the thread
// was doing (an event, a wait on the render thread, a long binding update). Only the UI thread
// writes the figures; read them after stop().

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace zorv::bench {

class PostedEventProbe
{
public:
    explicit PostedEventProbe(QObject *uiReceiver, int periodMs = 5) : _receiver(uiReceiver), _periodMs(periodMs)
    {
        _clock.start();
    }
    ~PostedEventProbe() { stop(); }

    void start()
    {
        stop();
        _worst = 0;
        _answered = 0;
        _waits.clear();
        _running = true;
        _poster.reset(QThread::create([this] {
            while (_running.load()) {
                const qint64 posted = _clock.nsecsElapsed();
                QMetaObject::invokeMethod(_receiver, [this, posted] {
                    const qint64 waited = _clock.nsecsElapsed() - posted;
                    _worst = std::max(_worst, waited);
                    _waits.push_back(double(waited) / 1e6);
                    ++_answered;
                }, Qt::QueuedConnection);
                QThread::msleep(_periodMs);
            }
        }));
        _poster->start();
    }
    void stop()
    {
        _running = false;
        if (_poster) {
            _poster->wait();
            _poster.reset();
            // Answers still queued belong to this measurement: let them land.
            QCoreApplication::processEvents();
        }
    }
    [[nodiscard]] double worstMs() const { return double(_worst) / 1e6; }
    [[nodiscard]] int answered() const { return _answered; }
    // Answers later than `thresholdMs`, each counted.
    [[nodiscard]] int late(double thresholdMs = 16.0) const
    {
        return int(std::count_if(_waits.begin(), _waits.end(), [thresholdMs](double w) { return w > thresholdMs; }));
    }
    // Runs of consecutive answers later than `thresholdMs`, each counted once, with its longest wait.
    [[nodiscard]] std::vector<double> stalls(double thresholdMs = 16.0) const
    {
        std::vector<double> out;
        bool in = false;
        for (double w : _waits) {
            if (w > thresholdMs) {
                if (!in)
                    out.push_back(w);
                else
                    out.back() = std::max(out.back(), w);
                in = true;
            } else {
                in = false;
            }
        }
        return out;
    }

private:
    QObject *_receiver;
    int _periodMs;
    QElapsedTimer _clock;
    std::atomic<bool> _running{false};
    std::unique_ptr<QThread> _poster;
    qint64 _worst = 0;
    int _answered = 0;
    std::vector<double> _waits;
};

} // namespace zorv::bench
