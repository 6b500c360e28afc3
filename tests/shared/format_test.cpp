/*
 * Checks the English output of the shared formatting helpers: elapsed and relative times at each
 * unit boundary, status and sort labels, agent icons and colours, and the flattening of text onto
 * one line. Most expected values come from the same localization call that the helper should pick.
 * A failure therefore shows a wrong choice of message or number, not a wording change. The one
 * literal string pins the English minute form. Each test looks up its own localization, and the
 * caller owns it.
 */
#include "shared/agent_visuals.h"
#include "shared/format.h"
#include "shared/sort_labels.h"

#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono;

namespace {
// Looks up the localization for the "en" tag, returned as a unique_ptr that the test owns.
std::unique_ptr<AppL10n> english() { return lookupAppL10n(LocaleTag(u"en")); }
}

TEST(Format, ElapsedAtItsBoundaries) {
    const auto en = english();
    // Each unit truncates rather than rounds: 999 ms reads 0 seconds, 59 min 59 s reads 59
    // minutes, and 1 h 59 min reads 1 hour. Hours keep counting past a day, so 50 hours reads 50
    // hours.
    const struct {
        microseconds duration;
        QString text;
    } cases[] = {
        {0s, en->jobElapsedSeconds(0)},
        {999ms, en->jobElapsedSeconds(0)},
        {59s, en->jobElapsedSeconds(59)},
        {60s, en->jobElapsedMinutes(1)},
        {59min + 59s, en->jobElapsedMinutes(59)},
        {60min, en->jobElapsedHours(1)},
        {1h + 59min, en->jobElapsedHours(1)},
        {3h + 59min, en->jobElapsedHours(3)},
        {hours(50), en->jobElapsedHours(50)},
    };
    for (const auto &c : cases) {
        // The count in microseconds is streamed so a failure names its case.
        EXPECT_EQ(formatElapsed(*en, c.duration), c.text) << c.duration.count();
    }
    EXPECT_EQ(formatElapsed(*en, 90s), QStringLiteral("1m"));
}

TEST(Format, RelativeTimeAtItsBoundaries) {
    const auto en = english();
    // A fixed "now" keeps every case independent of the wall clock.
    const Timestamp now = Timestamp::fromParts(2025, 3, 7, 12, 0, 0);
    // Builds the timestamp that lies d before now, working in microseconds since the epoch.
    auto ago = [&](microseconds d) {
        return Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() - d.count());
    };
    // Under 60 s reads "just now", and under 24 h reads in hours. From 30 days on the text counts
    // months in whole 30-day spans: 59 days gives 1, 60 gives 2, and 365 gives 12 (365 / 30 =
    // 12.2). A time 5 hours in the future also reads "just now".
    const struct {
        microseconds ago;
        QString text;
    } cases[] = {
        {0s, en->relativeJustNow()},
        {59s, en->relativeJustNow()},
        {60s, en->relativeMinutesAgo(1)},
        {59min + 59s, en->relativeMinutesAgo(59)},
        {60min, en->relativeHoursAgo(1)},
        {23h + 59min, en->relativeHoursAgo(23)},
        {24h, en->relativeDaysAgo(1)},
        {hours(29 * 24 + 23), en->relativeDaysAgo(29)},
        {hours(30 * 24), en->relativeMonthsAgo(1)},
        {hours(59 * 24), en->relativeMonthsAgo(1)},
        {hours(60 * 24), en->relativeMonthsAgo(2)},
        {hours(365 * 24), en->relativeMonthsAgo(12)},
        {-hours(5), en->relativeJustNow()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatRelativeTime(*en, ago(c.ago), now), c.text) << c.ago.count();
    }
    // Two times are a step apart exactly when they read differently.
    for (const auto &a : cases) {
        for (const auto &b : cases) {
            EXPECT_EQ(relativeTimeStep(ago(a.ago), now) == relativeTimeStep(ago(b.ago), now), a.text == b.text)
                << a.ago.count() << " " << b.ago.count();
        }
    }
    // The local reading of a UTC time counts by its instant.
    EXPECT_EQ(formatRelativeTime(*en, ago(2h).toUtc(), now), en->relativeHoursAgo(2));
}

// Only the exact lowercase names match. "Running" with a capital and the empty string both fall
// back to idle.
TEST(Format, StatusLabelsTreatUnknownStatusesAsIdle) {
    const auto en = english();
    EXPECT_EQ(statusLabel(*en, u"running"), en->statusRunning());
    EXPECT_EQ(statusLabel(*en, u"error"), en->statusError());
    EXPECT_EQ(statusLabel(*en, u"done"), en->statusDone());
    EXPECT_EQ(statusLabel(*en, u"idle"), en->statusIdle());
    EXPECT_EQ(statusLabel(*en, u"Running"), en->statusIdle());
    EXPECT_EQ(statusLabel(*en, u""), en->statusIdle());
}

// sortLabel is overloaded for AgentSort and ProjectSort. The custom order reads the same under
// both.
TEST(Format, SortLabels) {
    const auto en = english();
    EXPECT_EQ(sortLabel(AgentSort::custom, *en), en->sortCustomOrder());
    EXPECT_EQ(sortLabel(AgentSort::typeAsc, *en), en->sortByType());
    EXPECT_EQ(sortLabel(ProjectSort::connectedDesc, *en), en->sortRecentlyConnected());
    EXPECT_EQ(sortLabel(ProjectSort::createdDesc, *en), en->sortNewestFirst());
    EXPECT_EQ(sortLabel(ProjectSort::createdAsc, *en), en->sortOldestFirst());
    EXPECT_EQ(sortLabel(ProjectSort::nameDesc, *en), en->sortNameDesc());
    EXPECT_EQ(sortLabel(ProjectSort::custom, *en), sortLabel(AgentSort::custom, *en));
}

// Type matching is case-sensitive, so "Aider" falls back. Unknown types and the empty type all get
// the smart_toy icon and the fallback colour.
TEST(AgentVisualsTest, KnownTypesAndTheFallback) {
    EXPECT_EQ(AgentVisuals::of(u"claude-code").icon, MaterialIcon::auto_awesome);
    EXPECT_EQ(AgentVisuals::of(u"claude-code").color, QColor::fromRgba(0xFFD97757));
    EXPECT_EQ(AgentVisuals::of(u"aider").icon, MaterialIcon::terminal);
    EXPECT_EQ(AgentVisuals::of(u"openai-codex").color, QColor::fromRgba(0xFF10A37F));
    EXPECT_EQ(AgentVisuals::of(u"opencode").icon, MaterialIcon::data_object);
    EXPECT_EQ(AgentVisuals::of(u"pi").icon, MaterialIcon::functions);
    EXPECT_EQ(AgentVisuals::of(u"cline").color, QColor::fromRgba(0xFF00B0B9));
    for (QStringView type : {u"custom", u"", u"future-tool", u"Aider"}) {
        EXPECT_EQ(AgentVisuals::of(type).icon, MaterialIcon::smart_toy) << type.toString().toStdString();
        EXPECT_EQ(AgentVisuals::of(type).color, QColor::fromRgba(0xFF9DB4C9));
    }
}

// Markup is kept. Tab, LF, VT, FF, CR and U+2028/U+2029 each become one space. BEL, ESC, DEL and
// the C1 characters 0x9b and 0x85 are removed without a space, so the rest of an escape sequence,
// such as "[31m", stays as text. Non-ASCII text passes through unchanged, and a null string stays
// null. The literal is split after \x0b and \x0c so that the next letter is not read as another
// hex digit.
TEST(Format, OneLineTextKeepsMarkupAndTurnsBreaksIntoBlanks) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("<b>x</b>"), QStringLiteral("<b>x</b>")},
        {QStringLiteral("a\tb\nc\x0b" "d\x0c" "e\rf"), QStringLiteral("a b c d e f")},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b") + QChar(0x2029) + QStringLiteral("c"),
         QStringLiteral("a b c")},
        {QStringLiteral("bell\x07 esc\x1b[31m del\x7f"), QStringLiteral("bell esc[31m del")},
        {QStringLiteral("c1") + QChar(0x9b) + QStringLiteral("2J") + QChar(0x85), QStringLiteral("c12J")},
        {QStringLiteral("Grüße · 日本 😀"), QStringLiteral("Grüße · 日本 😀")},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stripControlChars(c.in), c.out) << c.in.toStdString();
    }
}
