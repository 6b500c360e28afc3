/*
 * Holds the latest bell time per agent and project. Each change copies the map, edits the copy and
 * swaps it in through publish, which emits changed().
 */
#include "core/providers/bell_notifier.h"

void BellNotifier::publish(BellState next) {
    _state = std::move(next);
    emit changed();
}

void BellNotifier::ring(qint64 agentId, std::optional<qint64> projectId, const Timestamp &time) {
    BellState next = _state;
    // insert overwrites any earlier time, and ring emits even when the time is unchanged.
    next.insert(BellKey{agentId, projectId}, time);
    publish(std::move(next));
}

void BellNotifier::clear(qint64 agentId, std::optional<qint64> projectId) {
    const BellKey key{agentId, projectId};
    if (!_state.contains(key)) {
        return;
    }
    BellState next = _state;
    next.remove(key);
    publish(std::move(next));
}

void BellNotifier::clearProject(qint64 projectId) {
    BellState next = _state;
    // Keys without a project never match, since an empty optional is unequal to any number.
    const qsizetype removed = next.removeIf([projectId](const auto &entry) { return entry.key().projectId == projectId; });
    if (removed == 0) {
        return;
    }
    publish(std::move(next));
}
