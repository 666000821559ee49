#pragma once

// Every time limit of the tests scales with one factor, ZORV_TEST_TIME_SCALE (1 by default). A slow or
// loaded machine raises it (scripts/time-scale.sh picks it for `make test`), so that a limit never has
// to be written tight in one test and generous in another. Limits are bounds on a wait, never figures:
// a passing test takes as long as the work takes, whatever the factor. The one exception is the
// window in which a test looks for something that must NOT happen (watchFor): it grows with the
// factor, so those tests take longer on a slow machine.
//
// The header comes first in every test through the tests' precompiled header, so the QTRY_* macros
// below replace QtTest's in every test file.

#include <QtCore/qtimer.h>
#include <QtTest/qtestcase.h>
#include <QtTest/qsignalspy.h>
#include <QtTest/qtestsystem.h>

#include <cmath>
#include <cstdlib>

namespace zorv::test {

[[nodiscard]] inline double timeScale()
{
    static const double scale = [] {
        const char *text = std::getenv("ZORV_TEST_TIME_SCALE");
        const double value = text ? std::atof(text) : 1.0;
        return value > 0.0 && std::isfinite(value) ? value : 1.0;
    }();
    return scale;
}

// `ms` scaled; a negative limit ("wait for ever" in Qt's calls) stays as it is.
[[nodiscard]] inline int scaled(int ms)
{
    return ms < 0 ? ms : static_cast<int>(std::ceil(ms * timeScale()));
}

// QTest::qWaitFor with a scaled limit.
template <typename Predicate>
[[nodiscard]] bool waitUntil(Predicate predicate, int ms = 5000)
{
    return QTest::qWaitFor(predicate, scaled(ms));
}

// QSignalSpy::wait with a scaled limit.
[[nodiscard]] inline bool waitForSignal(QSignalSpy &spy, int ms = 5000)
{
    return spy.wait(scaled(ms));
}

// Lets this thread's events run for `ms`, scaled, for a check that something does NOT happen in
// that time: the window is how long the test looks, so a slow machine looks longer. Never a wait for
// something to happen: wait for that with waitUntil or waitForSignal.
inline void watchFor(int ms)
{
    QTest::qWait(scaled(ms));
}

// Runs this thread's events until every timer of this thread that is due within `ms` from now has
// fired, however late a loaded machine gets to them: a timer of the test's own, started now and due
// just after the last of them (a coarse timer may fire up to a twentieth of its interval late), is
// handed out after them. For checks on what such a timer does, or must not do, once it is due.
// False when the test's timer did not fire within the suite's bound.
[[nodiscard]] inline bool waitPastTimers(int ms)
{
    QTimer past;
    past.setSingleShot(true);
    past.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&past, &QTimer::timeout, [&fired] { fired = true; });
    past.start(ms + ms / 20 + 1);
    return QTest::qWaitFor([&fired] { return fired; }, scaled(ms + 5000));
}

} // namespace zorv::test

// QtTest's own retry loop with the limit scaled; every QTRY_* macro goes through it.
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout) \
    const int qt_test_timeoutValue = ::zorv::test::scaled(timeout); \
    const int qt_test_step = qt_test_timeoutValue < 350 ? qt_test_timeoutValue / 7 + 1 : 50; \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) } \
    QTRY_TIMEOUT_DEBUG_IMPL(expr, qt_test_timeoutValue, qt_test_step)
