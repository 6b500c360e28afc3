/*
 * Turns durations and timestamp differences into short localized texts. Each picks the largest
 * whole unit and hands its count to the AppL10n catalogue. relativeStep is shared by
 * formatRelativeTime and relativeTimeStep, so a step key and its text always agree.
 */
#include "shared/format.h"

#include "l10n/app_localizations.h"

QString formatElapsed(const AppL10n &l10n, std::chrono::microseconds duration) {
    const qint64 us = duration.count();
    // Integer division truncates: 3599 s reads as 59 minutes, and 90 minutes as 1 hour.
    const qint64 hours = us / 3'600'000'000LL;
    if (hours >= 1) {
        return l10n.jobElapsedHours(hours);
    }
    const qint64 minutes = us / 60'000'000LL;
    if (minutes >= 1) {
        return l10n.jobElapsedMinutes(minutes);
    }
    return l10n.jobElapsedSeconds(us / 1'000'000LL);
}

namespace {

enum class RelativeUnit { justNow, minutes, hours, days, months };

struct RelativeStep {
    RelativeUnit unit;
    qint64 count;
};

RelativeStep relativeStep(const Timestamp &time, const Timestamp &now) {
    // Positive for a past time. A future time gives a negative difference: every count truncates
    // toward zero, so it ends as just now.
    const qint64 difference = now.microsecondsSinceEpoch() - time.microsecondsSinceEpoch();
    const qint64 days = difference / 86'400'000'000LL;
    if (days >= 30) {
        // Whole 30-day months: 59 days is 1 month, and 60 days is 2.
        return {RelativeUnit::months, days / 30};
    }
    if (days >= 1) {
        return {RelativeUnit::days, days};
    }
    const qint64 hours = difference / 3'600'000'000LL;
    if (hours >= 1) {
        return {RelativeUnit::hours, hours};
    }
    const qint64 minutes = difference / 60'000'000LL;
    if (minutes < 1) {
        return {RelativeUnit::justNow, 0};
    }
    return {RelativeUnit::minutes, minutes};
}

} // namespace

qint64 relativeTimeStep(const Timestamp &time, const Timestamp &now) {
    const RelativeStep step = relativeStep(time, now);
    // The five units fit below 8, so each unit and count pair gets its own key: 3 hours gives 26
    // and 3 days gives 27.
    return step.count * 8 + static_cast<int>(step.unit);
}

QString formatRelativeTime(const AppL10n &l10n, const Timestamp &time, const Timestamp &now) {
    const RelativeStep step = relativeStep(time, now);
    switch (step.unit) {
    case RelativeUnit::months:
        return l10n.relativeMonthsAgo(step.count);
    case RelativeUnit::days:
        return l10n.relativeDaysAgo(step.count);
    case RelativeUnit::hours:
        return l10n.relativeHoursAgo(step.count);
    case RelativeUnit::minutes:
        return l10n.relativeMinutesAgo(step.count);
    case RelativeUnit::justNow:
        break;
    }
    return l10n.relativeJustNow();
}

QString formatRelativeTime(const AppL10n &l10n, const Timestamp &time) {
    // Reads the clock on every call; a list formatted with this overload can straddle a minute
    // boundary.
    return formatRelativeTime(l10n, time, Timestamp::now());
}

QString statusLabel(const AppL10n &l10n, QStringView status) {
    // An exact, case-sensitive match, so "Running" or "" read as idle.
    if (status == u"running") {
        return l10n.statusRunning();
    }
    if (status == u"error") {
        return l10n.statusError();
    }
    if (status == u"done") {
        return l10n.statusDone();
    }
    return l10n.statusIdle();
}

