#pragma once

#include "lib/async/errors.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace async_detail {

// Fires once, whichever side of a race gets there first.
class Settled : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return _done; }
    void settle() {
        if (!_done) {
            _done = true;
            emit settled();
        }
    }
signals:
    void settled();

private:
    bool _done = false;
};

template <typename T>
struct RaceState {
    Settled signal;
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct RaceState<void> {
    Settled signal;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            auto value = co_await std::move(task);
            if (!state->signal.isDone()) {
                state->value.emplace(std::move(value));
            }
        }
    } catch (...) {
        if (!state->signal.isDone()) {
            state->error = std::current_exception();
        }
    }
    state->signal.settle();
}

} // namespace async_detail

// Races a timer against a task. When the timer wins, the result is a
// TimeoutError carrying `message`; the task itself goes on and its outcome is
// ignored (it is not cancelled).
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds timeout, QString message) {
    auto state = std::make_shared<async_detail::RaceState<T>>();
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &state->signal, [&timedOut, state] {
        if (!state->signal.isDone()) {
            timedOut = true;
            state->signal.settle();
        }
    });
    // Started before the timer, so a task that completes without suspending wins.
    async_detail::runInto<T>(std::move(task), state);
    if (!state->signal.isDone()) {
        timer.start(timeout);
        co_await qCoro(&state->signal, &async_detail::Settled::settled);
    }
    timer.stop();
    if (timedOut) {
        throw TimeoutError(message);
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*state->value);
    }
}
