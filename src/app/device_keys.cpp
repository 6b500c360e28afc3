/*
 * Checks whether the device's key pairs need generating and, if they do, shows a spinner dialog
 * that cannot be dismissed over the given overlay host while they are made, then closes it.
 * DeviceKeyOperations supplies both steps: service() binds them to DeviceKeyService, and callers
 * may hand in their own.
 */
#include "app/device_keys.h"

#include "core/services/device_key_service.h"
#include "lib/async/errors.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QPointer>

DeviceKeyOperations DeviceKeyOperations::service() {
    return DeviceKeyOperations{[] { return DeviceKeyService::needsGeneration(); },
                               [] { return DeviceKeyService::ensureKeysExist(); }};
}

GeneratingDeviceKeysDialog::GeneratingDeviceKeysDialog(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("generatingDeviceKeysDialog"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new ProgressRing(20, 2, this), 0, Qt::AlignVCenter);
    auto *text = new TextLabel(QString(), TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
    text->setObjectName(QStringLiteral("generatingDeviceKeysText"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    onLocaleChange(this, [text] { text->setText(l10n().generatingDeviceKeys()); });
}

QCoro::Task<void> ensureDeviceKeys(QPointer<OverlayHost> host, DeviceKeyOperations operations) {
    bool needed = false;
    try {
        // If the keys cannot be read, the task ends here: no dialog is shown and no generation is
        // tried.
        needed = co_await operations.needsGeneration();
    } catch (const std::exception &error) {
        qDebug() << "Device keys: cannot read them:" << errorText(error);
        co_return;
    }
    if (!needed || !host) {
        co_return;
    }
    OverlayOptions options;
    options.dismissible = false;
    options.maxWidth = 420;
    // The entry is held through a QPointer because it may be closed or destroyed during the await
    // below; the null check then skips close().
    QPointer<OverlayEntry> entry = host->open(new GeneratingDeviceKeysDialog(), options);
    try {
        co_await operations.ensureKeysExist();
    } catch (const std::exception &error) {
        qDebug() << "Device key generation failed:" << errorText(error);
    } catch (...) {
        qDebug() << "Device key generation failed";
    }
    if (entry) {
        entry->close();
    }
}
