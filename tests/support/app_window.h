#pragma once

// The application's window as tests and benchmarks open it: the device keys
// are already there (no key dialog comes up) and the window's geometry is
// not saved.
#include "app/device_keys.h"
#include "app/quorvane_app.h"

#include <qcoro/qcorotask.h>

inline DeviceKeyOperations keysPresent() {
    return DeviceKeyOperations{[]() -> QCoro::Task<bool> { co_return false; }, []() -> QCoro::Task<void> { co_return; }};
}

inline QuorvaneApp::Options testAppOptions(DeviceKeyOperations keys = keysPresent()) {
    QuorvaneApp::Options options;
    options.deviceKeys = std::move(keys);
    options.saveGeometry = false;
    return options;
}
