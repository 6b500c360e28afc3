#pragma once

#include "core/models/agent.h"
#include "core/models/port_forward.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What makes forward rules unable to work together: two enabled rules that
// would listen on the same port (in one agent or in two), and local rules on
// a privileged port. Pure functions over records and rules.

enum class ForwardConflictKind {
    duplicateWithinAgent,  // collides with an earlier enabled rule of the same agent
    duplicateAcrossAgents, // collides with an enabled rule of another agent
    privilegedPort,        // an enabled local rule below port 1024
};

struct ForwardConflict {
    PortForward forward;
    int index = 0; // position in the agent's list of rules, disabled ones counted
    ForwardConflictKind kind = ForwardConflictKind::duplicateWithinAgent;
    std::optional<QString> otherAgentName{}; // for duplicateAcrossAgents
    std::optional<qint64> agentId{};         // set by findAllConflicts only

    bool operator==(const ForwardConflict &) const = default;
};

// What a rule listens on, the text under which it is claimed at run time:
// "local:" + (bind address or "127.0.0.1") + ":" + port, the address unchanged;
// "remote:" + host + ":" + bind address + ":" + port, host and address trimmed
// and lower-cased.
QString bindingKey(const PortForward &forward, const QString &agentHost);

// The agent's host and alternate host, trimmed and lower-cased, without empty texts.
QSet<QString> agentHostAliases(const Agent &agent);

// True when the two rules would listen on the same port.
bool forwardsCollide(const Agent &agent, const PortForward &forward, const Agent &otherAgent,
                     const PortForward &otherForward);

// The conflicts of one agent's rule list (agentId absent for an agent not yet
// saved) against itself and the saved agents.
QList<ForwardConflict> findForwardConflicts(std::optional<qint64> agentId, const Agent &agent,
                                            const QList<PortForward> &forwards, const QList<Agent> &allAgents);

// The conflicts of every saved agent against all of them, each tagged with
// the id of the agent whose list holds the rule.
QList<ForwardConflict> findAllConflicts(const QList<Agent> &agents);
