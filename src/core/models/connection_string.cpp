#include "core/models/connection_string.h"

#include "core/models/text_rules.h"

#include <algorithm>

namespace {

bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(QChar c) { return isAsciiDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

// Length of a leading URL scheme with its "://" ("ssh://"), or 0 when there is none.
qsizetype schemeLength(QStringView text) {
    if (text.isEmpty() || !isAsciiLetter(text[0])) {
        return 0;
    }
    qsizetype i = 1;
    while (i < text.size() && (isAsciiLetter(text[i]) || isAsciiDigit(text[i]) || text[i] == u'+' ||
                               text[i] == u'.' || text[i] == u'-')) {
        ++i;
    }
    return text.mid(i).startsWith(u"://") ? i + 3 : 0;
}

// Options of ssh and its relatives that take a value.
bool takesValue(QChar letter) {
    // Letters of options whose value is consumed, so that a value such as the key file in "ssh -i
    // key host" is never taken for the host; an option with any other letter, such as -v, is
    // skipped on its own.
    static const QString letters = QStringLiteral("bcDEeFIiJLlmOoPpQRSWw");
    return letters.contains(letter);
}

// Compared in lower case, so "SSH" and "Sudo" count too.
bool isLauncher(const QString &token) {
    static const QStringList launchers = {
        QStringLiteral("ssh"),  QStringLiteral("ssh.exe"), QStringLiteral("autossh"), QStringLiteral("mosh"),
        QStringLiteral("sftp"), QStringLiteral("scp"),     QStringLiteral("sudo"),
    };
    return launchers.contains(token.toLower());
}

// Only for toString: an absent field is printed as the word null.
QString orNull(const std::optional<QString> &value) { return value ? *value : QStringLiteral("null"); }

} // namespace

// True when no field at all was found; parse gives nothing in that case.
bool ParsedConnection::isEmpty() const { return !host && !port && !username && forwards.isEmpty(); }

// True when there is anything besides the host.
bool ParsedConnection::hasExtras() const { return port || username || !forwards.isEmpty(); }

QString ParsedConnection::toString() const {
    QStringList lines;
    for (const PortForward &forward : forwards) {
        lines.append(forward.format());
    }
    return QStringLiteral("ParsedConnection(host: ") + orNull(host) + QStringLiteral(", port: ") +
           (port ? QString::number(*port) : QStringLiteral("null")) + QStringLiteral(", username: ") +
           orNull(username) + QStringLiteral(", forwards: [") + lines.join(QStringLiteral(", ")) +
           QStringLiteral("])");
}

std::optional<ParsedConnection> ConnectionString::parse(QStringView text) {
    // Text that is empty or holds only whitespace ends here, before tokenizing.
    if (trimText(text).isEmpty()) {
        return std::nullopt;
    }
    const QStringList tokens = _tokenize(text);
    std::optional<QString> host;
    std::optional<int> destinationPort;
    std::optional<QString> destinationUser;
    std::optional<int> optionPort;
    std::optional<QString> optionUser;
    QList<PortForward> forwards;

    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &token = tokens[i];
        // Launcher words are skipped only until a host is found; after that "ssh" is treated like
        // any other token.
        if (!host && isLauncher(token)) {
            continue;
        }
        // A lone "-" is not an option and falls through to destination parsing.
        if (token.size() >= 2 && token.startsWith(u'-')) {
            const QChar letter = token[1];
            if (!takesValue(letter)) {
                continue;
            }
            QString value = token.mid(2);
            // The value is attached ("-p2222") or in the next token ("-p 2222"); an option at the
            // very end with no value is dropped.
            if (value.isEmpty()) {
                if (i + 1 >= tokens.size()) {
                    continue;
                }
                value = tokens[++i];
            }
            if (letter == u'L' || letter == u'R') {
                // PortForward receives text such as "L 8080:localhost:80"; a rule it cannot parse
                // is dropped without an error.
                if (auto forward = PortForward::parse(QString(letter) + u' ' + value)) {
                    forwards.append(std::move(*forward));
                }
            } else if (letter == u'p' || letter == u'P') {
                // The first -p or -P wins, but one whose value does not parse leaves the slot
                // empty, so a later option can still fill it.
                if (!optionPort) {
                    optionPort = _parsePort(value);
                }
            } else if (letter == u'l') {
                // The same first-wins rule for -l, counting only a value made of user-name
                // characters.
                if (!optionUser && _looksLikeUser(value)) {
                    optionUser = value;
                }
            }
            continue;
        }
        // Only the first token that parses as a destination is used; later plain tokens, such as a
        // remote command, are ignored.
        if (!host) {
            if (auto destination = _parseDestination(token)) {
                host = destination->host;
                destinationPort = destination->port;
                destinationUser = destination->user;
            }
        }
    }

    // For "ssh -p 2200 -l bob alice@host:2222" the result is host "host", port 2222 and username
    // "alice".
    ParsedConnection result{
        .host = host,
        .port = destinationPort ? destinationPort : optionPort,
        .username = destinationUser ? destinationUser : optionUser,
        .forwards = forwards,
    };
    // Text such as "ssh -v" leaves every field empty.
    if (result.isEmpty()) {
        return std::nullopt;
    }
    return result;
}

// Splits on whitespace; a quote groups text up to the same quote character and is itself dropped,
// with no escapes. So "'my host'" gives "my host", a"b c"d gives "ab cd", an unclosed quote runs
// to the end, and "" on its own gives no token.
QStringList ConnectionString::_tokenize(QStringView text) {
    QStringList tokens;
    QString current;
    QChar quote;  // null while outside quotes
    for (QChar c : text) {
        if (quote.isNull()) {
            if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (isTrimSpace(c.unicode())) {
                if (!current.isEmpty()) {
                    tokens.append(current);
                    current.clear();
                }
            } else {
                current += c;
            }
        } else if (c == quote) {
            quote = QChar();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) {
        tokens.append(current);
    }
    return tokens;
}

std::optional<ConnectionString::Destination> ConnectionString::_parseDestination(QStringView token) {
    QStringView rest = token;
    if (const qsizetype scheme = schemeLength(rest)) {
        rest = rest.mid(scheme);
        const qsizetype slash = rest.indexOf(u'/');
        if (slash >= 0) {
            rest = rest.left(slash);
        }
    }
    if (rest.isEmpty()) {
        return std::nullopt;
    }

    Destination destination;
    QStringView hostPart = rest;
    // The last @ splits the user off. A user part with other characters is dropped while the host
    // is still parsed, so "bad!user@host" gives host "host" and no user.
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        const QStringView user = rest.left(at);
        if (!user.isEmpty() && _looksLikeUser(user)) {
            destination.user = user.toString();
        }
        hostPart = rest.mid(at + 1);
    }
    if (hostPart.isEmpty()) {
        return std::nullopt;
    }

    // [IPv6] with an optional ":port"; a port that is out of range is dropped,
    // the address is kept.
    if (hostPart.startsWith(u'[')) {
        // For "[::1]:2222" the host is "::1" and the port 2222. The text after the bracket may
        // only be empty or a colon with one to five digits. Otherwise the token falls through to
        // the checks below, where the bracket fails _isHostLike.
        const qsizetype close = hostPart.indexOf(u']');
        if (close > 1) {
            const QStringView address = hostPart.mid(1, close - 1);
            const QStringView after = hostPart.mid(close + 1);
            const bool addressOk = std::all_of(address.begin(), address.end(), [](QChar c) {
                return isHexDigit(c) || c == u':' || c == u'.';
            });
            const bool afterOk =
                after.isEmpty() || (after.size() >= 2 && after.size() <= 6 && after[0] == u':' &&
                                    std::all_of(after.begin() + 1, after.end(), isAsciiDigit));
            if (addressOk && afterOk) {
                destination.host = address.toString();
                if (!after.isEmpty()) {
                    destination.port = _parsePort(after.mid(1));
                }
                return destination;
            }
        }
    }

    // With one colon the part is host:port, and both halves must be valid or the whole token is
    // rejected. With more colons it is taken as a bare IPv6 address without a port, such as
    // "fe80::1".
    const qsizetype colons = hostPart.count(u':');
    if (colons == 0) {
        if (!_isHostLike(hostPart)) {
            return std::nullopt;
        }
        destination.host = hostPart.toString();
    } else if (colons == 1) {
        const qsizetype colon = hostPart.indexOf(u':');
        const QStringView left = hostPart.left(colon);
        const auto port = _parsePort(hostPart.mid(colon + 1));
        if (!port || !_isHostLike(left)) {
            return std::nullopt;
        }
        destination.host = left.toString();
        destination.port = port;
    } else {
        if (!_isHostLike(hostPart, true)) {
            return std::nullopt;
        }
        destination.host = hostPart.toString();
    }
    return destination;
}

bool ConnectionString::_isHostLike(QStringView text, bool allowColons) {
    if (text.isEmpty()) {
        return false;
    }
    bool allDigits = true;
    bool letterOrDigit = false;
    for (QChar c : text) {
        const bool alnum = isAsciiLetter(c) || isAsciiDigit(c);
        if (!alnum && c != u'.' && c != u'_' && c != u'-' && !(allowColons && c == u':')) {
            return false;
        }
        letterOrDigit = letterOrDigit || alnum;
        allDigits = allDigits && isAsciiDigit(c);
    }
    return !allDigits && letterOrDigit;
}

// Only ASCII letters, digits, '.', '_' and '-'; an empty text never counts as a user.
bool ConnectionString::_looksLikeUser(QStringView text) {
    if (text.isEmpty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == u'.' || c == u'_' || c == u'-';
    });
}

// Both the destination's port and the -p value go through the shared parsePort, so they follow the
// same rules.
std::optional<int> ConnectionString::_parsePort(QStringView text) { return parsePort(text); }
