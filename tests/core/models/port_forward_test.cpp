/*
 * Tests the one-line text form of port-forward rules. PortForward::parse reads a direction letter,
 * an optional bind address, a bind port, a target host and a target port, where a leading # marks
 * a disabled rule, and format writes such a line back. parseList and formatList carry whole blocks
 * of lines and drop every line that parse rejects. roundTrips tells whether a rule survives format
 * followed by parse, and two seeded random tests check that promise from both sides. trimText and
 * parsePort are tested at the end as the blank trimming and strict port reading used for fields.
 */
#include "core/models/port_forward.h"
#include "core/models/text_rules.h"

#include <gtest/gtest.h>

#include <QSet>

#include <ostream>
#include <random>
#include <unordered_set>

// When a comparison fails, gtest uses these overloads, so a failure shows a rule's text form and
// shows text in quotes instead of raw bytes.
void PrintTo(const PortForward &forward, std::ostream *out) { *out << forward.format().toStdString(); }
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using D = PortForwardDirection;

// Builds a rule in constructor order; enabled defaults to true, so only disabled rules in the
// tables need the last argument.
PortForward rule(D direction, const QString &bind, int bindPort, const QString &host, int targetPort,
                 bool enabled = true) {
    return PortForward(direction, bind, bindPort, host, targetPort, enabled);
}

// An empty expected value means parse must reject the line.
struct ParseCase {
    const char16_t *line;
    std::optional<PortForward> expected;
};

TEST(PortForwardTest, ParsesLines) {
    // The accepted lines show these rules: the direction letter may be either case and needs no
    // blank after it; a # with blanks around it disables the rule; an empty bind before a leading
    // colon equals no bind; blanks, a CR, a BOM and an ideographic space around fields are
    // trimmed, but a blank inside the host is kept; leading zeros in ports are allowed. The
    // rejected lines cover a missing field, an unknown letter, ports 0 and above 65535, a
    // blank-only host, IPv6 colons, signs, hex, non-ASCII digits, a line feed, a doubled # and a
    // non-BMP first character.
    const ParseCase cases[] = {
        {u"L 8080:localhost:80", rule(D::local, "", 8080, "localhost", 80)},
        {u"l8080:localhost:80", rule(D::local, "", 8080, "localhost", 80)},
        {u"  #  R 0.0.0.0:9000:127.0.0.1:9000  ", rule(D::remote, "0.0.0.0", 9000, "127.0.0.1", 9000, false)},
        {u"r 1:h:65535", rule(D::remote, "", 1, "h", 65535)},
        {u"L :8080:localhost:80", rule(D::local, "", 8080, "localhost", 80)},
        {u"L  10.0.0.1 : 8080 : db : 5432 \r", rule(D::local, "10.0.0.1", 8080, "db", 5432)},
        {u"L 08080:db:05432", rule(D::local, "", 8080, "db", 5432)},
        {u"\uFEFFL 80:a b:80\u3000", rule(D::local, "", 80, "a b", 80)},
        {u"L 8080:localhost", std::nullopt},
        {u"X 8080:a:80", std::nullopt},
        {u"L 0:a:80", std::nullopt},
        {u"L 70000:a:80", std::nullopt},
        {u"L 8080:a:0", std::nullopt},
        {u"L 8080: :80", std::nullopt},
        {u"#", std::nullopt},
        {u"#   ", std::nullopt},
        {u"", std::nullopt},
        {u" \t ", std::nullopt},
        {u"L", std::nullopt},
        {u"L ::1:8080:a:80", std::nullopt},
        {u"L 8080:fe80::1:80", std::nullopt},
        {u"L +80:a:80", std::nullopt},
        {u"L -80:a:80", std::nullopt},
        {u"L 0x50:a:80", std::nullopt},
        {u"L \u0668\u0660:a:80", std::nullopt},  // Arabic-Indic digits are no port
        {u"L 99999999999999999999:a:80", std::nullopt},
        {u"L 80:a\nb:80", std::nullopt},  // a line feed inside the host would split the stored line
        {u"L a\nb:80:c:80", std::nullopt},
        {u"## L 80:a:80", std::nullopt},
        {u"\xD83D\xDE00 80:a:80", std::nullopt},
    };
    for (const auto &c : cases) {
        // The literals are char16_t, so they go through fromUtf16, and streaming the line names
        // the failing case in the output.
        const QString line = QString::fromUtf16(c.line);
        EXPECT_EQ(PortForward::parse(line), c.expected) << line.toStdString();
    }
}

TEST(PortForwardTest, FormatsAndDescribes) {
    // format leaves out an empty bind address and puts a # directly before the letter of a
    // disabled rule; a parsed leading-colon line comes back in the short form.
    EXPECT_EQ(rule(D::local, "", 8080, "localhost", 80).format(), "L 8080:localhost:80");
    EXPECT_EQ(rule(D::local, "0.0.0.0", 8080, "localhost", 80, false).format(), "#L 0.0.0.0:8080:localhost:80");
    EXPECT_EQ(rule(D::remote, "", 9000, "127.0.0.1", 9001).format(), "R 9000:127.0.0.1:9001");
    EXPECT_EQ(PortForward::parse(u"L :8080:localhost:80")->format(), "L 8080:localhost:80");

    // describe writes "bind:port → host:port", drops an empty bind, and shows no mark for a
    // disabled rule.
    EXPECT_EQ(rule(D::local, "0.0.0.0", 8080, "db", 5432).describe(), QStringLiteral("0.0.0.0:8080 \u2192 db:5432"));
    EXPECT_EQ(rule(D::remote, "", 9000, "web", 80, false).describe(), QStringLiteral("9000 \u2192 web:80"));
}

TEST(PortForwardTest, ListsKeepOrderAndDropInvalidLines) {
    // An empty list formats to no text at all rather than to an empty string, and parseList treats
    // no text, null text and blank-only lines alike as an empty list.
    EXPECT_EQ(PortForward::formatList({}), std::nullopt);
    EXPECT_TRUE(PortForward::parseList(std::nullopt).isEmpty());
    EXPECT_TRUE(PortForward::parseList(QString()).isEmpty());
    EXPECT_TRUE(PortForward::parseList(QStringLiteral(" \n \r\n")).isEmpty());

    // CRLF and LF line ends are mixed with a nonsense line and an empty line; only the three valid
    // rules survive, in input order, and formatList joins them with LF and no trailing newline.
    const QList<PortForward> parsed =
        PortForward::parseList(QStringLiteral("R 9:b:9\r\nnonsense\n\n#L 1.2.3.4:8:a:8\nL 7:c:7"));
    const QList<PortForward> expected = {rule(D::remote, "", 9, "b", 9), rule(D::local, "1.2.3.4", 8, "a", 8, false),
                                         rule(D::local, "", 7, "c", 7)};
    EXPECT_EQ(parsed, expected);
    EXPECT_EQ(PortForward::formatList(expected), QStringLiteral("R 9:b:9\n#L 1.2.3.4:8:a:8\nL 7:c:7"));
}

TEST(PortForwardTest, CopyWithReplacesOnlyGivenFields) {
    const PortForward base = rule(D::local, "", 8080, "localhost", 80);
    // copyWith takes designated fields, and every field left out keeps its value, so an empty
    // argument gives an equal rule.
    EXPECT_EQ(base.copyWith({}), base);
    EXPECT_EQ(base.copyWith({.bindPort = 9000, .enabled = false}), rule(D::local, "", 9000, "localhost", 80, false));
    // copyWith stores "::" as given, although a bind address with colons does not survive its text
    // form, as the roundTrips cases show.
    EXPECT_EQ(base.copyWith({.direction = D::remote, .bindAddress = QStringLiteral("::"),
                             .targetHost = QStringLiteral("db"), .targetPort = 5432}),
              rule(D::remote, "::", 8080, "db", 5432));
}

TEST(PortForwardTest, EqualityAndHashCoverEveryField) {
    const PortForward base = rule(D::local, "a", 1, "h", 2, true);
    // Each variant differs from base in exactly one field, including only the case of the bind
    // address or only a trailing blank in the host, so equality and both hashes must compare text
    // exactly.
    const QList<PortForward> variants = {
        base.copyWith({.direction = D::remote}), base.copyWith({.bindAddress = QStringLiteral("A")}),
        base.copyWith({.bindPort = 3}),          base.copyWith({.targetHost = QStringLiteral("h ")}),
        base.copyWith({.targetPort = 3}),        base.copyWith({.enabled = false}),
    };
    // QSet needs qHash and std::unordered_set needs a std::hash specialization, so both hash paths
    // are exercised; base plus six distinct variants gives 7 in each.
    QSet<PortForward> set{base};
    std::unordered_set<PortForward> stdSet{base};
    for (const PortForward &other : variants) {
        EXPECT_NE(other, base) << other.format().toStdString();
        set.insert(other);
        stdSet.insert(other);
    }
    EXPECT_EQ(set.size(), 7);
    EXPECT_EQ(stdSet.size(), 7u);
    EXPECT_EQ(qHash(base), qHash(rule(D::local, "a", 1, "h", 2, true)));
    EXPECT_TRUE(set.contains(rule(D::local, "a", 1, "h", 2, true)));
}

TEST(PortForwardTest, RoundTripsTellsWhichRulesSurviveTheirTextForm) {
    // Rules with ports 1 and 65535, a blank inside the host, a dotted bind and the disabled flag
    // survive their text form. Colons in either address, a leading blank that trimming would
    // remove, a blank-only bind, an empty host, ports 0 or 65536 and a line feed do not.
    EXPECT_TRUE(rule(D::local, "", 1, "h", 65535).roundTrips());
    EXPECT_TRUE(rule(D::remote, "0.0.0.0", 80, "a b", 80, false).roundTrips());
    EXPECT_FALSE(rule(D::local, "::1", 80, "h", 80).roundTrips());
    EXPECT_FALSE(rule(D::local, "", 80, "fe80::1", 80).roundTrips());
    EXPECT_FALSE(rule(D::local, "", 80, " h", 80).roundTrips());
    EXPECT_FALSE(rule(D::local, "  ", 80, "h", 80).roundTrips());
    EXPECT_FALSE(rule(D::local, "", 80, "", 80).roundTrips());
    EXPECT_FALSE(rule(D::local, "", 0, "h", 80).roundTrips());
    EXPECT_FALSE(rule(D::local, "", 80, "h", 65536).roundTrips());
    EXPECT_FALSE(rule(D::local, "", 80, "a\nb", 80).roundTrips());
}

// Characters that make fields interesting: blanks of several kinds, the
// separators of the text form, markers and letters the parser looks at.
QString randomText(std::mt19937 &random, int maxLength) {
    // Both colons are meant: ':' appears twice, so it is drawn twice as often as other characters.
    static const char16_t alphabet[] = u"ab.-_LRlr#:: \t\r\n\u00A0\u2028\uFEFF\u00E9\U0001F600019[]";
    // Subtracting one drops the terminating null. The emoji takes two UTF-16 units, so a draw can
    // return half of a surrogate pair, and the fields also get lone surrogates.
    const int count = sizeof(alphabet) / sizeof(alphabet[0]) - 1;
    // Lengths run from 0 to maxLength inclusive, so empty fields are drawn too.
    std::uniform_int_distribution<int> length(0, maxLength);
    std::uniform_int_distribution<int> pick(0, count - 1);
    QString text;
    for (int n = length(random); n > 0; --n) {
        text += QChar(alphabet[pick(random)]);
    }
    return text;
}

TEST(PortForwardTest, EveryValidRuleReadsBackFromItsLineAndList) {
    // A fixed seed makes every run draw the same rules, so a failure can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> port(1, 65535);
    std::uniform_int_distribution<int> coin(0, 1);
    const QStringList hosts = {"localhost", "127.0.0.1", "db.internal", "a b", "x", "#h", "L", "\u00E9t\u00E9"};
    int checked = 0;
    for (int i = 0; i < 4000; ++i) {
        QList<PortForward> list;
        // i % 4 builds candidate lists of one to four rules.
        for (int n = i % 4; n >= 0; --n) {
            // Half the binds are empty; the rest come from the fixed host names or from random
            // text.
            const QString bind = coin(random) ? QString() : (coin(random) ? hosts[i % hosts.size()] : randomText(random, 6));
            const QString host = coin(random) ? hosts[(i / 3) % hosts.size()] : randomText(random, 6);
            const PortForward forward(coin(random) ? D::local : D::remote, bind, port(random), host, port(random),
                                      coin(random));
            // Only rules that roundTrips accepts are checked and kept for the list, so this tests
            // that roundTrips never promises too much.
            if (!forward.roundTrips()) {
                continue;
            }
            ++checked;
            EXPECT_EQ(PortForward::parse(forward.format()), forward) << forward.format().toStdString();
            list.append(forward);
        }
        // When every candidate was skipped, the list is empty, formatList gives no text, and
        // parseList must turn that back into an empty list.
        EXPECT_EQ(PortForward::parseList(PortForward::formatList(list)), list);
    }
    // About 10000 candidates are drawn (2.5 on average per round over 4000 rounds), so at least
    // 2000 must pass; otherwise roundTrips would be rejecting nearly everything and the checks
    // would prove little.
    EXPECT_GT(checked, 2000);
}

TEST(PortForwardTest, WhatParseAcceptsSurvivesTheListForm) {
    // Random lines: whatever parse accepts must come back unchanged from a
    // stored list, or the rule would vanish on the next load.
    std::mt19937 random(77);
    // The prefixes vary letter case, the # marker and the blanks around it.
    const QStringList prefixes = {"L ", "R ", "#L ", " l", "#  r"};
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        // Ports are taken modulo 70000, so some exceed 65535, and i = 0 gives port 0; both must be
        // rejected.
        QString line = prefixes[i % prefixes.size()] + randomText(random, 4) + QString::number(i % 70000) + u':' +
                       randomText(random, 5) + u':' + QString::number((i * 7) % 70000);
        // Every third line gets an extra leading random field, which turns it into the four-field
        // form with a random bind address.
        if (i % 3 == 0) {
            line = randomText(random, 3) + u':' + line;
        }
        const auto forward = PortForward::parse(line);
        if (!forward) {
            continue;
        }
        ++accepted;
        EXPECT_TRUE(forward->roundTrips()) << line.toStdString();
        EXPECT_EQ(PortForward::parseList(PortForward::formatList({*forward})), QList<PortForward>{*forward})
            << line.toStdString();
    }
    // At least 500 of the 20000 lines must parse, so the round-trip checks above actually run.
    EXPECT_GT(accepted, 500);
}

TEST(TextRulesTest, TrimsEveryBlankAndReadsStrictPorts) {
    // Unicode blanks count, including NEL, no-break spaces, line and paragraph separators and the
    // BOM.
    EXPECT_EQ(trimText(u"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u200Ax y\u2028\u2029\u202F\u205F\u3000\uFEFF"), "x y");
    EXPECT_EQ(trimText(u"\u200Bx"), QString::fromUtf16(u"\u200Bx"));  // zero-width space is no blank
    EXPECT_EQ(trimText(u""), "");
    EXPECT_EQ(parsePort(u" 22 "), 22);
    EXPECT_EQ(parsePort(u"65535"), 65535);
    EXPECT_EQ(parsePort(u"0001"), 1);
    // The last input is 2^32 + 22; a reader that wrapped at 32 bits would return 22 instead of
    // rejecting it.
    for (const char16_t *bad : {u"", u"0", u"65536", u"+22", u"-1", u"2 2", u"22a", u"\uFF12\uFF12", u"1e3",
                                u"4294967318"}) {
        EXPECT_EQ(parsePort(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();
    }
}

} // namespace
