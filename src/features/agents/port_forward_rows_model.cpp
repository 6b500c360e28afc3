/*
 * Holds the widget-free decisions behind a forward row. It supplies the rule a new row starts
 * with, the texts a rule is shown with, the rule built from edited texts, save-time field errors,
 * each row's conflicts and the note for one conflict. A card calls RowTexts::of once when built,
 * emitted on each text edit and validate on save. The editor calls conflictsByRow on refresh, and
 * conflictText turns each conflict into a card note.
 */
#include "features/agents/port_forward_rows_model.h"

#include "core/models/text_rules.h"
#include "features/agents/agent_form_model.h"
#include "shared/l10n_scope.h"

namespace forward_rows {

PortForward defaultForward() {
    // The empty QString is the bind address, so a new rule has none and its bind field starts
    // hidden.
    return PortForward(PortForwardDirection::local, QString(), 8080, QStringLiteral("localhost"), 8080, true);
}

RowTexts RowTexts::of(const PortForward &forward) {
    // The last value is bindShown, which is true only when the rule has a bind address.
    return {QString::number(forward.bindPort()), forward.targetHost(), QString::number(forward.targetPort()),
            forward.bindAddress(), !forward.bindAddress().isEmpty()};
}

// A port text that readWholeNumber does not accept keeps the rule's current port, and a blank host
// keeps the current host. The bind address has no fallback, so clearing it removes it from the
// rule.
PortForward emitted(const PortForward &current, const RowTexts &texts) {
    const QString host = trimText(texts.targetHost);
    return current.copyWith({
        .bindAddress = trimText(texts.bindAddress),
        .bindPort = agent_form::readWholeNumber(texts.listenPort).value_or(current.bindPort()),
        .targetHost = host.isEmpty() ? current.targetHost() : host,
        .targetPort = agent_form::readWholeNumber(texts.targetPort).value_or(current.targetPort()),
    });
}

RowErrors validate(const RowTexts &texts, PortForwardDirection direction, bool enabled) {
    RowErrors errors;
    const auto listen = parsePort(texts.listenPort);
    const auto target = parsePort(texts.targetPort);
    const QString host = trimText(texts.targetHost);
    if (!listen) {
        errors.listenPort = l10n().validatorInvalid();
    }
    if (!target) {
        errors.targetPort = l10n().validatorInvalid();
    }
    if (host.isEmpty()) {
        errors.targetHost = l10n().validatorRequired();
    }
    // This returns early so that the read-back check below runs only with two ports and a host.
    if (!errors.ok()) {
        return errors;
    }
    const QString bind = trimText(texts.bindAddress);
    const PortForward rule(direction, bind, *listen, host, *target, enabled);
    if (rule.roundTrips()) {
        return errors;
    }
    // Which of the two texts keeps the line from reading back.
    const PortForward bindOnly(direction, bind, *listen, QStringLiteral("localhost"), *target, enabled);
    if (!bindOnly.roundTrips()) {
        errors.bindAddress = l10n().validatorInvalid();
    } else {
        errors.targetHost = l10n().validatorInvalid();
    }
    return errors;
}

QList<QList<ForwardConflict>> conflictsByRow(std::optional<qint64> agentId, const Agent &draft,
                                             const QList<PortForward> &forwards, const QList<Agent> &allAgents) {
    // There is one list per forward, by position. A conflict whose index is out of range is
    // dropped; with three forwards, index 5 or -1 lands nowhere.
    QList<QList<ForwardConflict>> rows(forwards.size());
    for (const ForwardConflict &conflict : findForwardConflicts(agentId, draft, forwards, allAgents)) {
        if (conflict.index >= 0 && conflict.index < rows.size()) {
            rows[conflict.index].append(conflict);
        }
    }
    return rows;
}

QString conflictText(const ForwardConflict &conflict) {
    switch (conflict.kind) {
    case ForwardConflictKind::duplicateWithinAgent:
        return l10n().forwardConflictSameAgent();
    case ForwardConflictKind::duplicateAcrossAgents:
        // A missing agent name is passed on as an empty string.
        return l10n().forwardConflictOtherAgent(conflict.otherAgentName.value_or(QString()));
    case ForwardConflictKind::privilegedPort:
        return l10n().forwardPrivilegedPort();
    }
    // This is reached only for a kind the switch does not list, and it gives no note.
    return QString();
}

} // namespace forward_rows
