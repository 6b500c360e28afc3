/*
 * Pure helpers behind the first-run wizard, holding no state. They turn the connect step's raw
 * texts into a ConnectForm and check it, and build the shell commands that list, read and test
 * agent files on the host. They also turn a listing into agent names, decide which agents may
 * receive the typed password, and derive the done step's view from the local counts.
 */
#include "features/onboarding/first_run_wizard_model.h"

#include "core/models/text_rules.h"
#include "lib/files/shell_quoting.h"
#include "shared/l10n_scope.h"

namespace wizard_model {

ConnectForm readConnectForm(const QString &host, const QString &port, const QString &username, const QString &key,
                            const QString &password, bool useKey) {
    ConnectForm form;
    form.host = trimText(host);
    // Whatever parsePort yields no value for falls back to 22, so the form always carries a port.
    form.port = parsePort(port).value_or(22);
    form.username = trimText(username);
    form.key = trimText(key);
    // The password is kept as typed: blanks at either end may be part of it.
    form.password = password;
    form.useKey = useKey;
    return form;
}

std::optional<QString> connectFormError(const ConnectForm &form) {
    // The checks run in this order, so a form lacking both a host and a key reports only the host
    // message.
    if (form.host.isEmpty() || form.username.isEmpty()) {
        return l10n().wizardHostRequired();
    }
    if (form.useKey && form.key.isEmpty()) {
        return l10n().wizardKeyRequired();
    }
    if (!form.useKey && form.password.isEmpty()) {
        return l10n().wizardPasswordRequired();
    }
    return std::nullopt;
}

QString agentListingCommand() { return QStringLiteral("ls -1 \"$HOME/.quorvane/agents/\" 2>/dev/null"); }

QStringList agentNamesFromListing(const QByteArray &output) {
    QStringList names;
    const QString text = QString::fromUtf8(output);
    // A trailing newline leaves an empty last piece, which fails the ending test and drops out.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.endsWith(QLatin1String(".json"))) {
            continue;
        }
        // chopped(5) removes the five characters of ".json"; a line that is just ".json" leaves an
        // empty name, which is dropped below.
        const QString name = line.chopped(5);
        if (!name.isEmpty()) {
            names.append(name);
        }
    }
    return names;
}

namespace {

// The home from the remote shell; the rest as literal text.
QString remoteAgentFile(const QString &name) {
    // Only the fixed path and the name are passed through shellQuote, so a name with blanks stays
    // one argument, while $HOME sits in double quotes outside that part so the remote shell still
    // expands it.
    return QStringLiteral("\"$HOME\"/") + shellQuote(QStringLiteral(".quorvane/agents/") + name + QStringLiteral(".json"));
}

} // namespace

QString agentFileCommand(const QString &name) { return QStringLiteral("cat ") + remoteAgentFile(name); }

QString agentFileExistsCommand(const QString &name) { return QStringLiteral("test -e ") + remoteAgentFile(name); }

bool passwordFitsAgent(const ConnectForm &form, const Agent &agent) {
    // form.host is already trimmed by readConnectForm, so only the agent's host is trimmed here
    // before the case-blind compare.
    return trimText(agent.host).compare(form.host, Qt::CaseInsensitive) == 0 && agent.port == form.port;
}

DoneView doneView(std::optional<int> agents, std::optional<int> projects, bool sidebarShown) {
    if (!agents || !projects) {
        return {false, DoneAction::loading};
    }
    // Ready needs at least one agent and one project; for example, 2 agents and 0 projects gives
    // not ready with plain done, and goToProjects appears only when ready and the sidebar is
    // hidden.
    const bool ready = *agents > 0 && *projects > 0;
    return {ready, ready && !sidebarShown ? DoneAction::goToProjects : DoneAction::done};
}

} // namespace wizard_model
