#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <optional>

// Who listens: the device (local) or the host (remote).
enum class PortForwardDirection { local, remote };

class PortForward;

// The fields a copyWith replaces; a field left unset keeps its old value.
// Use with designated initialisers: rule.copyWith({.bindPort = 9000}).
struct PortForwardChanges {
    std::optional<PortForwardDirection> direction = {};
    std::optional<QString> bindAddress = {};
    std::optional<int> bindPort = {};
    std::optional<QString> targetHost = {};
    std::optional<int> targetPort = {};
    std::optional<bool> enabled = {};
};

// One port forward rule of an agent, with its one-line text form
// ("#" when disabled, "L" or "R", a blank, [bind address ":"] bind port ":"
// target host ":" target port). An agent keeps its rules as lines of that form.
class PortForward {
public:
    PortForward(PortForwardDirection direction, QString bindAddress, int bindPort, QString targetHost,
                int targetPort, bool enabled = true);

    PortForwardDirection direction() const { return _direction; }
    // The address to listen on; the empty text means none was given.
    const QString &bindAddress() const { return _bindAddress; }
    int bindPort() const { return _bindPort; }
    const QString &targetHost() const { return _targetHost; }
    int targetPort() const { return _targetPort; }
    // A disabled rule stays in the agent's list but does not run.
    bool enabled() const { return _enabled; }

    // The text line of the rule.
    QString format() const;
    // A short display text: "[bind address:]bind port → target host:target port".
    QString describe() const;
    PortForward copyWith(const PortForwardChanges &changes) const;

    // True when the rule reads back equal from its text line, also inside a
    // list: ports from 1 to 65535, a non-empty target host, and a bind address
    // and target host without ":" or line feeds and without leading or
    // trailing blanks. Editors refuse a rule for which this is false, since
    // its stored line could not be read again.
    bool roundTrips() const;

    // The rule of one text line, or absent when the line is not a valid rule.
    static std::optional<PortForward> parse(QStringView line);
    // The rules of a text of several lines, in order; invalid lines are dropped.
    static QList<PortForward> parseList(const std::optional<QString> &text);
    // The lines of the rules joined by "\n", or absent for an empty list.
    static std::optional<QString> formatList(const QList<PortForward> &forwards);

    friend bool operator==(const PortForward &, const PortForward &) = default;

private:
    PortForwardDirection _direction;
    QString _bindAddress;
    int _bindPort;
    QString _targetHost;
    int _targetPort;
    bool _enabled;
};

size_t qHash(const PortForward &forward, size_t seed = 0) noexcept;

template <>
struct std::hash<PortForward> {
    size_t operator()(const PortForward &forward) const noexcept { return qHash(forward); }
};
