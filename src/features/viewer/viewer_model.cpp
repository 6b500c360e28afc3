/*
 * Holds the viewer's stateless helpers. Given a session key, it builds a shell script that prints
 * the path of the page to view. It also reads that path from environment text, decides how loaded
 * text is shown, wraps fragments in a dark page, and maps error texts to a title and message. The
 * script finds the session's process through tmux or screen and takes that process's first child.
 * It reads one environment variable from the child, then makes a relative value absolute against
 * the child's working directory or HOME.
 */
#include "features/viewer/viewer_model.h"

#include "lib/files/shell_quoting.h"
#include "shared/l10n_scope.h"

#include <QStringList>

// Rewrites a key into the form its tmux session name is listed in: '.' and ':' become '_',
// backslash and '$' get a backslash before them, tab and newline become \t and \n, and other
// control characters become a backslash and three octal digits; e.g. "a.b" gives "a_b" and
// character 1 gives "\001".
QString tmuxStoredSessionName(const QString &key) {
    QString name;
    // The key's length is a lower bound, since escapes only lengthen the result.
    name.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('.') || c == QLatin1Char(':')) {
            name += QLatin1Char('_');
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('$')) {
            name += QLatin1Char('\\');
            name += c;
        } else if (c == QLatin1Char('\t')) {
            name += QStringLiteral("\\t");
        } else if (c == QLatin1Char('\n')) {
            name += QStringLiteral("\\n");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            name += QStringLiteral("\\%1").arg(int(c.unicode()), 3, 8, QLatin1Char('0'));
        } else {
            name += c;
        }
    }
    return name;
}

QString buildResolveCommand(const QString &key, const QString &sessionManager) {
    QStringList lines;
    // With no key, or with manager "none", SPID stays empty, so the lookup below is skipped and
    // the default path is used; any manager other than "none" and "tmux" is handled as screen.
    if (key.isEmpty() || sessionManager == QLatin1String("none")) {
        lines << QStringLiteral("SPID=\"\"");
    } else if (sessionManager == QLatin1String("tmux")) {
        // The whole session name after the pid, compared through awk's
        // environment (which keeps backslashes) with the name as tmux keeps it.
        lines << QStringLiteral("SPID=$(tmux list-panes -a -F '#{pane_pid} #{session_name}' 2>/dev/null | "
                                "SESSION_KEY=") +
                     shellQuote(tmuxStoredSessionName(key)) +
                     QStringLiteral(" awk '{ i = index($0, \" \"); if (i > 0 && substr($0, i + 1) == "
                                    "ENVIRON[\"SESSION_KEY\"]) { print substr($0, 1, i - 1); exit } }')");
    } else {
        // `screen -ls` lists "\t<pid>.<name>\t(...)": the second tab field,
        // split at its first ".".
        lines << QStringLiteral("SPID=$(screen -ls 2>/dev/null | SESSION_KEY=") + shellQuote(key) +
                     QStringLiteral(" awk 'BEGIN { FS = \"\\t\" } { id = $2; i = index(id, \".\"); if (i > 0 && "
                                    "substr(id, i + 1) == ENVIRON[\"SESSION_KEY\"]) { print substr(id, 1, i - 1); "
                                    "exit } }')");
    }
    // The key goes through shellEscapeInDefault because the path ends up inside the ${AV:-...}
    // default below; e.g. key s1 gives the file s1.html in the same directory as view.html.
    const QString defaultPath = key.isEmpty()
                                    ? QStringLiteral("$HOME/.quorvane/view.html")
                                    : QStringLiteral("$HOME/.quorvane/") + shellEscapeInDefault(key) +
                                          QStringLiteral(".html");
    // The session's tool is the first child of the pane or screen process;
    // its environment holds this session's value (a tmux pane's shell holds
    // the server's), and its directory is where a relative name points.
    lines << QStringLiteral("AV=\"\"") << QStringLiteral("BPID=\"\"")
          << QStringLiteral("if [ -n \"$SPID\" ]; then")
          << QStringLiteral("  BPID=$(pgrep -P \"$SPID\" 2>/dev/null | head -1)") << QStringLiteral("fi")
          << QStringLiteral("EPID=\"${BPID:-$SPID}\"")
          << QStringLiteral("if [ -n \"$EPID\" ] && [ -r \"/proc/$EPID/environ\" ]; then")
          << QStringLiteral("  AV=$(tr '\\0' '\\n' < \"/proc/$EPID/environ\" 2>/dev/null | sed -n "
                            "'s/^VELMAST_VIEWER=//p' | head -1)")
          << QStringLiteral("fi") << QStringLiteral("AV=\"${AV:-") + defaultPath + QStringLiteral("}\"")
          << QStringLiteral("case \"$AV\" in") << QStringLiteral("  /*) printf '%s\\n' \"$AV\" ;;")
          << QStringLiteral("  \\~/*) printf '%s\\n' \"$HOME${AV#\\~}\" ;;") << QStringLiteral("  *)")
          << QStringLiteral("    CWD=\"\"") << QStringLiteral("    if [ -n \"$EPID\" ]; then")
          << QStringLiteral("      CWD=$(readlink -f \"/proc/$EPID/cwd\" 2>/dev/null)") << QStringLiteral("    fi")
          << QStringLiteral("    printf '%s\\n' \"${CWD:-$HOME}/$AV\"") << QStringLiteral("    ;;")
          << QStringLiteral("esac");
    // Joined into one script whose only output is a single printf line, the path. E.g. a value
    // notes/a.html with the child in /srv gives /srv/notes/a.html, or $HOME/notes/a.html when the
    // directory can't be read, and ~/a.html gives $HOME/a.html.
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> viewerPathFromEnvironment(const std::optional<QString> &envVars) {
    // No environment text gives no path, as does text without the variable.
    if (!envVars) {
        return std::nullopt;
    }
    // The first line with this prefix and a non-empty trimmed value wins; an empty value falls
    // through to later lines.
    const QLatin1StringView prefix("VELMAST_VIEWER=");
    for (const QString &line : envVars->split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            const QString value = line.mid(prefix.size()).trimmed();
            if (!value.isEmpty()) {
                return value;
            }
        }
    }
    return std::nullopt;
}

QString defaultViewerPath(const QString &key) {
    // Uses ~ and the raw key, where the script's default uses $HOME and an escaped key; an empty
    // key gives view.html.
    return QStringLiteral("~/.quorvane/") + (key.isEmpty() ? QStringLiteral("view") : key) + QStringLiteral(".html");
}

QString unresolvedViewerPath() { return QStringLiteral("$HOME/.quorvane/view.html"); }

ViewerPageKind viewerPageKind(QStringView text, QStringView path) {
    // The extension test ignores case, so README.MD counts as Markdown, and it is decided before
    // the text is looked at.
    const QString lower = path.toString().toLower();
    if (lower.endsWith(QLatin1StringView(".md")) || lower.endsWith(QLatin1StringView(".markdown"))) {
        return ViewerPageKind::markdown;
    }
    qsizetype i = 0;
    // Leading whitespace is skipped, but the tag test is case-sensitive, so text starting
    // "<!doctype" is treated as a fragment.
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    const QStringView rest = text.sliced(i);
    if (rest.startsWith(QLatin1StringView("<!DOCTYPE")) || rest.startsWith(QLatin1StringView("<html"))) {
        return ViewerPageKind::document;
    }
    return ViewerPageKind::fragment;
}

QString viewerPageTemplate(QStringView content) {
    // Built on the first call and reused; the content goes between the body tags as given.
    static const QString head = QStringLiteral(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<style>\n"
        "body { background: #1e1e1e; color: #e0e0e0; font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', "
        "sans-serif; font-size: 15px; line-height: 1.65; padding: 16px; max-width: 100%; word-wrap: break-word; }\n"
        "pre { background: #2d2d2d; padding: 12px; border-radius: 6px; overflow-x: auto; }\n"
        "code { font-family: 'Menlo', 'Consolas', monospace; font-size: 0.88em; background: #2d2d2d; "
        "padding: 2px 5px; border-radius: 3px; }\n"
        "pre code { background: none; padding: 0; }\n"
        "a { color: #4fc3f7; }\n"
        "h1, h2, h3, h4, h5, h6 { color: #ffffff; margin-top: 1.2em; }\n"
        "h1 { border-bottom: 1px solid #444; padding-bottom: 6px; }\n"
        "h2 { border-bottom: 1px solid #333; padding-bottom: 4px; }\n"
        "blockquote { border-left: 3px solid #555; margin-left: 0; padding-left: 14px; color: #aaaaaa; }\n"
        "table { border-collapse: collapse; width: 100%; margin: 1em 0; }\n"
        "th, td { border: 1px solid #444; padding: 8px 12px; text-align: left; }\n"
        "th { background: #2d2d2d; color: #fff; }\n"
        "tr:nth-child(even) { background: #252525; }\n"
        "img { max-width: 100%; border-radius: 4px; }\n"
        "hr { border: none; border-top: 1px solid #444; margin: 1.5em 0; }\n"
        "</style>\n</head>\n<body>\n");
    return head + content.toString() + QStringLiteral("\n</body>\n</html>\n");
}

QString viewerStyleOverrides() {
    // A subset of the template's rules, colours and font sizes only, with code set to 13px instead
    // of a relative size.
    return QStringLiteral(
        "<style>\n"
        "body { background-color: #1e1e1e; color: #e0e0e0; font-size: 15px; }\n"
        "pre { background-color: #2d2d2d; }\n"
        "code { background-color: #2d2d2d; color: #e0e0e0; font-size: 13px; }\n"
        "a { color: #4fc3f7; }\n"
        "h1, h2, h3 { color: #ffffff; }\n"
        "th { background-color: #2d2d2d; color: #ffffff; }\n"
        "</style>\n");
}

QString withoutExceptionPrefix(const QString &errorText) {
    // Only the first matching prefix is removed; e.g. "Exception: TimeoutException: x" keeps
    // "TimeoutException: x".
    for (const QLatin1StringView prefix : {QLatin1StringView("Exception: "), QLatin1StringView("TimeoutException: ")}) {
        if (errorText.startsWith(prefix)) {
            return errorText.mid(prefix.size());
        }
    }
    return errorText;
}

ViewerErrorDescription describeViewerError(const QString &errorText) {
    // The checks run in order and match case-sensitively, so a text with both "No active session"
    // and "not found" gets the not-connected pair.
    if (errorText.contains(QLatin1StringView("No active session"))) {
        return {l10n().viewerNotConnectedTitle(), l10n().viewerNotConnectedMessage()};
    }
    if (errorText.contains(QLatin1StringView("No such file")) || errorText.contains(QLatin1StringView("not found"))) {
        return {l10n().viewerNothingYetTitle(), l10n().viewerNothingYetMessage()};
    }
    // Any other text is shown under the generic title, with its exception prefix removed.
    return {l10n().viewerLoadFailed(), withoutExceptionPrefix(errorText)};
}
