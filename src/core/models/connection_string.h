#pragma once

#include "core/models/port_forward.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// What a pasted destination or ssh command line names.
struct ParsedConnection {
    std::optional<QString> host;  // a name, an IPv4 address or an IPv6 address without brackets
    std::optional<int> port;      // 1 to 65535
    std::optional<QString> username;
    QList<PortForward> forwards;  // the -L and -R forwards in the order found

    // Nothing at all was found.
    bool isEmpty() const;
    // A port, a user name or a forward was found (the host alone is no extra).
    bool hasExtras() const;
    // "ParsedConnection(host: …, port: …, username: …, forwards: [...])", absent values as null.
    QString toString() const;

    friend bool operator==(const ParsedConnection &, const ParsedConnection &) = default;
};

// Reads what a user pastes into the agent editor: a bare destination
// (user@host:2222), a URL-like one (ssh://user@host) or a whole ssh command
// line with options. It never fails: what it does not recognise it skips.
class ConnectionString {
public:
    // The connection found in the text, or absent when the text is blank or
    // nothing was recognised.
    static std::optional<ParsedConnection> parse(QStringView text);

private:
    struct Destination {
        QString host;
        std::optional<int> port;
        std::optional<QString> user;
    };

    static QStringList _tokenize(QStringView text);
    static std::optional<Destination> _parseDestination(QStringView token);
    static bool _isHostLike(QStringView text, bool allowColons = false);
    static bool _looksLikeUser(QStringView text);
    static std::optional<int> _parsePort(QStringView text);
};
