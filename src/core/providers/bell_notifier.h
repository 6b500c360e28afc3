#pragma once

#include "core/models/timestamp.h"

#include <QHash>
#include <QObject>

#include <optional>

// The session whose terminal rang: an agent, and the project when it has one.
struct BellKey {
    qint64 agentId = 0;
    std::optional<qint64> projectId;
    bool operator==(const BellKey &) const = default;
};

inline size_t qHash(const BellKey &key, size_t seed = 0) {
    return qHashMulti(seed, key.agentId, key.projectId.has_value(), key.projectId.value_or(0));
}

// The time of the latest bell of each agent and project.
using BellState = QHash<BellKey, Timestamp>;

// Keeps the bell state from the SSH service's bell events. Every change
// replaces the state with a new map and emits changed(); an operation that
// changes nothing emits nothing.
class BellNotifier : public QObject {
    Q_OBJECT
public:
    explicit BellNotifier(QObject *parent = nullptr) : QObject(parent) {}

    const BellState &state() const { return _state; }

    // A bell of the session: its key now holds the time.
    void ring(qint64 agentId, std::optional<qint64> projectId, const Timestamp &time);
    // Forgets the key, when it is there. The job screen clears its own.
    void clear(qint64 agentId, std::optional<qint64> projectId);
    // Forgets every key of the project (never keys without a project).
    void clearProject(qint64 projectId);

signals:
    void changed();

private:
    void publish(BellState next);
    BellState _state;
};
