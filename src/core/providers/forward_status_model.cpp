/*
 * Starts from the service's snapshot, then replaces the list with each published one before
 * emitting changed.
 */
#include "core/providers/forward_status_model.h"

ForwardStatusModel::ForwardStatusModel(PortForwardService &service, QObject *parent)
    : QObject(parent), _statuses(service.snapshot()) {
    connect(&service, &PortForwardService::statuses, this, [this](const QList<ForwardStatus> &statuses) {
        _statuses = statuses;
        emit changed();
    });
}
