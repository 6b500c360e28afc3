#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

// A date and time to the microsecond, either on the local clock or in UTC.
//
// The value is kept as the wall-clock reading (date and time of day) plus the
// flag, so a local time read from text is written back as exactly the same
// text, even in the hour that a daylight-saving change skips or repeats.
//
// Text form (toString): 2025-03-07T09:04:05.120 — milliseconds always, three
// more digits of microseconds only when they are not zero
// (2025-03-07T09:04:05.120347), and a final "Z" for a UTC value. Years outside
// 0..9999 are written with a sign and six digits (-000042, +012345).
//
// parse() reads ISO-8601 calendar dates in the extended (2025-03-07) and basic
// (20250307) forms, optionally followed by "T", "t" or a blank and a time of
// hours, hours and minutes, or hours, minutes and seconds (with or without
// ":"), an optional fraction of the second ("." or ",", any number of digits,
// the first six count) and an optional zone ("Z", "+01", "+0100", "+01:00",
// optionally after a blank). 24:00 means midnight at the end of the day. A text
// without a zone is a local time; a text with a zone gives the UTC value of
// that instant (toLocal() turns it into the local reading of the same
// instant).
//
// Comparison: == compares the reading and the flag; <, >, <=> compare the
// instants, so a local and a UTC value of the same instant are equivalent but
// not equal.
class Timestamp {
public:
    enum class Zone { Local, Utc };

    // 1970-01-01T00:00:00.000 on the local clock.
    Timestamp() = default;

    // The current time on the local clock, to the microsecond.
    static Timestamp now();
    // A reading from its parts; throws AppError when they name no valid date
    // or time (hour 0..23, minute and second 0..59, microsecond 0..999999).
    static Timestamp fromParts(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0, int microsecond = 0, Zone zone = Zone::Local);
    // The instant so many microseconds after 1970-01-01T00:00:00Z, read on the
    // given clock.
    static Timestamp fromMicrosecondsSinceEpoch(qint64 microseconds, Zone zone = Zone::Local);
    // A QDateTime in UTC stays UTC; any other time spec is read on the local clock.
    static Timestamp fromDateTime(const QDateTime &dateTime);

    // Reads the text; throws AppError ("Invalid date format: ...") when it is
    // not one of the forms above.
    static Timestamp parse(QStringView text);
    static std::optional<Timestamp> tryParse(QStringView text);

    QString toString() const;

    bool isUtc() const { return _utc; }
    Timestamp toLocal() const;
    Timestamp toUtc() const;

    // The instant, as microseconds since 1970-01-01T00:00:00Z.
    qint64 microsecondsSinceEpoch() const;
    // The same reading as a QDateTime (Qt::LocalTime or Qt::UTC), to the millisecond.
    QDateTime toDateTime() const;

    QDate date() const;
    int hour() const;
    int minute() const;
    int second() const;
    int microsecond() const; // within the second, 0..999999

    bool operator==(const Timestamp &other) const = default;
    std::weak_ordering operator<=>(const Timestamp &other) const;

private:
    Timestamp(qint64 wall, bool utc) : _wall(wall), _utc(utc) {}

    qint64 microsecondOfDay() const;

    // Microseconds from 1970-01-01T00:00 to the reading, counted as if every
    // day had 24 hours (the reading itself, not an instant when local).
    qint64 _wall = 0;
    bool _utc = false;
};
