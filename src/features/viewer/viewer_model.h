#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// What the viewer decides, without widgets: the script that finds the file a
// running session writes, the fallbacks when it finds none, what kind of
// page a file makes and how a failure is described.

// The shell script that prints the viewer file of the session `key` under
// the session manager ("tmux", "none", anything else for GNU screen). It
// reads VELMAST_VIEWER from the environment of the session's process and
// falls back to the default file; the output is one absolute path. Every
// value in it is quoted; it runs under any POSIX shell.
QString buildResolveCommand(const QString &key, const QString &sessionManager);

// The session name as tmux (3.3) keeps it for `key`: "." and ":" turned
// into "_", a "\" before every "\" and "$", tabs, line feeds and other
// control characters written as escapes.
QString tmuxStoredSessionName(const QString &key);

// The first agent environment line "VELMAST_VIEWER=value" whose value,
// trimmed, is not empty gives that value.
std::optional<QString> viewerPathFromEnvironment(const std::optional<QString> &envVars);
// The default viewer file in the home-relative form fetchFile expands.
QString defaultViewerPath(const QString &key);
// What the page shows while no path is known yet.
QString unresolvedViewerPath();

enum class ViewerPageKind {
    markdown, // converted, then put into the page template
    document, // a whole HTML document, shown as it is
    fragment, // an HTML fragment, put into the page template
};
ViewerPageKind viewerPageKind(QStringView text, QStringView path);

// The dark page around a fragment.
QString viewerPageTemplate(QStringView content);
// The styles applied over the page's own: a style sheet placed after every
// style of the page.
QString viewerStyleOverrides();

struct ViewerErrorDescription {
    QString title;
    QString message;
};
// Title and message of the failure view for a failure's display text.
ViewerErrorDescription describeViewerError(const QString &errorText);
// The text without a leading "Exception: " or "TimeoutException: ".
QString withoutExceptionPrefix(const QString &errorText);
