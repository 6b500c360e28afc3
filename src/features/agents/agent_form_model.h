#pragma once

#include "core/models/agent.h"
#include "core/models/port_forward.h"
#include "core/models/timestamp.h"
#include "lib/platform/file_picker.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The decisions of the agent editor, without widgets: the type table, the
// texts that follow other fields, validation, paste handling, the agent and
// the credentials a save writes, and key import.
namespace agent_form {

struct AgentTypeOption {
    QString value;
    QString label;
    std::optional<QString> defaultTool;
};
// The seven types in the order of the type choice.
const QList<AgentTypeOption> &agentTypes();
// The default tool of a type; none for "custom" and unknown types.
std::optional<QString> defaultToolFor(QStringView type);

// The session name proposed for an agent name: lower case, trimmed, every
// run of characters outside a-z and 0-9 made one "_", with no "_" at the ends.
QString sessionNameFor(QStringView name);

// The locale tag of a new agent's environment lines: "en_US" for an empty or
// "und" language, else language "_" country, or the language alone.
QString systemLocaleTag(const QString &language, const QString &country);
// The same for the platform's locale.
QString systemLocaleTag();

// A whole number typed into a field: trimmed ASCII digits that fit an int.
std::optional<int> readWholeNumber(QStringView text);

// Field checks; each gives the error text or none.
std::optional<QString> validateRequired(const QString &text);
std::optional<QString> validatePort(const QString &text);

// Paste detection: a change that makes the host text longer by two or more
// characters counts as a paste.
bool isPasteGrowth(QStringView lastText, QStringView newText);

// One side of the form that a paste fills.
struct PasteSide {
    QString host;
    QString port;
    QString username;
};

struct PasteResult {
    PasteSide side;              // the side's new texts
    QList<PortForward> forwards; // the whole new forward list
    int addedForwards = 0;
    bool notify = false;         // the paste had a port, a user name or forwards
};

// What a paste of the side's host text does: nothing (absent) for a blank
// text, a text that names no connection or one that names only its own host.
std::optional<PasteResult> applyPaste(const PasteSide &side, const QList<PortForward> &forwards);
// The notice after a paste that had extras.
QString pasteNotice(int addedForwards);

// The form as it stands, as texts and choices.
struct FormValues {
    QString name;
    QString agentType = QStringLiteral("claude-code");
    QString host;
    QString port = QStringLiteral("22");
    QString username;
    QString altHost;
    QString altPort = QStringLiteral("22");
    QString altUsername;
    QString sessionManager = QStringLiteral("screen");
    bool legacyScreenColorFix = false;
    QString screenName;
    QString tool;
    QList<PortForward> forwards;
    QString envVars;
    QString startScript;
    QString endScript;
};

// The agent a save writes. A port that does not read as one is 22; the
// alternate user name is absent when the alternate host is blank.
Agent buildAgent(const FormValues &form, std::optional<qint64> id, const Timestamp &createdAt);
// The agent for conflict checks while editing: the destination only.
Agent draftAgent(const FormValues &form, std::optional<qint64> id, const Timestamp &createdAt);
// The form filled from a stored agent.
FormValues formFromAgent(const Agent &agent);

// The credentials section's choice.
struct CredentialChoice {
    bool useKey = false;
    QString keyFormat = QStringLiteral("rsa"); // "rsa" or "ecdsa"
    QString keyField;                          // what the user pasted
    std::optional<QString> heldKey;            // a stored or imported key, never shown
    QString password;
};

struct StoredCredentials {
    QString privateKey;
    QString password;
    bool operator==(const StoredCredentials &) const = default;
};

// What a save writes: in key mode the pasted key trimmed, else the held key,
// else the device-key marker of the format, with an empty password; in
// password mode the password as typed and an empty key.
StoredCredentials credentialsToSave(const CredentialChoice &choice);
// The choice that stored credentials give when an agent is opened.
CredentialChoice choiceFromStored(const std::optional<QString> &privateKey, const std::optional<QString> &password);
// The private key text whose public line the section uses: the pasted key,
// else the held one; absent when neither (the device key then).
std::optional<QString> chosenKeyText(const CredentialChoice &choice);
// The line that describes a held key: "Private key: TYPE SHA256:…", or that
// it cannot be read.
QString heldKeyDescription(const QString &keyText);

// Key import: a file of at most this many bytes.
inline constexpr qint64 kKeyFileLimit = 64 * 1024;

struct ImportResult {
    std::optional<QString> key; // the key to hold
    QString notice;             // why nothing changed (empty when nothing to say)
};
// What a picked file gives: a readable private key, or the reason it is not
// one. A cancelled pick gives neither.
ImportResult importKeyFile(const PickedFile &file);

} // namespace agent_form
