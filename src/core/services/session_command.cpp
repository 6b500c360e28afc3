#include "core/services/session_command.h"

#include "lib/files/shell_quoting.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

bool isSessionNameChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

QStringList environmentLines(const Agent &agent) {
    QStringList lines;
    if (!agent.envVars) {
        return lines;
    }
    for (const QString &line : agent.envVars->split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            lines << trimmed;
        }
    }
    return lines;
}

QString toolText(const Agent &agent) {
    const QString tool = agent.tool.value_or(QString()).trimmed();
    return tool.isEmpty() ? QStringLiteral("bash") : tool;
}

// The variables that a new tmux session must see as this command line left
// them. TERM is tmux's own business inside its panes.
QStringList tmuxExportNames(const Agent &agent, bool legacyColor) {
    static const QRegularExpression leadingName(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)(=|\\s|$)"));
    QStringList names{QStringLiteral("PATH")};
    if (!legacyColor) {
        names << QStringLiteral("COLORTERM");
    }
    for (const QString &line : environmentLines(agent)) {
        const auto match = leadingName.match(line);
        if (match.hasMatch()) {
            names << match.captured(1);
        }
    }
    names << QStringLiteral("VELMAST_VIEWER");
    names.removeDuplicates();
    names.removeAll(QStringLiteral("TERM"));
    return names;
}

// The tmux fragment. A tmux server that already runs gives a new session its
// own global environment, not this shell's, so the command tmux runs starts
// by exporting the values this shell holds. A command substitution writes
// those exports: for each name that is set, export NAME='value' with every
// "'" of the value written as '\''. All values are taken as arguments before
// the helper assigns anything, and the helper lives in the subshell only.
// The tool's own text follows literally. tmux gets one command argument, run
// by its default shell, which every tmux version accepts.
QString tmuxFragment(const Agent &agent, bool legacyColor, const QString &key, const QString &tool) {
    // tmux expands formats in the session name ("#{...}", and "#(...)" runs a
    // command); "##" stands for a literal "#".
    QString sessionName = key;
    sessionName.replace(QLatin1Char('#'), QLatin1String("##"));
    QString fragment = QStringLiteral("tmux new-session -A -s ") + shellQuote(sessionName) +
                       QStringLiteral(" \"$(q() { while [ $# -gt 0 ]; do if [ -n \"$2\" ]; then v=$3 r=; while :; do "
                                      "case $v in (*\\'*) r=$r${v%%\\'*}\\'\\\\\\'\\'; v=${v#*\\'};; (*) break;; "
                                      "esac; done; printf \"export %s='%s%s'; \" \"$1\" \"$r\" \"$v\"; fi; shift 3; "
                                      "done; }; q");
    for (const QString &name : tmuxExportNames(agent, legacyColor)) {
        fragment += QStringLiteral(" %1 \"${%1+x}\" \"$%1\"").arg(name);
    }
    fragment += QStringLiteral(")\"") + shellQuote(tool);
    return fragment;
}

QString screenFragment(bool legacyColor, const QString &key, const QString &tool) {
    const QString keyQuoted = shellQuote(key);
    // The identifier is the second tab-separated field of a `screen -ls`
    // line ("\t1234.name\t(Detached)"), so names with blanks are found; the
    // key reaches awk through its environment, which keeps backslashes.
    return QStringLiteral("sid=$(screen -ls 2>/dev/null | SESSION_KEY=") + keyQuoted +
           QStringLiteral(" awk 'BEGIN { FS = \"\\t\" } { id = $2; i = index(id, \".\"); if (i > 0 && "
                          "substr(id, i + 1) == ENVIRON[\"SESSION_KEY\"]) { print id; exit } }'); "
                          "if [ -n \"$sid\" ]; then exec screen -x \"$sid\"; else exec screen -T ") +
           (legacyColor ? QStringLiteral("screen-256color") : QStringLiteral("xterm-256color")) +
           QStringLiteral(" -S ") + keyQuoted + QLatin1Char(' ') + tool + QStringLiteral("; fi");
}

} // namespace

QString sessionBaseName(const Agent &agent) {
    const QString screenName = agent.screenName.value_or(QString()).trimmed();
    if (!screenName.isEmpty()) {
        return screenName;
    }
    QString name = agent.name.trimmed();
    for (QChar &c : name) {
        if (!isSessionNameChar(c)) {
            c = QLatin1Char('_');
        }
    }
    return name;
}

QString effectiveScreenName(const Agent &agent, const std::optional<QString> &projectSlug) {
    const QString base = sessionBaseName(agent);
    if (projectSlug && !projectSlug->isEmpty()) {
        return base + QLatin1Char('-') + *projectSlug;
    }
    return base;
}

bool legacyColorMode(const Agent &agent) {
    return agent.legacyScreenColorFix && agent.sessionManager != QLatin1String("tmux") &&
           agent.sessionManager != QLatin1String("none");
}

QString buildPreamble(const Agent &agent, const std::optional<QString> &projectDirectory, bool legacyColor) {
    QString text = QStringLiteral("export PATH=\"/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:$PATH\"; ");
    const QString directory = projectDirectory.value_or(QString()).trimmed();
    if (!directory.isEmpty()) {
        text += QStringLiteral("cd -- ") + shellQuotePath(directory) + QStringLiteral("; ");
    } else {
        text += QStringLiteral("cd \"$HOME\"; ");
    }
    if (!legacyColor) {
        text += QStringLiteral("export COLORTERM=truecolor; ");
    }
    for (const QString &line : environmentLines(agent)) {
        text += QStringLiteral("export ") + line + QStringLiteral("; ");
    }
    if (agent.startScript && !agent.startScript->isEmpty()) {
        text += *agent.startScript + QStringLiteral("; ");
    }
    return text;
}

QString buildSessionCommand(const Agent &agent, const std::optional<QString> &projectDirectory,
                            const std::optional<QString> &projectSlug) {
    const bool legacyColor = legacyColorMode(agent);
    const QString key = effectiveScreenName(agent, projectSlug);
    const QString tool = toolText(agent);
    QString text = buildPreamble(agent, projectDirectory, legacyColor);
    text += QStringLiteral("mkdir -p \"$HOME/.quorvane\"; export VELMAST_VIEWER=\"${VELMAST_VIEWER:-$HOME/.quorvane/") +
            shellEscapeInDefault(key) + QStringLiteral(".html}\"; ");
    if (agent.sessionManager == QLatin1String("tmux")) {
        text += tmuxFragment(agent, legacyColor, key, tool);
    } else if (agent.sessionManager == QLatin1String("none")) {
        text += tool;
    } else {
        text += screenFragment(legacyColor, key, tool);
    }
    return text;
}

QString directoryTestCommand(const QString &directory) {
    // test takes no "--"; with exactly two operands the second is always the path.
    return QStringLiteral("test -d ") + shellQuotePath(directory) + QStringLiteral(" && echo yes || echo no");
}

QString directoryCreateCommand(const QString &directory) {
    return QStringLiteral("mkdir -p -- ") + shellQuotePath(directory) + QStringLiteral(" 2>&1");
}

QString cloneCommand(const QString &directory, const QString &cloneUrl) {
    return QStringLiteral("mkdir -p -- ") + shellQuotePath(cloneParentDirectory(directory)) +
           QStringLiteral(" && GIT_TERMINAL_PROMPT=0 git clone -- ") + shellQuote(cloneUrl) + QLatin1Char(' ') +
           shellQuotePath(directory) + QStringLiteral(" 2>&1");
}

QString cloneParentDirectory(const QString &directory) {
    const qsizetype slash = directory.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) {
        return QStringLiteral(".");
    }
    return directory.left(slash);
}
