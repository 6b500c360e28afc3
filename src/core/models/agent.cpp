/*
 * Converts an Agent to and from a RecordMap keyed by the agents table's column names, and derives
 * a few small values from it. fromMap reads every column through a RecordReader labelled "Agent",
 * which reports missing or wrongly typed values. toMap writes the same columns back, with absent
 * optionals as null and the flag as 0 or 1, so that fromMap can read its output.
 */
#include "core/models/agent.h"

#include <limits>

namespace {

// An absent optional becomes a default RecordValue, which stands for the null that toMap stores.
RecordValue orNull(const std::optional<QString> &text) { return text ? RecordValue(*text) : RecordValue(); }

// A missing or null port reads as 22, the column's default; a stored integer beyond int's range
// goes to reader.fail instead of being cut down by the int cast.
int portValue(const RecordReader &reader, QStringView key) {
    const auto value = reader.optionalInteger(key);
    if (!value) {
        return 22;
    }
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        reader.fail(key, QStringLiteral("is out of range"));
    }
    return int(*value);
}

} // namespace

Agent Agent::fromMap(const RecordMap &map) {
    const RecordReader in(map, QStringLiteral("Agent"));
    Agent agent;
    agent.id = in.optionalInteger(u"id");
    agent.name = in.text(u"name");
    agent.agentType = in.text(u"agent_type");
    agent.host = in.text(u"host");
    agent.port = portValue(in, u"port");
    agent.username = in.text(u"username");
    agent.altHost = in.optionalText(u"alt_host");
    agent.altPort = portValue(in, u"alt_port");
    agent.altUsername = in.optionalText(u"alt_username");
    // Rows stored before steps 6 and 7 of the schema can hold null here, so the table's defaults
    // "screen" and 0 are applied; any non-zero integer counts as true.
    agent.sessionManager = in.optionalText(u"session_manager").value_or(QStringLiteral("screen"));
    agent.legacyScreenColorFix = in.optionalInteger(u"legacy_screen_color_fix").value_or(0) != 0;
    agent.screenName = in.optionalText(u"screen_name");
    agent.tool = in.optionalText(u"tool");
    agent.envVars = in.optionalText(u"env_vars");
    agent.startScript = in.optionalText(u"start_script");
    agent.endScript = in.optionalText(u"end_script");
    agent.portForwards = in.optionalText(u"port_forwards");
    agent.createdAt = in.timestamp(u"created_at");
    return agent;
}

RecordMap Agent::toMap() const {
    RecordMap map;
    if (id) {
        map.set(QStringLiteral("id"), *id);
    }
    map.set(QStringLiteral("name"), name);
    map.set(QStringLiteral("agent_type"), agentType);
    map.set(QStringLiteral("host"), host);
    map.set(QStringLiteral("port"), qint64(port));
    map.set(QStringLiteral("username"), username);
    map.set(QStringLiteral("alt_host"), orNull(altHost));
    map.set(QStringLiteral("alt_port"), qint64(altPort));
    map.set(QStringLiteral("alt_username"), orNull(altUsername));
    map.set(QStringLiteral("session_manager"), sessionManager);
    map.set(QStringLiteral("legacy_screen_color_fix"), qint64(legacyScreenColorFix ? 1 : 0));
    map.set(QStringLiteral("screen_name"), orNull(screenName));
    map.set(QStringLiteral("tool"), orNull(tool));
    map.set(QStringLiteral("env_vars"), orNull(envVars));
    map.set(QStringLiteral("start_script"), orNull(startScript));
    map.set(QStringLiteral("end_script"), orNull(endScript));
    map.set(QStringLiteral("port_forwards"), orNull(portForwards));
    map.set(QStringLiteral("created_at"), createdAt.toString());
    return map;
}

// Without newId the copy keeps the current id, which may itself be absent; a newId replaces it.
Agent Agent::copyWith(std::optional<qint64> newId) const {
    Agent copy = *this;
    if (newId) {
        copy.id = newId;
    }
    return copy;
}

// Only these two types are shortened; any other value, including an empty one, comes back as
// stored.
QString Agent::displayType() const {
    if (agentType == QLatin1String("claude-code")) {
        return QStringLiteral("claude");
    }
    if (agentType == QLatin1String("openai-codex")) {
        return QStringLiteral("codex");
    }
    return agentType;
}

// For lang "de_DE" this gives four lines joined by line feeds, ending in LANG=de_DE.UTF-8 and
// LC_ALL=de_DE.UTF-8.
QString Agent::defaultEnvVars(const QString &lang) {
    return QStringLiteral("TERM=xterm-256color\nCOLORTERM=truecolor\nLANG=%1.UTF-8\nLC_ALL=%1.UTF-8").arg(lang);
}
