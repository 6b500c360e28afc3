#include "core/services/authorized_keys_command.h"

#include "lib/async/errors.h"
#include "lib/files/shell_quoting.h"

#include <QRegularExpression>

bool isPublicKeyLine(QStringView line) {
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9@._+-]+ [A-Za-z0-9+/]+={0,2}\\z"));
    return pattern.match(line).hasMatch();
}

QString authorizedKeysCommand(const QString &line) {
    if (!isPublicKeyLine(line)) {
        throw AppError(QStringLiteral("Not a public key line"));
    }
    const QString quoted = shellQuote(line);
    const QString file = QStringLiteral("~/.ssh/authorized_keys");
    // The appending group runs with the file already open for appending, so
    // a missing file is created before its size is looked at.
    return QStringLiteral("mkdir -p ~/.ssh && chmod 700 ~/.ssh && { grep -qxF -- ") + quoted + QLatin1Char(' ') +
        file + QStringLiteral(" 2>/dev/null || { if [ -s ") + file + QStringLiteral(" ] && [ -n \"$(tail -c 1 -- ") +
        file + QStringLiteral(")\" ]; then printf '\\n'; fi && printf '%s\\n' ") + quoted + QStringLiteral("; } >> ") +
        file + QStringLiteral("; } && chmod 600 ") + file;
}
