/*
 * Checks stripAnsi against a regular expression that serves as its reference definition. A table
 * of fixed inputs pins down the expected output for each kind of escape sequence and also compares
 * each input with the pattern. A seeded random run then compares the two on twenty thousand short
 * texts. stripWithPattern is the only route to the pattern, so both tests hold stripAnsi to one
 * definition.
 */
#include "core/services/strip_ansi.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// The pattern the scanner must agree with, match for match.
QString stripWithPattern(const QString &text) {
    // After an ESC the alternatives are tried in order. The first is a CSI: ESC [ then parameter
    // bytes 0 to ?, intermediates from space to /, and one final from @ to ~. Next come an OSC
    // (ESC ] up to a BEL or ESC \), a DCS (ESC P up to ESC \), one intermediate followed by a
    // final, and a lone final. When an OSC, DCS or CSI has no end, ESC ] or ESC [ or ESC P still
    // matches as a lone final.
    static const QRegularExpression pattern(QStringLiteral(
        "\\x1B(?:\\[[0-?]*[ -/]*[@-~]|\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)|P[^\\x1B]*(?:\\x1B\\\\)|"
        "[\\x20-\\x2F][\\x30-\\x7E]|[\\x30-\\x7E])"));
    // Removes every match. An ESC that begins no match stays where it is.
    QString copy = text;
    copy.remove(pattern);
    return copy;
}

} // namespace

TEST(StripAnsiTest, EachKindOfSequence) {
    struct Case {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\x1B[1;31mred\x1B[0m", "red"},
        {"a\x1B[?25lb", "ab"},
        {"\x1B]0;title\x07rest", "rest"},
        {"\x1B]8;;http://x\x1B\\link\x1B]8;;\x1B\\", "link"},
        {"\x1BPq#0;2;0;0;0\x1B\\after", "after"},
        {"\x1B(Bx", "x"},      // three-character escape: charset selection
        {"\x1B" "7saved\x1B" "8", "saved"},
        {"\x1B=keypad\x1B>", "keypad"},
        {"\x1B]unterminated", "unterminated"}, // loses only ESC ]
        {"\x1BPno end", "no end"},
        {"\x1B[12", "12"},                     // CSI without final: ESC [ goes
        {"\x1B\x1B[0m!", "\x1B!"},            // an escape that starts nothing stays
        {"end\x1B", "end\x1B"},
        {"\x1B \x01", "\x1B \x01"},
    };
    for (const Case &c : cases) {
        const QString input = QString::fromLatin1(c.input);
        // The raw input is streamed into the failure message so that a failing row can be
        // identified.
        EXPECT_EQ(stripAnsi(input), QString::fromLatin1(c.expected)) << c.input;
        EXPECT_EQ(stripAnsi(input), stripWithPattern(input)) << c.input;
    }
}

TEST(StripAnsiTest, AgreesWithThePatternOnRandomEscapeSoup) {
    // Texts made mostly of the characters that matter to the pattern.
    // (Whole surrogate pairs only: the regular expression refuses text
    // that is not valid UTF-16.)
    const QString alphabet[] = {QStringLiteral("\x1B"), QStringLiteral("\x1B"), QStringLiteral("\x1B"),
                                QStringLiteral("\x07"), QStringLiteral("["),    QStringLiteral("]"),
                                QStringLiteral("P"),     QStringLiteral("\\"), QStringLiteral("0"),
                                QStringLiteral(";"),     QStringLiteral("?"),    QStringLiteral(" "),
                                QStringLiteral("/"),     QStringLiteral("m"),    QStringLiteral("@"),
                                QStringLiteral("~"),     QStringLiteral("("),    QStringLiteral("B"),
                                QStringLiteral("a"),     QStringLiteral("\x7F"), QStringLiteral("\x01"),
                                QStringLiteral("\u00E9"), QStringLiteral("\U0001F600")};
    // The fixed seed makes every run build the same texts, so any disagreement can be repeated.
    QRandomGenerator random(7);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // Lengths run from 0 to 23, so the empty text is covered as well.
        const int length = int(random.bounded(24));
        for (int i = 0; i < length; ++i) {
            // ESC appears three times among the 23 entries, so roughly one pick in eight is an
            // escape.
            text.append(alphabet[random.bounded(int(std::size(alphabet)))]);
        }
        // ASSERT stops at the first disagreement rather than reporting thousands of them.
        ASSERT_EQ(stripAnsi(text), stripWithPattern(text)) << text.toStdString();
    }
}
