#pragma once

#include "core/models/agent.h"
#include "core/models/port_forward.h"
#include "core/services/forward_conflicts.h"
#include "core/services/port_forward_service.h"

#include <QList>

#include <optional>

// What the port forwards overview shows, without widgets.
namespace forwards_overview {

struct Row {
    PortForward forward;
    QList<ForwardConflict> conflicts;
    std::optional<ForwardStatus> status; // the first equal status of the agent
};

struct Group {
    Agent agent;
    QList<Row> rows;
};

struct Overview {
    int conflictCount = 0;
    QList<Group> groups; // agents with at least one forward, in list order
};

Overview build(const QList<Agent> &agents, const QList<ForwardStatus> &statuses);
// The same with the conflicts of `agents` (findAllConflicts) already found:
// they change only with the agents, the statuses far more often.
Overview build(const QList<Agent> &agents, const QList<ForwardStatus> &statuses,
               const QList<ForwardConflict> &conflicts);

} // namespace forwards_overview
