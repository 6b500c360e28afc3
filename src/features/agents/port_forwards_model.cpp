/*
 * Builds what the forwards overview shows: a total conflict count and, for each agent whose stored
 * forwards parse to at least one rule, a group of rows. Each row pairs a forward with the
 * conflicts at its position and the first matching status. Conflicts and statuses are first
 * indexed by agent id, so each agent's lookups are hash reads.
 */
#include "features/agents/port_forwards_model.h"

#include <QHash>

namespace forwards_overview {

Overview build(const QList<Agent> &agents, const QList<ForwardStatus> &statuses) {
    // This overload finds all conflicts on every call. Callers holding an unchanged agent list can
    // pass in the conflicts they found before.
    return build(agents, statuses, findAllConflicts(agents));
}

Overview build(const QList<Agent> &agents, const QList<ForwardStatus> &statuses,
               const QList<ForwardConflict> &conflicts) {
    Overview overview;
    // The count includes every conflict given, even ones without an agentId, which are attached to
    // no row.
    overview.conflictCount = int(conflicts.size());
    // Conflicts by agent and position; statuses by agent, in order.
    QHash<qint64, QHash<int, QList<ForwardConflict>>> conflictsOf;
    for (const ForwardConflict &conflict : conflicts) {
        if (conflict.agentId) {
            conflictsOf[*conflict.agentId][conflict.index].append(conflict);
        }
    }
    QHash<qint64, QList<const ForwardStatus *>> statusesOf;
    for (const ForwardStatus &status : statuses) {
        // Pointers into statuses are used only within this call. The chosen status is copied into
        // the row.
        statusesOf[status.agentId].append(&status);
    }
    for (const Agent &agent : agents) {
        const QList<PortForward> forwards = PortForward::parseList(agent.portForwards);
        if (forwards.isEmpty()) {
            continue;
        }
        // An agent without an id is looked up under -1.
        const qint64 id = agent.id.value_or(-1);
        const auto mine = conflictsOf.value(id);
        const auto agentStatuses = statusesOf.value(id);
        Group group{agent, {}};
        group.rows.reserve(forwards.size());
        for (int i = 0; i < forwards.size(); ++i) {
            // value(i) gives an empty conflict list when this position has none.
            Row row{forwards[i], mine.value(i), std::nullopt};
            for (const ForwardStatus *status : agentStatuses) {
                // The first equal status wins, so two equal forwards of one agent show the same
                // status.
                if (status->forward == forwards[i]) {
                    row.status = *status;
                    break;
                }
            }
            group.rows.append(std::move(row));
        }
        overview.groups.append(std::move(group));
    }
    return overview;
}

} // namespace forwards_overview
