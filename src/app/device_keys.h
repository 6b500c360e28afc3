#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class OverlayHost;

// How the root view reaches the device key pairs (the real service by
// default; tests hand in their own).
struct DeviceKeyOperations {
    std::function<QCoro::Task<bool>()> needsGeneration;
    std::function<QCoro::Task<void>()> ensureKeysExist;

    static DeviceKeyOperations service();
};

// The dialog shown while the key pairs are generated: a small spinner and
// the catalogue text, nothing to press.
class GeneratingDeviceKeysDialog : public QWidget {
    Q_OBJECT
public:
    explicit GeneratingDeviceKeysDialog(QWidget *parent = nullptr);
};

// Makes sure the device's key pairs exist: when either private key is
// missing, shows the dialog (which cannot be dismissed) over `host` while the
// missing pairs are generated off the interface thread, then closes it, on
// success and on failure alike. A failure reaches the debug output only; the
// next start tries again. Nothing happens when the host is gone.
QCoro::Task<void> ensureDeviceKeys(QPointer<OverlayHost> host, DeviceKeyOperations operations);
