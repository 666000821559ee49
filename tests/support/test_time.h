#pragma once

// Every time limit of the tests scales with one factor, ZORV_TEST_TIME_SCALE (1 by default). A slow or
// loaded machine raises it (scripts/time-scale.sh picks it for `make test`), so that a limit never has
// to be written tight in one test and generous in another. Limits are bounds on a wait, never figures:
// a passing test takes as long as the work takes, whatever the factor.
//
// The header comes first in every test through the tests' precompiled header, so the QTRY_* macros
// below replace QtTest's in every test file.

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

} // namespace zorv::test

// QtTest's own retry loop with the limit scaled; every QTRY_* macro goes through it.
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout) \
    const int qt_test_timeoutValue = ::zorv::test::scaled(timeout); \
    const int qt_test_step = qt_test_timeoutValue < 350 ? qt_test_timeoutValue / 7 + 1 : 50; \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) } \
    QTRY_TIMEOUT_DEBUG_IMPL(expr, qt_test_timeoutValue, qt_test_step)
