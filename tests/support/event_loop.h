#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "lib/async/errors.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// Runs the event loop until `done` holds or the time runs out; true when it held.
// It runs a loop of its own, as the application's event loop would be running:
// an object whose deleteLater() was called from the test's own level (a click
// whose handler closed a page without ever waiting) is deleted there, which
// processEvents() alone never does. `done` is looked at whenever the loop is
// about to sleep and on a short timer.
inline bool runUntil(const std::function<bool()> &done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (done()) {
        return true;
    }
    QDeadlineTimer deadline(timeout);
    QEventLoop loop;
    bool held = false;
    // `done` may wait itself (for a database read, say); this loop's timer
    // firing inside that wait must not ask `done` again.
    bool looking = false;
    const auto look = [&] {
        if (held || looking || !loop.isRunning()) {
            return;
        }
        looking = true;
        const bool holds = done();
        looking = false;
        if (holds) {
            held = true;
            loop.quit();
        } else if (deadline.hasExpired()) {
            loop.quit();
        }
    };
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, look);
    tick.start(5);
    const QMetaObject::Connection sleeping =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, look);
    loop.exec();
    QObject::disconnect(sleeping);
    return held || done();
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

// Runs the task to its end and gives the display text of its failure, or
// "(no failure)" when it ended well.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const std::exception &error) {
        return errorText(error);
    }
    return QStringLiteral("(no failure)");
}
