#pragma once

// Waiting for a QFuture in a test, with the event loop running (as await()
// does for a task), and its error thrown.

#include "support/event_loop.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

template <typename T>
T awaitFuture(QFuture<T> future) {
    return await([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(future));
}
