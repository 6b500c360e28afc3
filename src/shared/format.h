#pragma once

#include "core/models/timestamp.h"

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
// The same against the local clock.
QString formatRelativeTime(const AppL10n &l10n, const Timestamp &time);

// The catalogue label of a job status: "running", "error" and "done" have
// their own; every other text reads as idle.
QString statusLabel(const AppL10n &l10n, QStringView status);

// Outside text (a name, a summary, an error) made fit for one line of a
// label: tab, line feed, vertical tab, form feed, carriage return and the
// Unicode line and paragraph separators (U+2028, U+2029) become blanks;
// every other control character (C0, DEL and C1) is removed. Nothing else
// changes: markup stays literal text.
QString stripControlChars(const QString &text);
