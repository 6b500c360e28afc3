/*
 * Turns port forward rules into their one-line text form and back. parse takes an optional "#" for
 * disabled, a direction letter in either case, then three or four ":"-separated fields, and format
 * writes the same fields back. roundTrips relies on this pairing, and the list functions apply it
 * line by line.
 */
#include "core/models/port_forward.h"

#include "core/models/text_rules.h"

#include <utility>

PortForward::PortForward(PortForwardDirection direction, QString bindAddress, int bindPort, QString targetHost,
                         int targetPort, bool enabled)
    : _direction(direction), _bindAddress(std::move(bindAddress)), _bindPort(bindPort),
      _targetHost(std::move(targetHost)), _targetPort(targetPort), _enabled(enabled) {}

QString PortForward::format() const {
    QString line;
    if (!_enabled) {
        line += u'#';
    }
    line += _direction == PortForwardDirection::local ? u'L' : u'R';
    line += u' ';
    // An empty bind address is left out, giving three fields; parse reads three fields as no bind
    // address, so the empty text reads back equal.
    if (!_bindAddress.isEmpty()) {
        line += _bindAddress + u':';
    }
    line += QString::number(_bindPort) + u':' + _targetHost + u':' + QString::number(_targetPort);
    return line;
}

QString PortForward::describe() const {
    QString text;
    if (!_bindAddress.isEmpty()) {
        text += _bindAddress + u':';
    }
    text += QString::number(_bindPort) + QStringLiteral(" \u2192 ") + _targetHost + u':' +
            QString::number(_targetPort);
    return text;
}

PortForward PortForward::copyWith(const PortForwardChanges &changes) const {
    return PortForward(changes.direction.value_or(_direction), changes.bindAddress.value_or(_bindAddress),
                       changes.bindPort.value_or(_bindPort), changes.targetHost.value_or(_targetHost),
                       changes.targetPort.value_or(_targetPort), changes.enabled.value_or(_enabled));
}

bool PortForward::roundTrips() const {
    // Example: a target host "a:b" formats as "L 80:a:b:90". That splits into four fields and
    // makes "a" the bind port, so parse fails and this is false.
    const auto again = parse(format());
    return again && *again == *this;
}

std::optional<PortForward> PortForward::parse(QStringView line) {
    QString rest = trimText(line);
    if (rest.isEmpty()) {
        return std::nullopt;
    }
    bool enabled = true;
    if (rest.startsWith(u'#')) {
        enabled = false;
        // Blanks may follow the "#" before the letter; a line of only "#" is not a rule.
        rest = trimText(QStringView(rest).mid(1));
        if (rest.isEmpty()) {
            return std::nullopt;
        }
    }
    PortForwardDirection direction;
    const QChar letter = rest.front();
    if (letter == u'L' || letter == u'l') {
        direction = PortForwardDirection::local;
    } else if (letter == u'R' || letter == u'r') {
        direction = PortForwardDirection::remote;
    } else {
        return std::nullopt;
    }
    // The text after the letter is trimmed, so "L8080:db:5432" without a blank also parses,
    // although format always writes one.
    const QString body = trimText(QStringView(rest).mid(1));
    const QList<QStringView> parts = QStringView(body).split(u':');
    QString bindAddress;
    qsizetype next = 0;
    if (parts.size() == 4) {
        bindAddress = trimText(parts[0]);
        next = 1;
    } else if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto bindPort = parsePort(parts[next]);
    const QString targetHost = trimText(parts[next + 1]);
    const auto targetPort = parsePort(parts[next + 2]);
    if (!bindPort || !targetPort || targetHost.isEmpty()) {
        return std::nullopt;
    }
    // A line feed inside a field (a quoted paste can carry one) would split
    // the stored line in two, and the rule would be lost on the next read.
    if (bindAddress.contains(u'\n') || targetHost.contains(u'\n')) {
        return std::nullopt;
    }
    return PortForward(direction, bindAddress, *bindPort, targetHost, *targetPort, enabled);
}

QList<PortForward> PortForward::parseList(const std::optional<QString> &text) {
    QList<PortForward> forwards;
    // A null or blank text gives an empty list instead of trying to parse one empty line.
    if (!text || trimText(*text).isEmpty()) {
        return forwards;
    }
    for (QStringView piece : QStringView(*text).split(u'\n')) {
        if (auto forward = parse(piece)) {
            forwards.append(std::move(*forward));
        }
    }
    return forwards;
}

std::optional<QString> PortForward::formatList(const QList<PortForward> &forwards) {
    // An empty list gives absent instead of an empty text; parseList reads both back as an empty
    // list.
    if (forwards.isEmpty()) {
        return std::nullopt;
    }
    QStringList lines;
    lines.reserve(forwards.size());
    for (const PortForward &forward : forwards) {
        lines.append(forward.format());
    }
    return lines.join(u'\n');
}

size_t qHash(const PortForward &forward, size_t seed) noexcept {
    return qHashMulti(seed, static_cast<int>(forward.direction()), forward.bindAddress(), forward.bindPort(),
                      forward.targetHost(), forward.targetPort(), forward.enabled());
}
