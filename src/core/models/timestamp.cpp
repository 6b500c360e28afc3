/*
 * Timestamp keeps a wall reading in microseconds counted from 1970-01-01, plus a flag for UTC. A
 * local reading carries no zone and becomes an instant only when one is needed. parseText reads
 * ISO-8601 texts with a Reader cursor, and toString writes one fixed extended form. Conversions of
 * local readings to instants go through QDateTime and are cached per thread by LocalInstants. That
 * cache is dropped when the TZ variable or /etc/localtime changes.
 */
#include "core/models/timestamp.h"

#include "lib/async/errors.h"

#include <QTime>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr qint64 usPerSecond = 1'000'000;
constexpr qint64 usPerMinute = 60 * usPerSecond;
constexpr qint64 usPerHour = 60 * usPerMinute;
constexpr qint64 usPerDay = 24 * usPerHour;
constexpr qint64 julianDay1970 = 2440588; // QDate(1970, 1, 1).toJulianDay()
// Years that the text form can hold (sign and six digits).
constexpr int maxYear = 999999;

// Rounds toward negative infinity, unlike "/". floorDiv(-1, 1000) is -1 where -1 / 1000 is 0, so a
// reading before 1970 falls on the previous day rather than on 1970-01-01.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// For a positive b the result lies in 0 to b-1: floorMod(-1, usPerDay) is 86399999999, the last
// microsecond of 1969-12-31.
qint64 floorMod(qint64 a, qint64 b) { return a - floorDiv(a, b) * b; }

// ISO-8601 counts years astronomically (0000 is 1 BC); QDate has no year 0.
int qtYear(int isoYear) { return isoYear <= 0 ? isoYear - 1 : isoYear; }
int isoYear(int qtYear) { return qtYear < 0 ? qtYear + 1 : qtYear; }

// The day count times a day, plus the offset within the day; 1970-01-02 at 00:00 gives
// 86400000000.
qint64 wallOf(const QDate &date, qint64 microsecondOfDay) {
    return (date.toJulianDay() - julianDay1970) * usPerDay + microsecondOfDay;
}

qint64 wallOf(const QDateTime &dateTime) {
    // QTime holds only milliseconds, so a reading taken from a QDateTime never has a
    // sub-millisecond part.
    return wallOf(dateTime.date(), dateTime.time().msecsSinceStartOfDay() * qint64(1000));
}

[[noreturn]] void invalidDate(QStringView text) {
    throw AppError(QStringLiteral("Invalid date format: \"%1\"").arg(text));
}

// A cursor over the text for the parser.
class Reader {
public:
    explicit Reader(QStringView text) : _text(text) {}

    bool atEnd() const { return _pos >= _text.size(); }
    QChar peek(qsizetype ahead = 0) const { return _pos + ahead < _text.size() ? _text[_pos + ahead] : QChar(); }
    bool take(QChar c) {
        if (peek() == c) {
            ++_pos;
            return true;
        }
        return false;
    }
    bool takeAny(QStringView chars) {
        if (!atEnd() && chars.contains(peek())) {
            ++_pos;
            return true;
        }
        return false;
    }
    bool digitAhead() const {
        return !atEnd() && peek() >= QLatin1Char('0') && peek() <= QLatin1Char('9');
    }
    // Exactly `count` digits, or nothing taken.
    std::optional<int> number(int count) {
        // The length is checked first, and a non-digit returns before _pos moves, so a failed read
        // leaves the cursor where it was.
        if (_pos + count > _text.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = _text[_pos + i];
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return std::nullopt;
            }
            value = value * 10 + (c.unicode() - '0');
        }
        _pos += count;
        return value;
    }
    // A run of digits, at most `max` of them.
    std::optional<int> digitRun(int min, int max, int *length) {
        int n = 0;
        while (n < max && _pos + n < _text.size() && _text[_pos + n] >= QLatin1Char('0') &&
               _text[_pos + n] <= QLatin1Char('9')) {
            ++n;
        }
        // Fewer than min digits takes nothing. Otherwise number(n) consumes exactly the run
        // counted: "+12345-01-01" gives 12345 and stops at "-".
        if (n < min) {
            return std::nullopt;
        }
        *length = n;
        return number(n);
    }

private:
    QStringView _text;
    qsizetype _pos = 0;
};

struct Parsed {
    qint64 wall = 0;
    std::optional<int> offsetMinutes; // set when the text names a zone
};

std::optional<Parsed> parseText(QStringView text) {
    Reader in(text);

    // Date: YYYY-MM-DD or YYYYMMDD; an expanded year carries a sign.
    int year = 0;
    // A signed year takes four to six digits, as in "+002024-01-01" or "-0001-01-01"; an unsigned
    // one takes exactly four.
    if (in.peek() == QLatin1Char('+') || in.peek() == QLatin1Char('-')) {
        const bool negative = in.peek() == QLatin1Char('-');
        in.take(in.peek());
        int length = 0;
        const auto value = in.digitRun(4, 6, &length);
        if (!value) {
            return std::nullopt;
        }
        year = negative ? -*value : *value;
    } else {
        const auto value = in.number(4);
        if (!value) {
            return std::nullopt;
        }
        year = *value;
    }
    // The first separator decides the form. "2024-01-05" needs the second "-", so "2024-0105" is
    // refused. In "202401-05" the day read meets "-" and fails.
    const bool extendedDate = in.take(QLatin1Char('-'));
    const auto month = in.number(2);
    if (!month || (extendedDate && !in.take(QLatin1Char('-')))) {
        return std::nullopt;
    }
    const auto day = in.number(2);
    if (!day) {
        return std::nullopt;
    }
    // QDate refuses a day that does not exist, such as 2023-02-29 or month 13.
    const QDate date(qtYear(year), *month, *day);
    if (!date.isValid()) {
        return std::nullopt;
    }

    // Time: HH[[:]MM[[:]SS[(.|,)fraction]]], then a zone.
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    std::optional<int> offsetMinutes;
    if (!in.atEnd()) {
        // A date alone is a reading at midnight; otherwise "T", "t" or a blank must follow.
        if (!in.takeAny(u"Tt ")) {
            return std::nullopt;
        }
        const auto h = in.number(2);
        if (!h) {
            return std::nullopt;
        }
        hour = *h;
        const bool extendedTime = in.take(QLatin1Char(':'));
        // Minutes and seconds are optional and their colons too: "T10" is 10:00, and "T1030" reads
        // minutes without a colon.
        if (extendedTime || in.digitAhead()) {
            const auto m = in.number(2);
            if (!m) {
                return std::nullopt;
            }
            minute = *m;
            const bool colon = in.take(QLatin1Char(':'));
            if (colon || in.digitAhead()) {
                const auto s = in.number(2);
                if (!s) {
                    return std::nullopt;
                }
                second = *s;
                if (in.takeAny(u".,")) {
                    if (!in.digitAhead()) {
                        return std::nullopt;
                    }
                    // Each fraction digit is worth a tenth of the one before, starting at 100000
                    // microseconds: ".5" gives 500000. Digits past the sixth add nothing once
                    // scale has reached 0.
                    int scale = 100000;
                    while (in.digitAhead()) {
                        const int digit = *in.number(1);
                        microsecond += digit * scale;
                        scale /= 10;
                    }
                }
            }
        }

        // Zone: [ ](Z|z|±HH[[:]MM])
        if (in.peek() == QLatin1Char(' ') && QStringView(u"Zz+-").contains(in.peek(1))) {
            in.take(QLatin1Char(' '));
        }
        if (in.takeAny(u"Zz")) {
            offsetMinutes = 0;
        } else if (in.peek() == QLatin1Char('+') || in.peek() == QLatin1Char('-')) {
            const int sign = in.peek() == QLatin1Char('-') ? -1 : 1;
            in.take(in.peek());
            const auto oh = in.number(2);
            // "+0130" and "+01:30" both give 90 minutes, and "+01" gives 60.
            if (!oh || *oh > 23) {
                return std::nullopt;
            }
            int om = 0;
            const bool colon = in.take(QLatin1Char(':'));
            if (colon || in.digitAhead()) {
                const auto m = in.number(2);
                if (!m || *m > 59) {
                    return std::nullopt;
                }
                om = *m;
            }
            offsetMinutes = sign * (*oh * 60 + om);
        }
        // Anything left after the zone, such as a trailing blank, refuses the whole text.
        if (!in.atEnd()) {
            return std::nullopt;
        }
    }

    // Ranges are checked here once for every form. Hour 24 passes only as 24:00:00 exactly, which
    // wallOf turns into midnight of the next day.
    if (minute > 59 || second > 59) {
        return std::nullopt;
    }
    if (hour > 24 || (hour == 24 && (minute != 0 || second != 0 || microsecond != 0))) {
        return std::nullopt;
    }
    Parsed parsed;
    parsed.wall = wallOf(date, hour * usPerHour + minute * usPerMinute + second * usPerSecond + microsecond);
    parsed.offsetMinutes = offsetMinutes;
    return parsed;
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The instants of local readings already converted, per thread. The C
// library's conversion looks at the zone file on every call (twice, through
// QDateTime), and a list that sorts by time converts the same few hundred
// readings on every render. Kept while the zone stays what it was: the TZ
// variable is compared on every use, the zone file (without TZ) looked at
// again at most once a second.
class LocalInstants {
public:
    // One cache per thread, so no lock is needed and threads do not share entries.
    static LocalInstants &current() {
        static thread_local LocalInstants instants;
        return instants;
    }

    // Milliseconds since the epoch of the local reading `wallMs` (as counted
    // by Timestamp), converted by `convert` when not known yet.
    template <typename F>
    qint64 epochMs(qint64 wallMs, F convert) {
        // A change of TZ clears the cache at this call; a change of the zone file is seen within a
        // second.
        checkZone();
        const auto it = _byWall.find(wallMs);
        if (it != _byWall.end()) {
            return it->second;
        }
        const qint64 epoch = convert();
        // When full, the whole cache is dropped rather than one entry, keeping it at most 16384
        // entries without tracking age.
        if (_byWall.size() >= maxEntries) {
            _byWall.clear();
        }
        _byWall.emplace(wallMs, epoch);
        return epoch;
    }

private:
    static constexpr size_t maxEntries = 16384;

    struct Zone {
        bool hasTz = false;
        std::string tz;
        bool hasFile = false;
        dev_t device = 0;
        ino_t inode = 0;
        qint64 modifiedNs = 0;
        off_t size = 0;
        bool operator==(const Zone &) const = default;
    };

    void checkZone() {
        const char *tz = std::getenv("TZ");
        // TZ counts as changed when it appears, disappears or its text differs.
        const bool tzChanged = (tz != nullptr) != _zone.hasTz || (tz && _zone.tz != tz);
        const auto now = std::chrono::steady_clock::now();
        // With TZ set the file is not looked at. Without it, the file is checked on first use and
        // then at most once a second.
        const bool fileDue = !tz && (!_checked || now - _checkedAt >= std::chrono::seconds(1));
        if (!tzChanged && !fileDue) {
            return;
        }
        Zone zone;
        zone.hasTz = tz != nullptr;
        zone.tz = tz ? tz : "";
        if (!tz) {
            struct stat info {};
            if (::stat("/etc/localtime", &info) == 0) {
                zone.hasFile = true;
                zone.device = info.st_dev;
                zone.inode = info.st_ino;
                zone.modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
                zone.size = info.st_size;
            }
            _checkedAt = now;
        }
        // The cache is cleared only when the observed zone differs from the stored one, so a check
        // that finds nothing new keeps the entries.
        if (!_checked || !(zone == _zone)) {
            _byWall.clear();
            _zone = std::move(zone);
        }
        _checked = true;
    }

    std::unordered_map<qint64, qint64> _byWall;
    Zone _zone;
    bool _checked = false;
    std::chrono::steady_clock::time_point _checkedAt{};
};

} // namespace

Timestamp Timestamp::now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    // Goes through the local conversion, so now() gives a local reading, not a UTC one.
    return fromMicrosecondsSinceEpoch(std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count(),
                                      Zone::Local);
}

Timestamp Timestamp::fromParts(int year, int month, int day, int hour, int minute, int second, int microsecond,
                               Zone zone) {
    const QDate date(qtYear(year), month, day);
    // Unlike the parser, this refuses hour 24 and keeps the year within the six digits that
    // toString can write.
    if (!date.isValid() || year < -maxYear || year > maxYear || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || microsecond < 0 || microsecond >= usPerSecond) {
        throw AppError(QStringLiteral("Invalid date: %1-%2-%3 %4:%5:%6.%7")
                           .arg(year)
                           .arg(month)
                           .arg(day)
                           .arg(hour)
                           .arg(minute)
                           .arg(second)
                           .arg(microsecond));
    }
    return Timestamp(wallOf(date, hour * usPerHour + minute * usPerMinute + second * usPerSecond + microsecond),
                     zone == Zone::Utc);
}

Timestamp Timestamp::fromMicrosecondsSinceEpoch(qint64 microseconds, Zone zone) {
    if (zone == Zone::Utc) {
        return Timestamp(microseconds, true);
    }
    // Qt converts whole milliseconds, so the sub-millisecond part is split off and added back: -1
    // microsecond gives -1 ms and a remainder of 999.
    const qint64 ms = floorDiv(microseconds, 1000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return Timestamp(wallOf(local) + floorMod(microseconds, 1000), false);
}

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime) {
    if (dateTime.timeSpec() == Qt::UTC) {
        return Timestamp(wallOf(dateTime), true);
    }
    if (dateTime.timeSpec() == Qt::LocalTime) {
        return Timestamp(wallOf(dateTime), false);
    }
    // Any other spec, such as a fixed offset, becomes the local reading of the same instant.
    return fromMicrosecondsSinceEpoch(dateTime.toMSecsSinceEpoch() * 1000, Zone::Local);
}

std::optional<Timestamp> Timestamp::tryParse(QStringView text) {
    const auto parsed = parseText(text);
    if (!parsed) {
        return std::nullopt;
    }
    if (!parsed->offsetMinutes) {
        return Timestamp(parsed->wall, false);
    }
    // A zoned reading becomes UTC by subtracting its offset: "10:00+02:00" gives 08:00 UTC.
    return Timestamp(parsed->wall - *parsed->offsetMinutes * usPerMinute, true);
}

Timestamp Timestamp::parse(QStringView text) {
    auto value = tryParse(text);
    if (!value) {
        invalidDate(text);
    }
    return *value;
}

QString Timestamp::toString() const {
    const QDate d = date();
    const int year = isoYear(d.year());
    QString text;
    // Years 0 to 9999 use four digits; others get a sign and six digits, so year -1 becomes
    // "-000001".
    if (year >= 0 && year <= 9999) {
        text = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    } else {
        text = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
               QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
    }
    const int us = microsecond();
    text += QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day()) + QLatin1Char('T') +
            twoDigits(hour()) + QLatin1Char(':') + twoDigits(minute()) + QLatin1Char(':') + twoDigits(second()) +
            QLatin1Char('.') + QStringLiteral("%1").arg(us / 1000, 3, 10, QLatin1Char('0'));
    // Microseconds are written only when the value is not a whole millisecond: 5000 gives ".005",
    // 5001 gives ".005001".
    if (us % 1000 != 0) {
        text += QStringLiteral("%1").arg(us % 1000, 3, 10, QLatin1Char('0'));
    }
    // A local reading gets no suffix, so tryParse reads it back as local and a "Z" text as UTC.
    if (_utc) {
        text += QLatin1Char('Z');
    }
    return text;
}

Timestamp Timestamp::toLocal() const {
    return _utc ? fromMicrosecondsSinceEpoch(_wall, Zone::Local) : *this;
}

Timestamp Timestamp::toUtc() const { return _utc ? *this : Timestamp(microsecondsSinceEpoch(), true); }

qint64 Timestamp::microsecondsSinceEpoch() const {
    if (_utc) {
        return _wall;
    }
    // The cache key is the reading in whole milliseconds, the unit that QDateTime converts. The
    // remaining microseconds, taken from the non-negative microsecond of the day, are added
    // afterwards.
    const qint64 us = microsecondOfDay();
    const qint64 ms = LocalInstants::current().epochMs(floorDiv(_wall, 1000), [&] {
        const QDateTime local(date(), QTime::fromMSecsSinceStartOfDay(int(us / 1000)), Qt::LocalTime);
        // A reading in the hour skipped by a daylight-saving change has no
        // instant of its own; Qt still gives the one an hour later.
        return local.toMSecsSinceEpoch();
    });
    return ms * 1000 + us % 1000;
}

QDateTime Timestamp::toDateTime() const {
    return QDateTime(date(), QTime::fromMSecsSinceStartOfDay(int(microsecondOfDay() / 1000)),
                     _utc ? Qt::UTC : Qt::LocalTime);
}

// floorDiv maps a negative reading to a day before 1970 instead of to 1970-01-01.
QDate Timestamp::date() const { return QDate::fromJulianDay(floorDiv(_wall, usPerDay) + julianDay1970); }
qint64 Timestamp::microsecondOfDay() const { return floorMod(_wall, usPerDay); }
int Timestamp::hour() const { return int(microsecondOfDay() / usPerHour); }
int Timestamp::minute() const { return int(microsecondOfDay() % usPerHour / usPerMinute); }
int Timestamp::second() const { return int(microsecondOfDay() % usPerMinute / usPerSecond); }
int Timestamp::microsecond() const { return int(microsecondOfDay() % usPerSecond); }

std::weak_ordering Timestamp::operator<=>(const Timestamp &other) const {
    // The same flag and reading are equivalent without any conversion. Otherwise both sides go
    // through the epoch, so a local and a UTC reading of the same instant are also equivalent.
    if (_utc == other._utc && _wall == other._wall) {
        return std::weak_ordering::equivalent;
    }
    return microsecondsSinceEpoch() <=> other.microsecondsSinceEpoch();
}
