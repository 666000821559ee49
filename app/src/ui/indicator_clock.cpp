/*
 * Runs one shared timer while its count of holders is above zero. setActive takes or gives back a
 * hold and connects or disconnects follow. On each beat follow copies the clock's count, so phases
 * joining at different times show the same step.
 */
#include "ui/indicator_clock.h"

namespace zorv {

IndicatorClock &IndicatorClock::instance()
{
    static IndicatorClock clock;
    return clock;
}

IndicatorClock::IndicatorClock()
{
    // Coarse: a beat a few milliseconds late is not seen, and coarse timers gather the process's
    // wake-ups.
    _timer.setTimerType(Qt::CoarseTimer);
    _timer.setInterval(1000 / kStepsPerSecond);
    connect(&_timer, &QTimer::timeout, this, [this] {
        ++_step;
        emit stepped();
    });
}

void IndicatorClock::acquire()
{
    if (_active++ == 0)
        _timer.start();
}

void IndicatorClock::release()
{
    // A count below zero would make the next acquire miss its start of the timer.
    if (_active == 0)
        return;
    if (--_active == 0)
        _timer.stop();
}

IndicatorPhase::IndicatorPhase(QObject *parent)
    : QObject(parent)
    , _step(IndicatorClock::instance().step())
{
}

IndicatorPhase::~IndicatorPhase()
{
    // A phase destroyed while active would otherwise leave its hold counted and the timer running
    // for good.
    setActive(false);
}

void IndicatorPhase::setActive(bool active)
{
    if (_active == active)
        return;
    _active = active;
    IndicatorClock &clock = IndicatorClock::instance();
    if (active) {
        clock.acquire();
        _connection = connect(&clock, &IndicatorClock::stepped, this, &IndicatorPhase::follow);
        follow();  // joins the others' phase at once
    } else {
        disconnect(_connection);
        clock.release();
    }
    emit activeChanged();
}

void IndicatorPhase::follow()
{
    const int step = IndicatorClock::instance().step();
    if (step == _step)
        return;
    _step = step;
    emit stepChanged();
}

} // namespace zorv
