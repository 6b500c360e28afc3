/*
 * Turns user text into shell text by single-quote or double-quote escaping. The quoting helpers
 * all build on shellEscape or shellEscapeDoubleQuoted.
 */
#include "lib/files/shell_quoting.h"

QString shellEscape(QStringView value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\'')) {
            // For example it's becomes it'\''s.
            escaped += QLatin1String("'\\''");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString shellQuote(QStringView value) { return QLatin1Char('\'') + shellEscape(value) + QLatin1Char('\''); }

QString shellQuoteReadable(QStringView value) {
    for (const QChar c : value) {
        if (c == u'$' || c == u'`' || c == u'\\' || c == u'"' || c == u'!') {
            return shellQuote(value);
        }
    }
    // A single quote is literal inside double quotes, so a value such as it's stays readable here.
    return QLatin1Char('"') + value.toString() + QLatin1Char('"');
}

QString shellQuotePath(QStringView path) {
    const QString home = QStringLiteral("\"$HOME\"");
    if (path == u"~") {
        return home;
    }
    if (path.startsWith(u"~/")) {
        // mid(1) keeps the slash, so "~/my dir" gives "$HOME"'/my dir'.
        return home + shellQuote(path.mid(1));
    }
    return shellQuote(path);
}

QString shellEscapeDoubleQuoted(QStringView value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
        case '"':
        case '$':
        case '`':
        case '}':
            escaped += QLatin1Char('\\');
            break;
        default:
            break;
        }
        escaped += c;
    }
    return escaped;
}

QString shellEscapeInDefault(QStringView value) {
    QString escaped = shellEscapeDoubleQuoted(value);
    // The replacement runs after escaping, so its own double quotes are left unescaped: a'b gives
    // a"'"b.
    escaped.replace(QLatin1Char('\''), QLatin1String("\"'\""));
    return escaped;
}
