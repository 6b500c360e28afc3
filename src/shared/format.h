#pragma once

#include "core/models/timestamp.h"
#include "lib/terminal/terminal_text.h"

#include <QString>
#include <QStringView>

#include <chrono>

class AppL10n;

// A duration as a short text: whole hours when at least one, else whole
// minutes when at least one, else whole seconds ("1h", "59m", "5s" in
// English). Minutes and seconds beyond the largest unit are dropped.
QString formatElapsed(const AppL10n &l10n, std::chrono::microseconds duration);

// How long ago `time` was at `now`: months of 30 days from 30 days on, days,
// hours, minutes, or "just now" below one minute (also for a time in the
// future). There is no year: a year ago reads as 12 months.
QString formatRelativeTime(const AppL10n &l10n, const Timestamp &time, const Timestamp &now);
// The step formatRelativeTime names `time` by at `now` (its unit and count):
// equal steps read the same, so a list of many times against one `now`
// needs a text per step only.
qint64 relativeTimeStep(const Timestamp &time, const Timestamp &now);
// The same against the local clock.
QString formatRelativeTime(const AppL10n &l10n, const Timestamp &time);

// The catalogue label of a job status: "running", "error" and "done" have
// their own; every other text reads as idle.
QString statusLabel(const AppL10n &l10n, QStringView status);

// stripControlChars (one-line outside text) comes with lib/terminal/terminal_text.h.
