#pragma once

#include <QString>
#include <QStringView>

// The shell command that installs one public key in the login user's
// ~/.ssh/authorized_keys: it makes ~/.ssh (mode 700) when missing, adds the
// line unless an equal line is there already, first ending a last line that
// has no line feed, and sets the file's mode to 600. It exits with a status
// other than 0 when any step fails (an authorized_keys that is a directory,
// an unwritable home).

// True for a line of the form "type base64": a key type of letters, digits
// and "@._+-", one blank, and standard Base64 with its padding. Nothing else
// (no comment, no quote, no line feed) is accepted.
bool isPublicKeyLine(QStringView line);

// The command for `line`; AppError "Not a public key line" when
// isPublicKeyLine(line) is false.
QString authorizedKeysCommand(const QString &line);
