#pragma once

#include "core/models/agent.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the first-run wizard decides, without widgets.
namespace wizard_model {

enum class Step { choice, connect, pick, pickProjects, done };

// The connect step's form, read: host and user name trimmed, the port as a
// whole number from 1 to 65535 (22 otherwise), the key trimmed and the
// password as typed.
struct ConnectForm {
    QString host;
    int port = 22;
    QString username;
    QString key;
    QString password;
    bool useKey = false;
};
ConnectForm readConnectForm(const QString &host, const QString &port, const QString &username, const QString &key,
                            const QString &password, bool useKey);
// The message for what the form lacks, or none when it can be sent.
std::optional<QString> connectFormError(const ConnectForm &form);

// Lists the agent files in the remote home's configuration directory; a
// missing directory lists nothing.
QString agentListingCommand();
// The agent names in a listing: of its lines, those ending with ".json",
// without that ending, empty results left out. A name is kept as the host
// lists it, blanks and all: it names the file.
QStringList agentNamesFromListing(const QByteArray &output);
// Prints the file of the agent named `name` (exactly that file, whatever the
// name holds).
QString agentFileCommand(const QString &name);
// Succeeds when the file of the agent named `name` exists (readable or not):
// after a failed read it tells a missing file from an unreadable one.
QString agentFileExistsCommand(const QString &name);

// Whether the connect step's password may be stored for an imported agent:
// only for one whose primary host (trimmed, in any case) and port are those
// the password was typed for. A key may go to every imported agent.
bool passwordFitsAgent(const ConnectForm &form, const Agent &agent);

// The done step's one button.
enum class DoneAction { loading, goToProjects, done };
struct DoneView {
    bool ready = false;
    DoneAction action = DoneAction::done;
};
// agents and projects: the local counts, absent while either list loads.
DoneView doneView(std::optional<int> agents, std::optional<int> projects, bool sidebarShown);

} // namespace wizard_model
