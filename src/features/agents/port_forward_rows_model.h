#pragma once

#include "core/models/agent.h"
#include "core/models/port_forward.h"
#include "core/services/forward_conflicts.h"

#include <QList>
#include <QString>

#include <optional>

// The decisions of the forward editor's rows, without widgets.
namespace forward_rows {

// The rule a new row starts with: local, 8080 to localhost:8080, enabled.
PortForward defaultForward();

// The texts of one row.
struct RowTexts {
    QString listenPort;
    QString targetHost;
    QString targetPort;
    QString bindAddress;
    bool bindShown = false;

    static RowTexts of(const PortForward &forward);
};

// The row's rule after a text changed: numbers and the host that do not
// read keep the rule's current value; the bind address is taken trimmed.
PortForward emitted(const PortForward &current, const RowTexts &texts);

// The row's field errors on save.
struct RowErrors {
    std::optional<QString> listenPort;
    std::optional<QString> targetHost;
    std::optional<QString> targetPort;
    std::optional<QString> bindAddress;
    bool ok() const { return !listenPort && !targetHost && !targetPort && !bindAddress; }
};
// Ports 1-65535, a target host, and a rule that reads back from its stored
// line unchanged (a bind address or host with ":" cannot).
RowErrors validate(const RowTexts &texts, PortForwardDirection direction, bool enabled);

// The conflicts of each row, by position.
QList<QList<ForwardConflict>> conflictsByRow(std::optional<qint64> agentId, const Agent &draft,
                                             const QList<PortForward> &forwards, const QList<Agent> &allAgents);

// The note under a row for one conflict.
QString conflictText(const ForwardConflict &conflict);

} // namespace forward_rows
