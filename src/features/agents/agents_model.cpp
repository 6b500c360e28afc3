/*
 * Implements the agents list decisions without widgets: each function works on a copy of its input
 * and returns the result, leaving the caller's list unchanged.
 */
#include "features/agents/agents_model.h"

#include <algorithm>

namespace agents_list {

QList<Agent> sorted(const QList<Agent> &agents, AgentSort sort) {
    QList<Agent> list = agents;
    auto lowerName = [](const Agent &a) { return a.name.toLower(); };
    switch (sort) {
    case AgentSort::custom:
        break;
    case AgentSort::nameAsc:
        // stable_sort keeps the stored custom order among names that compare equal once
        // lower-cased, such as "Bob" and "bob".
        std::stable_sort(list.begin(), list.end(),
                         [&](const Agent &a, const Agent &b) { return lowerName(a) < lowerName(b); });
        break;
    case AgentSort::nameDesc:
        std::stable_sort(list.begin(), list.end(),
                         [&](const Agent &a, const Agent &b) { return lowerName(b) < lowerName(a); });
        break;
    case AgentSort::typeAsc:
        std::stable_sort(list.begin(), list.end(), [&](const Agent &a, const Agent &b) {
            // Types compare as raw strings, which is case-sensitive. Only agents of the same type
            // fall back to the lower-cased name.
            if (a.agentType != b.agentType) {
                return a.agentType < b.agentType;
            }
            return lowerName(a) < lowerName(b);
        });
        break;
    }
    return list;
}

QList<Agent> moved(const QList<Agent> &shown, int oldIndex, int newIndex) {
    QList<Agent> list = shown;
    // newIndex may equal size(), which is a drop after the last row. Any other out-of-range index
    // returns the copy unchanged.
    if (oldIndex < 0 || oldIndex >= list.size() || newIndex < 0 || newIndex > list.size()) {
        return list;
    }
    const Agent agent = list.takeAt(oldIndex);
    // With rows A B C D, a move from 0 to 3 takes A out, leaving B C D, and inserts it at 2,
    // giving B C A D. A move from 3 to 0 inserts at 0, giving D A B C.
    list.insert(oldIndex < newIndex ? newIndex - 1 : newIndex, agent);
    return list;
}

QList<qint64> idsOf(const QList<Agent> &agents) {
    QList<qint64> ids;
    for (const Agent &agent : agents) {
        // Agents without an id are skipped, so the result can be shorter than the list.
        if (agent.id) {
            ids.append(*agent.id);
        }
    }
    return ids;
}

QString cardSubtitle(const Agent &agent) {
    return agent.displayType() + QStringLiteral(" \u00b7 ") + agent.username + u'@' + agent.host;
}

} // namespace agents_list
