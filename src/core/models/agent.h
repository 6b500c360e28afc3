#pragma once

#include "core/models/record_map.h"
#include "core/models/timestamp.h"

#include <QString>

#include <optional>

// An SSH host on which a command-line coding tool runs, as stored in the
// agents table. A plain value: a changed agent is a new one.
struct Agent {
    std::optional<qint64> id{}; // absent until stored
    QString name{};
    // "claude-code", "aider", "openai-codex", "opencode", "pi", "cline",
    // "custom" or any other text.
    QString agentType{};
    QString host{};
    int port = 22;
    QString username{};
    std::optional<QString> altHost{}; // tried when the primary host fails
    int altPort = 22;
    std::optional<QString> altUsername{}; // blank means the primary user name
    QString sessionManager = QStringLiteral("screen"); // "screen", "tmux" or "none"
    bool legacyScreenColorFix = false;
    std::optional<QString> screenName{};   // the session name when not blank
    std::optional<QString> tool{};         // command line of the tool; "bash" when blank
    std::optional<QString> envVars{};      // NAME=value lines separated by line feeds
    std::optional<QString> startScript{};  // shell text run before the tool
    std::optional<QString> endScript{};    // shell text run after the session ends
    std::optional<QString> portForwards{}; // one forward rule per line
    Timestamp createdAt{};

    // Reads a row or a stored map keyed by column names. Throws AppError for a
    // missing name, agent_type, host, username or created_at, for a value of
    // the wrong type and for a date that does not parse.
    static Agent fromMap(const RecordMap &map);
    // "id" first and only when set, then every other column in declaration
    // order; absent optional fields as null, the flag as 1 or 0.
    RecordMap toMap() const;

    // This agent with another id; without one, the same id.
    Agent copyWith(std::optional<qint64> newId = std::nullopt) const;
    // The type's short display name: "claude" for claude-code, "codex" for
    // openai-codex, any other type unchanged.
    QString displayType() const;
    // The environment lines a new agent starts with, for a locale such as de_DE.
    static QString defaultEnvVars(const QString &lang);

    bool operator==(const Agent &other) const = default;
};
