/*
 * Decides which port-forward rules would clash: rules on the same listening address and port,
 * whether in one agent or across agents, plus local rules below 1024. Each agent's rule text is
 * parsed once into a ParsedAgent. conflictsAgainst then walks one agent's rules, comparing each
 * enabled rule with that agent's earlier rules and then with every other agent's enabled rules
 * through forwardsCollide. findForwardConflicts checks one list; findAllConflicts checks each
 * saved agent and tags its results.
 */
#include "core/services/forward_conflicts.h"

#include "core/models/text_rules.h"

#include <algorithm>
#include <vector>

namespace {

QString folded(const QString &text) { return trimText(text).toLower(); }

const QString &localAddress(const PortForward &forward) {
    static const QString loopback = QStringLiteral("127.0.0.1");
    return forward.bindAddress().isEmpty() ? loopback : forward.bindAddress();
}

bool remoteHostsOverlap(const Agent &a, const Agent &b) { return agentHostAliases(a).intersects(agentHostAliases(b)); }

} // namespace

QString bindingKey(const PortForward &forward, const QString &agentHost) {
    if (forward.direction() == PortForwardDirection::local) {
        return QStringLiteral("local:") + localAddress(forward) + u':' + QString::number(forward.bindPort());
    }
    return QStringLiteral("remote:") + folded(agentHost) + u':' + folded(forward.bindAddress()) + u':' +
           QString::number(forward.bindPort());
}

QSet<QString> agentHostAliases(const Agent &agent) {
    QSet<QString> aliases;
    // Empty texts are left out, so two agents with blank hosts do not count as the same remote
    // server.
    const QString host = folded(agent.host);
    if (!host.isEmpty()) {
        aliases.insert(host);
    }
    if (agent.altHost) {
        const QString alternate = folded(*agent.altHost);
        if (!alternate.isEmpty()) {
            aliases.insert(alternate);
        }
    }
    return aliases;
}

bool forwardsCollide(const Agent &agent, const PortForward &forward, const Agent &otherAgent,
                     const PortForward &otherForward) {
    if (forward.direction() != otherForward.direction() || forward.bindPort() != otherForward.bindPort()) {
        return false;
    }
    // Local rules listen on this machine, so the agents do not matter; remote rules listen on the
    // server, so they clash only when the bind addresses match and the two agents share a host
    // name.
    if (forward.direction() == PortForwardDirection::local) {
        return localAddress(forward) == localAddress(otherForward);
    }
    return folded(forward.bindAddress()) == folded(otherForward.bindAddress()) && remoteHostsOverlap(agent, otherAgent);
}

// Built field by field: g++ 12 at -O2 warns about the aggregate form's
// moved-from optional<QString> (a false "maybe uninitialized").
static ForwardConflict conflictOf(const PortForward &forward, int index, ForwardConflictKind kind,
                                  std::optional<QString> otherAgentName = std::nullopt) {
    ForwardConflict conflict{forward, index, kind};
    conflict.otherAgentName = std::move(otherAgentName);
    return conflict;
}

namespace {

// Every agent's rules read once: the checks below compare each rule with
// every other agent's rules, and reading them again for each rule made a
// list of 500 agents with 10 rules each take seconds.
struct ParsedAgent {
    // Points into the caller's agent list, which must outlive the parsed vector.
    const Agent *agent;
    QList<PortForward> forwards;
};

std::vector<ParsedAgent> parseAll(const QList<Agent> &agents) {
    std::vector<ParsedAgent> parsed;
    parsed.reserve(size_t(agents.size()));
    for (const Agent &agent : agents) {
        parsed.push_back({&agent, PortForward::parseList(agent.portForwards)});
    }
    return parsed;
}

QList<ForwardConflict> conflictsAgainst(std::optional<qint64> agentId, const Agent &agent,
                                        const QList<PortForward> &forwards, const std::vector<ParsedAgent> &all) {
    QList<ForwardConflict> conflicts;
    for (int i = 0; i < forwards.size(); ++i) {
        const PortForward &forward = forwards[i];
        if (!forward.enabled()) {
            continue;
        }
        // A local rule below 1024 is reported and still checked for duplicates, so one rule can
        // yield two entries.
        if (forward.direction() == PortForwardDirection::local && forward.bindPort() < 1024) {
            conflicts.append(conflictOf(forward, i, ForwardConflictKind::privilegedPort));
        }
        bool within = false;
        // Only earlier rules are compared, so of two colliding rules just the later one is
        // reported, and at most once.
        for (int j = 0; j < i; ++j) {
            if (forwards[j].enabled() && forwardsCollide(agent, forward, agent, forwards[j])) {
                conflicts.append(conflictOf(forward, i, ForwardConflictKind::duplicateWithinAgent));
                within = true;
                break;
            }
        }
        if (within) {
            continue;
        }
        for (const ParsedAgent &other : all) {
            // The agent's own saved record is skipped by id; an unsaved agent has no id, so every
            // record is compared.
            if (agentId && other.agent->id == agentId) {
                continue;
            }
            const bool collides = std::any_of(other.forwards.begin(), other.forwards.end(), [&](const PortForward &o) {
                return o.enabled() && forwardsCollide(agent, forward, *other.agent, o);
            });
            if (collides) {
                conflicts.append(conflictOf(forward, i, ForwardConflictKind::duplicateAcrossAgents, other.agent->name));
                // Only the first other agent that collides is named.
                break;
            }
        }
    }
    return conflicts;
}

} // namespace

QList<ForwardConflict> findForwardConflicts(std::optional<qint64> agentId, const Agent &agent,
                                            const QList<PortForward> &forwards, const QList<Agent> &allAgents) {
    return conflictsAgainst(agentId, agent, forwards, parseAll(allAgents));
}

QList<ForwardConflict> findAllConflicts(const QList<Agent> &agents) {
    const std::vector<ParsedAgent> parsed = parseAll(agents);
    QList<ForwardConflict> all;
    for (const ParsedAgent &entry : parsed) {
        const QList<ForwardConflict> found = conflictsAgainst(entry.agent->id, *entry.agent, entry.forwards, parsed);
        for (ForwardConflict conflict : found) {
            // The id is set here, after the search, from the agent whose list was checked.
            conflict.agentId = entry.agent->id;
            all.append(conflict);
        }
    }
    return all;
}
