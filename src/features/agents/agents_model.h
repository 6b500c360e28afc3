#pragma once

#include "core/models/agent.h"
#include "core/providers/list_sort.h"

#include <QList>
#include <QString>

// The decisions of the agents list, without widgets.
namespace agents_list {

// The agents in the order of `sort`; the list arrives in the stored custom
// order, which `custom` keeps.
QList<Agent> sorted(const QList<Agent> &agents, AgentSort sort);

// The order after a drop of the row at `oldIndex` at `newIndex` (counted as
// if the dragged row were still in place): the row lands at newIndex - 1
// when it moved down, else at newIndex. Out-of-range indices change nothing.
QList<Agent> moved(const QList<Agent> &shown, int oldIndex, int newIndex);

// The ids of the agents, in order.
QList<qint64> idsOf(const QList<Agent> &agents);

// "type · user@host" under a card's name.
QString cardSubtitle(const Agent &agent);

} // namespace agents_list
