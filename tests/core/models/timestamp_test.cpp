/*
 * Tests Timestamp, a microsecond-precision time that is either a local reading or UTC. toString
 * writes ISO-8601 with milliseconds always, microseconds when the sub-millisecond part is nonzero,
 * a Z for UTC and a signed six-digit year outside 0 to 9999. parse and tryParse read the extended
 * and basic forms, a zone turns the result into UTC, and on bad input parse throws AppError where
 * tryParse returns nothing. A local reading keeps its wall-clock fields and is turned into an
 * instant on each call, under whatever zone is in force then. Ordering compares instants, while
 * equality also needs the same zone kind.
 */
#include "core/models/timestamp.h"
#include "lib/async/errors.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Local times in these tests are read on a clock with daylight-saving changes
// (CET/CEST), whatever the machine's own zone is.
class TimestampTest : public ::testing::Test {
protected:
    // Runs once before the suite, so every local reading below is interpreted under CET/CEST.
    static void SetUpTestSuite() {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
};

QString text(const Timestamp &t) { return t.toString(); }

} // namespace

TEST_F(TimestampTest, FormatsMillisecondsAlwaysAndMicrosecondsOnlyWhenSet) {
    using Z = Timestamp::Zone;
    // Year -1 and year 12345 take the signed six-digit form. A default Timestamp is the local
    // reading of the epoch, so it has no Z. 1741334645120347 µs is 08:04:05.120347 UTC, which
    // reads as 09:04:05.120347 under CET's winter offset of one hour.
    struct Case {
        Timestamp value;
        const char *expected;
    } cases[] = {
        {Timestamp::fromParts(2025, 3, 7, 9, 4, 5, 120000), "2025-03-07T09:04:05.120"},
        {Timestamp::fromParts(2025, 3, 7, 9, 4, 5, 120347), "2025-03-07T09:04:05.120347"},
        {Timestamp::fromParts(2025, 3, 7, 9, 4, 5, 1), "2025-03-07T09:04:05.000001"},
        {Timestamp::fromParts(2025, 12, 31), "2025-12-31T00:00:00.000"},
        {Timestamp::fromParts(5, 1, 2, 3, 4, 5), "0005-01-02T03:04:05.000"},
        {Timestamp::fromParts(0, 1, 1), "0000-01-01T00:00:00.000"},
        {Timestamp::fromParts(-1, 12, 31), "-000001-12-31T00:00:00.000"},
        {Timestamp::fromParts(12345, 6, 1), "+012345-06-01T00:00:00.000"},
        {Timestamp::fromParts(2025, 3, 7, 9, 4, 5, 120000, Z::Utc), "2025-03-07T09:04:05.120Z"},
        {Timestamp(), "1970-01-01T00:00:00.000"},
        {Timestamp::fromMicrosecondsSinceEpoch(-1, Z::Utc), "1969-12-31T23:59:59.999999Z"},
        {Timestamp::fromMicrosecondsSinceEpoch(1'741'334'645'120'347, Z::Local), "2025-03-07T09:04:05.120347"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text(c.value), QString::fromUtf8(c.expected));
        // What is written reads back as the same value.
        EXPECT_EQ(Timestamp::parse(c.value.toString()), c.value) << c.expected;
    }
}

TEST_F(TimestampTest, ReadsExtendedAndBasicFormsWithOptionalParts) {
    // The cases accept the basic form, a blank or a lowercase t as separator, an hour alone and a
    // comma as decimal mark. Digits beyond six are cut, not rounded (1234567 becomes 123456), and
    // 24:00 rolls to the next midnight. -0530 adds 5:30 (09:04 becomes 14:34 UTC), and +02:00 at
    // 00:30 moves back to the previous day.
    struct Case {
        const char *input;
        const char *expected; // toString of the parsed value
    } cases[] = {
        {"2025-03-07T09:04:05.120", "2025-03-07T09:04:05.120"},
        {"2025-03-07T09:04:05.120347", "2025-03-07T09:04:05.120347"},
        {"2025-03-07", "2025-03-07T00:00:00.000"},
        {"20250307", "2025-03-07T00:00:00.000"},
        {"20250307T090405", "2025-03-07T09:04:05.000"},
        {"2025-03-07 09:04", "2025-03-07T09:04:00.000"},
        {"2025-03-07t0904", "2025-03-07T09:04:00.000"},
        {"2025-03-07T09", "2025-03-07T09:00:00.000"},
        {"2025-03-07T09:04:05,5", "2025-03-07T09:04:05.500"},
        {"2025-03-07T09:04:05.1234567", "2025-03-07T09:04:05.123456"},
        {"2025-03-07T24:00", "2025-03-08T00:00:00.000"},
        {"2024-02-29T23:59:59.999999", "2024-02-29T23:59:59.999999"},
        {"+012345-06-01", "+012345-06-01T00:00:00.000"},
        {"-0001-12-31", "-000001-12-31T00:00:00.000"},
        // A zone gives the UTC value of that instant.
        {"2025-03-07T09:04:05.120Z", "2025-03-07T09:04:05.120Z"},
        {"2025-03-07T09:04:05z", "2025-03-07T09:04:05.000Z"},
        {"2025-03-07T09:04:05+01:00", "2025-03-07T08:04:05.000Z"},
        {"2025-03-07T09:04:05-0530", "2025-03-07T14:34:05.000Z"},
        {"2025-03-07T09:04:05 +01", "2025-03-07T08:04:05.000Z"},
        {"2025-03-07T00:30+02:00", "2025-03-06T22:30:00.000Z"},
        {"20250307T0904Z", "2025-03-07T09:04:00.000Z"},
    };
    for (const auto &c : cases) {
        const auto parsed = Timestamp::tryParse(QString::fromUtf8(c.input));
        ASSERT_TRUE(parsed.has_value()) << c.input;
        EXPECT_EQ(parsed->toString(), QString::fromUtf8(c.expected)) << c.input;
    }
}

TEST_F(TimestampTest, RejectsWhatIsNoDate) {
    // These are rejected: single-digit fields, mixed basic and extended parts, an invalid day,
    // minute or second 60, 24:00 with seconds, a trailing dot, offsets of 24 hours or with 60
    // minutes, text after Z, a zone on a date without a time, blanks on either side and full-width
    // digits.
    const char *inputs[] = {
        "", "2025", "2025-03", "2025-3-7", "2025-0307", "2025-02-29", "2025-13-01", "2025-03-00",
        "2025-03-07T", "2025-03-07X09:04", "2025-03-07T9:04", "2025-03-07T25:00", "2025-03-07T09:60",
        "2025-03-07T09:04:60", "2025-03-07T24:00:01", "2025-03-07T09:04:05.", "2025-03-07T09:04:05+24:00",
        "2025-03-07T09:04:05+01:60", "2025-03-07T09:04:05Zjunk", "2025-03-07Z", " 2025-03-07",
        "2025-03-07T09:04:05 ", "yesterday", "１２３４-03-07",
    };
    for (const char *input : inputs) {
        EXPECT_FALSE(Timestamp::tryParse(QString::fromUtf8(input)).has_value()) << input;
    }
    try {
        Timestamp::parse(u"2025-02-30");
        FAIL() << "expected an error";
    } catch (const AppError &e) {
        // The message quotes the input as it was given.
        EXPECT_EQ(e.displayText(), QStringLiteral("Exception: Invalid date format: \"2025-02-30\""));
    }
    EXPECT_THROW(Timestamp::fromParts(2025, 2, 29), AppError);
    // fromParts validates too; hour 24 fails here, although parse accepts it as 24:00.
    EXPECT_THROW(Timestamp::fromParts(2025, 1, 1, 24), AppError);
}

TEST_F(TimestampTest, LocalAndUtcMeetAtTheSameInstant) {
    const Timestamp summerUtc = Timestamp::parse(u"2025-07-01T12:00:00Z");
    const Timestamp winterUtc = Timestamp::parse(u"2025-01-15T12:00:00.000001Z");
    EXPECT_TRUE(summerUtc.isUtc());
    // Summer adds two hours and winter one, and microseconds are kept in both.
    EXPECT_EQ(summerUtc.toLocal().toString(), QStringLiteral("2025-07-01T14:00:00.000"));
    EXPECT_EQ(winterUtc.toLocal().toString(), QStringLiteral("2025-01-15T13:00:00.000001"));
    EXPECT_EQ(summerUtc.toLocal().toUtc(), summerUtc);
    EXPECT_EQ(summerUtc.toLocal().microsecondsSinceEpoch(), summerUtc.microsecondsSinceEpoch());

    // Same instant: equivalent in order, but not the same value.
    const Timestamp local = Timestamp::parse(u"2025-07-01T14:00:00");
    // The spaceship operator compares instants, so a local and a UTC reading of the same moment
    // are equivalent in order, while == also compares the zone kind.
    EXPECT_TRUE((local <=> summerUtc) == 0);
    EXPECT_NE(local, summerUtc);
    EXPECT_LT(Timestamp::parse(u"2025-07-01T13:59:59.999999"), summerUtc);
    EXPECT_GT(Timestamp::parse(u"2025-07-01T12:00:00.000001Z"), local);

    EXPECT_EQ(Timestamp::fromMicrosecondsSinceEpoch(0, Timestamp::Zone::Utc).microsecondsSinceEpoch(), 0);
    // In winter CET is one hour ahead, so local 01:00:00.000001 is 1 µs after the epoch.
    EXPECT_EQ(Timestamp::parse(u"1970-01-01T01:00:00.000001").microsecondsSinceEpoch(), 1);
}

TEST_F(TimestampTest, LocalReadingsAroundDaylightSavingChangesKeepTheirText) {
    // 02:30 does not exist on the spring day and exists twice on the autumn day.
    for (const auto *input : {u"2025-03-30T02:30:00.000", u"2025-10-26T02:30:00.000"}) {
        const Timestamp t = Timestamp::parse(input);
        EXPECT_EQ(t.toString(), QString::fromUtf16(input));
    }
    // Across the spring change one real hour passes between 01:30 and 03:30.
    EXPECT_EQ(Timestamp::parse(u"2025-03-30T03:30").microsecondsSinceEpoch() -
                  Timestamp::parse(u"2025-03-30T01:30").microsecondsSinceEpoch(),
              qint64(3600) * 1'000'000);
}

TEST_F(TimestampTest, NowIsTheLocalClockToTheMicrosecond) {
    // Milliseconds are floored before scaling, and after adds one millisecond to cover the
    // sub-millisecond part of now.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
    const Timestamp now = Timestamp::now();
    const qint64 after = (QDateTime::currentMSecsSinceEpoch() + 1) * 1000;
    EXPECT_FALSE(now.isUtc());
    EXPECT_GE(now.microsecondsSinceEpoch(), before);
    EXPECT_LE(now.microsecondsSinceEpoch(), after);
    EXPECT_EQ(Timestamp::parse(now.toString()), now);
    EXPECT_EQ(now.toDateTime().timeSpec(), Qt::LocalTime);
    // QDateTime holds milliseconds, so the instant is truncated by integer division.
    EXPECT_EQ(now.toDateTime().toMSecsSinceEpoch(), now.microsecondsSinceEpoch() / 1000);
    // The first 23 characters run through the milliseconds, all a QDateTime can carry back.
    EXPECT_EQ(Timestamp::fromDateTime(now.toDateTime()).toString().left(23), now.toString().left(23));
}

// Local readings converted again and again (lists sorted by time) give the
// instant of the zone in force, also after the zone changed.
TEST_F(TimestampTest, ALocalReadingFollowsAChangeOfTheZone) {
    const Timestamp noon = Timestamp::parse(u"2025-07-01T12:00");
    const qint64 summer = noon.microsecondsSinceEpoch();
    // Local noon in summer is 10:00 UTC.
    EXPECT_EQ(summer, Timestamp::parse(u"2025-07-01T10:00Z").microsecondsSinceEpoch());
    EXPECT_EQ(noon.microsecondsSinceEpoch(), summer);

    // The fixture set TZ, so getenv returns text here.
    const std::string before = std::getenv("TZ");
    setenv("TZ", "UTC0", 1);
    tzset();
    // Under UTC0 the same wall-clock reading is 12:00 UTC, two hours later.
    const qint64 utc = noon.microsecondsSinceEpoch();
    // The zone is restored before the checks, so the last check and later tests run under CET/CEST
    // again.
    setenv("TZ", before.c_str(), 1);
    tzset();
    EXPECT_EQ(utc - summer, qint64(2) * 3600 * 1'000'000);
    // Nothing of the UTC0 result stays: the reading converts again under the restored zone.
    EXPECT_EQ(noon.microsecondsSinceEpoch(), summer);
}
