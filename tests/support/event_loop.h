#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include <QEventLoop>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <functional>

// Runs the event loop until `done` holds or the time runs out; true when it held.
inline bool runUntil(const std::function<bool()> &done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

namespace event_loop_detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error, bool *done) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            value->emplace(co_await std::move(task));
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
} // namespace event_loop_detail

// Runs the event loop until the task ends and gives its result, or throws its
// error. (QCoro::waitFor swallows errors and then never returns.)
template <typename T>
T await(QCoro::Task<T> task) {
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Slot> value;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto runner = [](QCoro::Task<void> t, std::exception_ptr *e, bool *d) -> QCoro::Task<void> {
            try {
                co_await std::move(t);
            } catch (...) {
                *e = std::current_exception();
            }
            *d = true;
        };
        runner(std::move(task), &error, &done);
    } else {
        event_loop_detail::capture<T>(std::move(task), &value, &error, &done);
    }
    QEventLoop loop;
    while (!done) {
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*value);
    }
}
