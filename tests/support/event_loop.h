#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// Runs the event loop until `done` holds or the time runs out; true when it held.
// The loop sleeps between events; a short timer wakes it to look at `done`.
inline bool runUntil(const std::function<bool()> &done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(timeout);
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

namespace event_loop_detail {
struct Completion {
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
    void finish() {
        done = true;
        if (loop) {
            loop->quit();
        }
    }
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T> *value, Completion *completion) {
    try {
        T result = co_await std::move(task);
        value->emplace(std::move(result));
    } catch (...) {
        completion->error = std::current_exception();
    }
    completion->finish();
}

inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, Completion *completion) {
    try {
        co_await std::move(task);
    } catch (...) {
        completion->error = std::current_exception();
    }
    completion->finish();
}
} // namespace event_loop_detail

// Runs the event loop until the task ends and gives its result, or throws its
// error. (QCoro::waitFor swallows errors and then never returns.)
template <typename T>
T await(QCoro::Task<T> task) {
    event_loop_detail::Completion completion;
    QEventLoop loop;
    if constexpr (std::is_void_v<T>) {
        event_loop_detail::captureVoid(std::move(task), &completion);
        if (!completion.done) {
            completion.loop = &loop;
            loop.exec();
        }
        if (completion.error) {
            std::rethrow_exception(completion.error);
        }
    } else {
        std::optional<T> value;
        event_loop_detail::capture<T>(std::move(task), &value, &completion);
        if (!completion.done) {
            completion.loop = &loop;
            loop.exec();
        }
        if (completion.error) {
            std::rethrow_exception(completion.error);
        }
        return std::move(*value);
    }
}
