#pragma once

#include "lib/async/errors.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

// The state of an asynchronous value: loading (possibly still showing the
// previous data while it reloads), data, or an error.
template <typename T>
class AsyncValue {
public:
    enum class Status { Loading, Data, Error };

    // Loading with nothing to show yet.
    AsyncValue() = default;

    static AsyncValue loading(std::optional<T> previous = std::nullopt) {
        AsyncValue v;
        v._value = std::move(previous);
        return v;
    }
    static AsyncValue data(T value) {
        AsyncValue v;
        v._status = Status::Data;
        v._value.emplace(std::move(value));
        return v;
    }
    static AsyncValue failure(std::exception_ptr error) {
        AsyncValue v;
        v._status = Status::Error;
        v._error = std::move(error);
        return v;
    }

    Status status() const { return _status; }
    bool isLoading() const { return _status == Status::Loading; }
    bool hasError() const { return _status == Status::Error; }
    // True with data, and while reloading over earlier data.
    bool hasValue() const { return _value.has_value(); }
    // Loading again while the earlier data is still shown.
    bool isRefreshing() const { return isLoading() && hasValue(); }

    // The data (or the data kept while reloading); only when hasValue().
    const T &value() const { return *_value; }
    const T *valueOrNull() const { return _value ? &*_value : nullptr; }
    const std::optional<T> &optionalValue() const { return _value; }

    std::exception_ptr error() const { return _error; }
    // The display text of the error ("Exception: ..."), empty without one.
    QString errorText() const { return ::errorText(_error); }

private:
    Status _status = Status::Loading;
    std::optional<T> _value;
    std::exception_ptr _error;
};
