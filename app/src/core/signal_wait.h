#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

namespace zorv {

namespace detail {

// Settles once: the first of "the signal came", "the limit passed" and "the sender is gone" wins, and
// only that one resumes the waiting coroutine.
class SignalGate : public QObject
{
    Q_OBJECT
public:
    void settle(bool arrived)
    {
        if (_settled)
            return;
        _settled = true;
        _arrived = arrived;
        emit settled();
    }
    [[nodiscard]] bool arrived() const { return _arrived; }

signals:
    void settled();

private:
    bool _settled = false;
    bool _arrived = false;
};

} // namespace detail

// Waits until `sender` emits `signal`, for at most `limit`: true when the signal came in time, false
// when the limit passed first or the sender was destroyed.
//
// Why not `qCoro(sender, signal, limit)`: its signal connection is queued, so when the signal and the
// limit fall in one turn of the event loop, the limit resumes the coroutine, the awaiter is freed,
// and the signal's event already posted still runs its slot on the freed awaiter (seen as a crash
// in QTimer::stop while the home feed loaded on a busy machine). Here the sender's signal and the
// timer reach a gate owned by this frame; the gate emits once, and the event it posts dies with it.
template <typename Sender, typename Signal>
QCoro::Task<bool> signalWithin(Sender *sender, Signal signal, std::chrono::milliseconds limit)
{
    if (!sender)
        co_return false;
    auto gate = std::make_unique<detail::SignalGate>();
    detail::SignalGate *raw = gate.get();
    QObject::connect(sender, signal, raw, [raw] { raw->settle(true); });
    QObject::connect(sender, &QObject::destroyed, raw, [raw] { raw->settle(false); });
    QTimer::singleShot(limit, raw, [raw] { raw->settle(false); });
    co_await qCoro(raw, &detail::SignalGate::settled);
    co_return gate->arrived();
}

} // namespace zorv
