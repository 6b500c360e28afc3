#pragma once

#include "lib/async/errors.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

// What a finished future came to: its value or its error. A future that was
// cancelled without an error, or finished without a value, counts as failed.
template <typename T>
struct FutureOutcome {
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    std::exception_ptr error;
};

template <typename T>
FutureOutcome<T> futureOutcome(QFuture<T> future) {
    FutureOutcome<T> outcome;
    try {
        future.waitForFinished(); // rethrows a stored error
        if (future.isCanceled()) {
            throw AppError(QStringLiteral("The operation was cancelled"));
        }
        if constexpr (!std::is_void_v<T>) {
            if (future.resultCount() == 0) {
                throw AppError(QStringLiteral("The operation ended without a result"));
            }
            outcome.value.emplace(future.result());
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// A future that finishes with the task's result or error. The task runs on
// whatever thread it runs on; the future can be watched from the UI thread.
template <typename T>
QFuture<T> futureFromTask(QCoro::Task<T> task) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    [](QCoro::Task<T> t, std::shared_ptr<QPromise<T>> p) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
            } else {
                T value = co_await std::move(t);
                p->addResult(std::move(value));
            }
        } catch (...) {
            p->setException(std::current_exception());
        }
        p->finish();
    }(std::move(task), promise);
    return future;
}

// A finished future holding the value.
template <typename T>
QFuture<std::decay_t<T>> readyFuture(T &&value) {
    QPromise<std::decay_t<T>> promise;
    QFuture<std::decay_t<T>> future = promise.future();
    promise.start();
    promise.addResult(std::forward<T>(value));
    promise.finish();
    return future;
}

// A finished future holding the error.
template <typename T>
QFuture<T> failedFuture(std::exception_ptr error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(std::move(error));
    promise.finish();
    return future;
}
