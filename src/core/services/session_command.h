#pragma once

#include "core/models/agent.h"

#include <QString>

#include <optional>

// What a job's session is called and what it runs on the host.

// The session name of an agent: its screen name, trimmed, when that is not
// empty; otherwise its trimmed name with every UTF-16 unit other than an
// ASCII letter, a digit, "_" or "-" replaced by "_".
QString sessionBaseName(const Agent &agent);

// The session key: the base name, followed by "-" and the slug (exactly as
// stored) when a non-empty project slug is given. It names the screen or tmux
// session, the default viewer file and the log file.
QString effectiveScreenName(const Agent &agent, const std::optional<QString> &projectSlug = std::nullopt);

// The older screen colour setup: asked for by the agent and only meaningful
// with screen (any session manager other than "tmux" and "none").
bool legacyColorMode(const Agent &agent);

// The first part of the remote command line: search paths, the directory to
// enter (the project directory when it is not blank, else the home
// directory), COLORTERM unless in legacy colour mode, one export per
// non-blank environment line and the start script.
QString buildPreamble(const Agent &agent, const std::optional<QString> &projectDirectory, bool legacyColor);

// The whole remote command line for a job: the preamble, the viewer file
// variable VELMAST_VIEWER (kept when the host already sets it), and the tool
// inside tmux, inside GNU screen or on its own. With screen an existing
// session of the key is re-attached; with tmux an existing session is
// attached, and a new one starts its tool with this command line's exports
// even when the tmux server already runs with another environment.
QString buildSessionCommand(const Agent &agent, const std::optional<QString> &projectDirectory,
                            const std::optional<QString> &projectSlug);

// Provisioning of a project directory on the host. `directory` is the
// trimmed project directory, written as shellQuotePath does: "~" and "~/..."
// are in the home directory, everything else is taken literally. The session
// command line enters the directory the same way.

// Prints "yes" when the directory exists and "no" otherwise.
QString directoryTestCommand(const QString &directory);
// Makes the directory with its parents; error output goes to standard output.
QString directoryCreateCommand(const QString &directory);
// Makes the parent directory and clones the repository into the directory,
// never asking for credentials on a terminal; git's messages go to standard
// output.
QString cloneCommand(const QString &directory, const QString &cloneUrl);
// The directory that a clone into `directory` needs: "." when it holds no "/"
// or only a leading one, otherwise everything before its last "/".
QString cloneParentDirectory(const QString &directory);
