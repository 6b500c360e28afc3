/*
 * Checks the port-forward conflict rules at each level, from the key that names what a rule binds,
 * through host aliases and whether two rules collide, up to the per-agent and all-agents conflict
 * finders. Helpers build agents and parsed rules from rule text. They reduce each ForwardConflict
 * to an index, a kind and an optional other agent name, so each expected list is a brace literal
 * that gtest can compare and print. The table cases list findings in the order the finders report
 * them.
 */
#include "core/services/forward_conflicts.h"

#include <gtest/gtest.h>

namespace {

// Sets only the fields these tests need. Everything else on the Agent keeps its default value.
Agent agent(std::optional<qint64> id, QString name, QString host, std::optional<QString> altHost = std::nullopt,
            std::optional<QString> forwards = std::nullopt) {
    Agent a;
    a.id = id;
    a.name = std::move(name);
    a.host = std::move(host);
    a.altHost = std::move(altHost);
    a.portForwards = std::move(forwards);
    return a;
}

// Dereferences the result of parse with no check, so each line given here must be one that parse
// accepts. This includes disabled lines starting with '#', which the edge cases below pass in.
PortForward rule(const char *line) { return *PortForward::parse(QString::fromUtf8(line)); }

QList<PortForward> rules(std::initializer_list<const char *> lines) {
    QList<PortForward> list;
    for (const char *line : lines) {
        list.append(rule(line));
    }
    return list;
}

// Keeps only the parts of a ForwardConflict that the expectations name. other stays nullopt for
// kinds that point at no other agent.
struct Finding {
    int index;
    ForwardConflictKind kind;
    std::optional<QString> other = std::nullopt;
};

// Keeps the finders' order, so a comparison also checks the order in which findings are reported.
std::vector<Finding> findings(const QList<ForwardConflict> &conflicts) {
    std::vector<Finding> out;
    for (const ForwardConflict &c : conflicts) {
        out.push_back({c.index, c.kind, c.otherAgentName});
    }
    return out;
}

// Sits in the same unnamed namespace as Finding, so lookup finds it when EXPECT_EQ compares two
// vectors of findings.
bool operator==(const Finding &a, const Finding &b) { return a.index == b.index && a.kind == b.kind && a.other == b.other; }

// Used by gtest to print a failing finding: the kind as its integer value, and '-' when no other
// agent is named.
void PrintTo(const Finding &f, std::ostream *os) {
    *os << "{" << f.index << ", kind " << int(f.kind) << ", " << (f.other ? f.other->toStdString() : "-") << "}";
}

} // namespace

// Local keys ignore the host argument, and a missing bind address becomes 127.0.0.1. Remote keys
// hold the trimmed, lower-cased host and the lower-cased bind address. A missing bind address
// leaves that part empty, hence the '::' in 'remote:my.host::9000'.
TEST(BindingKey, LocalAndRemoteForms) {
    EXPECT_EQ(bindingKey(rule("L 8080:localhost:80"), QStringLiteral("Host")), QStringLiteral("local:127.0.0.1:8080"));
    EXPECT_EQ(bindingKey(rule("L 0.0.0.0:8080:localhost:80"), QStringLiteral("h")), QStringLiteral("local:0.0.0.0:8080"));
    EXPECT_EQ(bindingKey(rule("R 9000:localhost:80"), QStringLiteral("  My.Host ")), QStringLiteral("remote:my.host::9000"));
    EXPECT_EQ(bindingKey(rule("R LocalHost:9000:x:80"), QStringLiteral("h")), QStringLiteral("remote:h:localhost:9000"));
}

// Takes host and altHost, trims them, folds them to lower case and drops the blank ones. A blank
// host alone gives an empty set.
TEST(AgentHostAliases, TrimmedLowerCasedWithoutEmpties) {
    EXPECT_EQ(agentHostAliases(agent(1, "a", " Box ", QStringLiteral("VPN.box"))),
              (QSet<QString>{QStringLiteral("box"), QStringLiteral("vpn.box")}));
    // An altHost made only of spaces trims to empty and is left out.
    EXPECT_EQ(agentHostAliases(agent(1, "a", "box", QStringLiteral("   "))), (QSet<QString>{QStringLiteral("box")}));
    EXPECT_TRUE(agentHostAliases(agent(1, "a", "")).isEmpty());
}

// Each row states whether two rules on two agents would bind the same place.
TEST(ForwardsCollide, Table) {
    const Agent box = agent(1, "a", "box");
    const Agent boxUpper = agent(2, "b", "  BOX ");
    const Agent other = agent(3, "c", "other", QStringLiteral("elsewhere"));
    const Agent viaAlt = agent(4, "d", "x", QStringLiteral("Other"));
    const Agent noHost = agent(5, "e", "");
    // Holds references to the agents above, which outlive the cases array.
    struct Case {
        const Agent &a;
        const char *ra;
        const Agent &b;
        const char *rb;
        bool collide;
    };
    const Case cases[] = {
        {box, "L 5000:a:1", box, "L 5000:b:2", true},
        {box, "L 0.0.0.0:5000:a:1", box, "L 5000:a:1", false},
        {box, "L 127.0.0.1:5000:a:1", box, "L 5000:a:1", true},
        {box, "L Localhost:5000:a:1", box, "L localhost:5000:a:1", false}, // exact, no folding
        {box, "L 5000:a:1", box, "L 5001:a:1", false},
        {box, "L 5000:a:1", box, "R 5000:a:1", false},
        {box, "R 9000:a:1", boxUpper, "R 9000:b:2", true},
        {box, "R 9000:a:1", other, "R 9000:b:2", false},
        {other, "R 9000:a:1", viaAlt, "R 9000:b:2", true},
        {box, "R LOCALHOST:9000:a:1", boxUpper, "R localhost:9000:b:2", true},
        {box, "R 0.0.0.0:9000:a:1", boxUpper, "R 9000:b:2", false},
        {noHost, "R 9000:a:1", noHost, "R 9000:b:2", false},
    };
    // Streams both rule texts, so a failing row can be told apart from the others.
    for (const Case &c : cases) {
        EXPECT_EQ(forwardsCollide(c.a, rule(c.ra), c.b, rule(c.rb)), c.collide) << c.ra << " / " << c.rb;
    }
}

TEST(FindForwardConflicts, EdgeCases) {
    const QList<Agent> none;
    struct Case {
        const char *name;
        Agent checked;
        QList<PortForward> list;
        QList<Agent> saved;
        std::vector<Finding> expected;
    };
    const Agent hostA = agent(1, "alpha", "a.example");
    // These rows pin down the reporting order. On one rule, privilegedPort comes before
    // duplicateWithinAgent. A duplicate is reported on the later index. Only local ports below
    // 1024 count as privileged. Across agents, the saved agent with the checked id is skipped,
    // disabled saved rules are ignored, and only the first colliding agent is named. A rule that
    // is already a within-agent duplicate is not checked across agents again.
    const std::vector<Case> cases = {
        {"privileged first, then within-agent duplicate only", hostA,
         rules({"L 22:localhost:22", "L 8080:a:80", "L 8080:a:80"}), none,
         {{0, ForwardConflictKind::privilegedPort}, {2, ForwardConflictKind::duplicateWithinAgent}}},
        {"a disabled rule is neither reported nor compared", hostA,
         rules({"L 8080:a:80", "#L 8080:a:80", "L 8080:a:80"}), none, {{2, ForwardConflictKind::duplicateWithinAgent}}},
        {"privileged and duplicate on one rule, in that order", hostA, rules({"L 80:a:1", "L 80:a:2"}), none,
         {{0, ForwardConflictKind::privilegedPort},
          {1, ForwardConflictKind::privilegedPort},
          {1, ForwardConflictKind::duplicateWithinAgent}}},
        {"1023 is privileged, 1024 is not, remote 80 is not", hostA,
         rules({"L 1023:a:1", "L 1024:a:1", "R 80:a:1"}), none, {{0, ForwardConflictKind::privilegedPort}}},
        {"remote duplicates within an agent need a host", agent(1, "n", "   "), rules({"R 9000:a:1", "R 9000:a:1"}),
         none, {}},
        {"remote duplicates within an agent with a host", hostA, rules({"R 9000:a:1", "R 9000:a:1"}), none,
         {{1, ForwardConflictKind::duplicateWithinAgent}}},
        {"a new agent against a saved one names it", agent(std::nullopt, "new", "h"), rules({"L 7000:x:1"}),
         {agent(5, "saved", "elsewhere", std::nullopt, QStringLiteral("L 7000:y:2"))},
         {{0, ForwardConflictKind::duplicateAcrossAgents, QStringLiteral("saved")}}},
        {"the agent itself is skipped by id", agent(5, "saved", "h"), rules({"L 7000:x:1"}),
         {agent(5, "saved", "h", std::nullopt, QStringLiteral("L 7000:x:1"))}, {}},
        {"first colliding agent only; disabled saved rules ignored", hostA, rules({"L 7000:x:1"}),
         {agent(6, "off", "h", std::nullopt, QStringLiteral("#L 7000:x:1")),
          agent(7, "first", "h", std::nullopt, QStringLiteral("L 7000:x:1")),
          agent(8, "second", "h", std::nullopt, QStringLiteral("L 7000:x:1"))},
         {{0, ForwardConflictKind::duplicateAcrossAgents, QStringLiteral("first")}}},
        {"remote across agents: hosts differing in case and blanks collide", agent(1, "a", "Box"),
         rules({"R 9000:x:1"}), {agent(2, "b", "  box ", std::nullopt, QStringLiteral("R 9000:y:1"))},
         {{0, ForwardConflictKind::duplicateAcrossAgents, QStringLiteral("b")}}},
        {"remote across agents: other hosts do not", agent(1, "a", "box"), rules({"R 9000:x:1"}),
         {agent(2, "b", "crate", QStringLiteral("vpn"), QStringLiteral("R 9000:y:1"))}, {}},
        {"a within-agent duplicate is not also reported across agents", hostA, rules({"L 7000:x:1", "L 7000:x:1"}),
         {agent(9, "z", "h", std::nullopt, QStringLiteral("L 7000:x:1"))},
         {{0, ForwardConflictKind::duplicateAcrossAgents, QStringLiteral("z")},
          {1, ForwardConflictKind::duplicateWithinAgent}}},
    };
    // Passes the checked agent's own id as the one to skip. An agent with a nullopt id therefore
    // skips no saved agent.
    for (const Case &c : cases) {
        EXPECT_EQ(findings(findForwardConflicts(c.checked.id, c.checked, c.list, c.saved)), c.expected) << c.name;
    }
}

// Agents one and two both bind local 7000, agent one also has privileged port 22, and agent
// three's 7001 is clear. That gives three findings.
TEST(FindAllConflicts, ReportsAPairOnBothAgentsWithTheirIds) {
    const QList<Agent> agents = {
        agent(1, "one", "h1", std::nullopt, QStringLiteral("L 7000:x:1\nL 22:x:22")),
        agent(2, "two", "h2", std::nullopt, QStringLiteral("L 7000:y:2")),
        agent(3, "three", "h3", std::nullopt, QStringLiteral("L 7001:y:2")),
    };
    const QList<ForwardConflict> all = findAllConflicts(agents);
    // Findings are grouped by agent in list order, and by rule index within each agent. So agent
    // one's cross-agent finding at index 0 comes before its privileged finding at index 1.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].agentId, 1);
    EXPECT_EQ(all[0].kind, ForwardConflictKind::duplicateAcrossAgents);
    EXPECT_EQ(all[0].otherAgentName, QStringLiteral("two"));
    EXPECT_EQ(all[1].agentId, 1);
    EXPECT_EQ(all[1].kind, ForwardConflictKind::privilegedPort);
    EXPECT_EQ(all[1].index, 1);
    // The pair is reported from both sides, and each side names the other agent and carries its
    // own rule.
    EXPECT_EQ(all[2].agentId, 2);
    EXPECT_EQ(all[2].otherAgentName, QStringLiteral("one"));
    EXPECT_EQ(all[2].forward, rule("L 7000:y:2"));
}
