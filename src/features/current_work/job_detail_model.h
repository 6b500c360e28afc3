#pragma once

#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/port_forward.h"
#include "core/services/port_forward_service.h"

#include <QKeyCombination>
#include <QList>
#include <QString>

#include <optional>

// The fixed texts of the job screen.
namespace jobtexts {
inline const QString connecting = QStringLiteral("Connecting…");
inline const QString timedOut = QStringLiteral("Connection timed out. Tap Retry to try again.");
inline const QString failed = QStringLiteral("Connection failed");
inline const QString connectedTo = QStringLiteral("Connected to ");
inline const QString disconnected = jobDisconnectedSummary;
} // namespace jobtexts

// What the job screen's body shows, from its flags in this order.
enum class JobConnectionState { connecting, failed, notConnected, attached };
JobConnectionState jobConnectionState(bool connecting, bool hasError, bool hasStream, bool connected);

// A failure text as it is shown and stored: at most 4,096 characters, the
// cut one ending in "…".
QString failureText(const std::optional<QString> &message);
// The failure as the job's summary, which is one line: the message's lines
// (blank ones left out) joined by "; ", then cut as failureText cuts.
QString failureSummary(const std::optional<QString> &message);
inline constexpr int failureTextLimit = 4096;

// The page title: the agent's name (or `fallback`), then " - " and the
// project's name when the job has one; on one line.
QString jobScreenTitle(const Job &job, const QString &fallback);

// The session manager's command prefix: Ctrl+B for tmux, Ctrl+A otherwise.
QString windowKeyPrefix(const QString &sessionManager);

// The chords the job screen keeps from the terminal: Ctrl+Shift with a
// letter, which a terminal program gets as the plain Ctrl+letter anyway.
// Ctrl+Shift+H goes back (home to the current-work list); Ctrl+Shift+T
// moves the keys from the terminal to the app bar and back. Copy and paste
// (Ctrl+Shift+C and V) stay the terminal's.
enum class JobChord { none, back, toolbar };
JobChord jobChordOf(int key, Qt::KeyboardModifiers modifiers);
// The key combination of a chord (none: an empty one).
QKeyCombination jobChordKeys(JobChord chord);

// The font size after a volume key: one step, kept within 8..32.
double stepFontSize(double size, int step);

// "/viewer/<agent id>", with the project slug as a query parameter when it
// is not empty.
QString viewerLocation(qint64 agentId, const std::optional<QString> &projectSlug);

// The statuses of one session.
QList<ForwardStatus> statusesOfSession(const QList<ForwardStatus> &all, const QString &sessionKey);
// True when any of them is not active (the forwards button warns).
bool forwardsNeedAttention(const QList<ForwardStatus> &sessionStatuses);
// The first status whose forward equals `forward` in all six fields.
std::optional<ForwardStatus> statusOfForward(const QList<ForwardStatus> &statuses, const PortForward &forward);

// Which attempt of a screen may still act: every new run (creation,
// Connect, Reconnect, Retry, Disconnect, a return to the foreground) takes a
// number, and only the newest one is current. Shared so that a run that
// outlives its screen can still tell.
class RunCounter {
public:
    quint64 begin() { return ++_current; }
    bool isCurrent(quint64 run) const { return run == _current; }
    quint64 current() const { return _current; }

private:
    quint64 _current = 0;
};
