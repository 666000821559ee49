#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace zorv::test {

// QCoro::waitFor never returns when the awaited coroutine throws (its nested loop is never told
// to quit). These wait for a task and rethrow its exception after the loop has ended.
namespace detail {
template <typename T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<Settled<T>> settleTask(QCoro::Task<T> task)
{
    Settled<T> outcome;
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// A task's own result type cannot be an exception_ptr (QCoro keeps one beside the value).
struct SettledVoid {
    std::exception_ptr error;
};

inline QCoro::Task<SettledVoid> settleVoidTask(QCoro::Task<void> task)
{
    SettledVoid outcome;
    try {
        co_await task;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}
} // namespace detail

template <typename T>
T awaitTask(QCoro::Task<T> task)
{
    auto outcome = QCoro::waitFor(detail::settleTask(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

inline void awaitTask(QCoro::Task<void> task)
{
    const detail::SettledVoid outcome = QCoro::waitFor(detail::settleVoidTask(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

} // namespace zorv::test
