/*
 * Stateless helpers for the job screen, each computing its result from its arguments alone. They
 * turn the connection flags into the body to show, cut failure messages for display and storage,
 * and build the page title and viewer location. They also pick a session manager's key prefix and
 * the next font size, filter port-forward statuses by session or forward, and map a key press to
 * one of the screen's chords. The screen calls them on every render and in its connection runs.
 */
#include "features/current_work/job_detail_model.h"

#include "lib/router/location.h"
#include "shared/format.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

// The checks run in priority order, so a connect in flight hides an earlier error and an error
// hides the idle state; e.g. connecting=false, hasError=true, hasStream=true gives failed even
// though a stream exists.
JobConnectionState jobConnectionState(bool connecting, bool hasError, bool hasStream, bool connected) {
    if (connecting) {
        return JobConnectionState::connecting;
    }
    if (hasError) {
        return JobConnectionState::failed;
    }
    // A screen that still has a stream but is no longer connected (the session closed by itself)
    // counts as attached, so the terminal keeps showing its last screen.
    if (!hasStream && !connected) {
        return JobConnectionState::notConnected;
    }
    return JobConnectionState::attached;
}

QString failureText(const std::optional<QString> &message) {
    if (!message || message->isEmpty()) {
        return jobtexts::failed;
    }
    if (message->size() <= failureTextLimit) {
        return *message;
    }
    // Keeping limit - 1 characters leaves room for the ellipsis, so a 5,000-character message
    // becomes 4,095 characters plus "…", exactly failureTextLimit long; dropping a trailing high
    // surrogate makes it one shorter.
    QString cut = message->left(failureTextLimit - 1);
    // Never leave half of a surrogate pair at the end.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) {
        cut.chop(1);
    }
    return cut + QChar(0x2026);
}

QString failureSummary(const std::optional<QString> &message) {
    if (!message) {
        return failureText(message);
    }
    QStringList lines;
    // Splitting on single CR or LF characters turns "a\r\nb" into "a", "" and "b"; the blank
    // filter drops the empty piece, giving "a; b".
    for (const QString &line : message->split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        if (!line.trimmed().isEmpty()) {
            lines << line;
        }
    }
    // A message made only of blank lines joins to an empty string, which failureText turns into
    // the generic failed text.
    return failureText(lines.join(QStringLiteral("; ")));
}

QString jobScreenTitle(const Job &job, const QString &fallback) {
    QString title = job.agentName ? stripControlChars(*job.agentName) : fallback;
    if (job.projectName) {
        title += QStringLiteral(" - ") + stripControlChars(*job.projectName);
    }
    return title;
}

QString windowKeyPrefix(const QString &sessionManager) {
    return sessionManager == QLatin1String("tmux") ? QStringLiteral("\x02") : QStringLiteral("\x01");
}

// The step is added before clamping, so a size already outside the range is pulled in: 40 with
// step -1 gives 32, and 7.5 with step +1 gives 8.5.
double stepFontSize(double size, int step) { return std::clamp(size + step, 8.0, 32.0); }

QString viewerLocation(qint64 agentId, const std::optional<QString> &projectSlug) {
    const QString path = QStringLiteral("/viewer/") + QString::number(agentId);
    if (!projectSlug || projectSlug->isEmpty()) {
        return path;
    }
    return buildLocation(path, {{QStringLiteral("projectSlug"), *projectSlug}});
}

QList<ForwardStatus> statusesOfSession(const QList<ForwardStatus> &all, const QString &sessionKey) {
    QList<ForwardStatus> out;
    for (const ForwardStatus &status : all) {
        if (status.sessionKey == sessionKey) {
            out.append(status);
        }
    }
    return out;
}

bool forwardsNeedAttention(const QList<ForwardStatus> &sessionStatuses) {
    return std::any_of(sessionStatuses.begin(), sessionStatuses.end(),
                       [](const ForwardStatus &s) { return s.state != ForwardState::active; });
}

std::optional<ForwardStatus> statusOfForward(const QList<ForwardStatus> &statuses, const PortForward &forward) {
    for (const ForwardStatus &status : statuses) {
        if (status.forward == forward) {
            return status;
        }
    }
    return std::nullopt;
}

JobChord jobChordOf(int key, Qt::KeyboardModifiers modifiers) {
    // Only the four main modifiers are compared, so keypad or group-switch flags on the event do
    // not stop a chord from matching.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Exactly Ctrl+Shift is required: Ctrl+Shift+Alt+H and plain Ctrl+H both give none.
    if (held != (Qt::ControlModifier | Qt::ShiftModifier)) {
        return JobChord::none;
    }
    // The letters are looked up through jobChordKeys, so the two functions cannot disagree on
    // which key belongs to which chord.
    for (JobChord chord : {JobChord::back, JobChord::toolbar}) {
        if (jobChordKeys(chord).key() == key) {
            return chord;
        }
    }
    return JobChord::none;
}

QKeyCombination jobChordKeys(JobChord chord) {
    switch (chord) {
    case JobChord::back:
        return QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_H);
    case JobChord::toolbar:
        return QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_T);
    case JobChord::none:
        break;
    }
    return QKeyCombination();
}
