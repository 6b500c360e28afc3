#pragma once

#include "core/services/port_forward_service.h"

#include <QList>
#include <QObject>

// The live statuses of every forward: the forward service's snapshot when the
// model is made, then each status list the service publishes, so a screen
// that arrives after the last change still sees the current statuses. Keeps
// its last list once the service stops publishing.
class ForwardStatusModel : public QObject {
    Q_OBJECT
public:
    explicit ForwardStatusModel(PortForwardService &service, QObject *parent = nullptr);

    const QList<ForwardStatus> &statuses() const { return _statuses; }

signals:
    void changed();

private:
    QList<ForwardStatus> _statuses;
};
