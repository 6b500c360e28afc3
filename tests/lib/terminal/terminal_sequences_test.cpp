// Control sequences and modes, each case a screen of a few rows fed some bytes
// and the screen it must show: every row prefixed by "+ " when it continues the
// row above (wrapped at the margin) or "  " when not, then the cursor.
#include "lib/terminal/terminal.h"
#include "lib/terminal/terminal_dump.h"

#include <gtest/gtest.h>

#include <QSize>

#include <string>
#include <vector>

namespace {

// One screen case: the size of a fresh terminal, the bytes fed to it in a single call, and the
// dump it must produce. The name is streamed on failure and is also turned into the generated test
// name.
struct ScreenCase {
    const char *name;
    int cols;
    int rows;
    // Built from a string literal, so it would end at the first NUL byte; no case here contains
    // one. Split and malformed UTF-8 are kept exactly as written.
    std::string input;
    // One line per screen row, with trailing blanks left out but leading blanks kept (ED 1 leaves
    // "     h"). Then "cursor row,col", counted from zero, with ", pending" added while a deferred
    // wrap waits on the last column.
    std::string expected;
};

// Uses the same dump options for every case so that all expected strings share one format.
// Converting to std::string lets gtest print both sides as text on a mismatch.
std::string screenOf(Terminal &t) {
    return dumpScreen(t, TermDumpOptions{false, true, true}).toStdString();
}

// The table is a function-local static, so it is built once, on first use, when
// INSTANTIATE_TEST_SUITE_P below reads it through ValuesIn.
const std::vector<ScreenCase> &screenCases() {
    static const std::vector<ScreenCase> cases = {
        // Deferred wrap: the cursor waits on the last column until the next character.
        {"deferred wrap waits", 10, 3, "0123456789", "  0123456789\n  \n  \ncursor 0,9, pending\n"},
        {"deferred wrap wraps on the next character", 10, 3, "0123456789X",
         "  0123456789\n+ X\n  \ncursor 1,1\n"},
        {"CR LF at the margin wraps nothing", 10, 3, "0123456789\r\nX", "  0123456789\n  X\n  \ncursor 1,1\n"},
        {"CR clears the pending wrap", 10, 3, "0123456789\rX", "  X123456789\n  \n  \ncursor 0,1\n"},
        {"BS clears the pending wrap", 10, 3, "0123456789\bX", "  012345678X\n  \n  \ncursor 0,9, pending\n"},
        {"CUB from the pending wrap", 10, 3, "0123456789\x1b[2DX", "  01234567X9\n  \n  \ncursor 0,9\n"},
        {"EL at the pending wrap erases nothing", 10, 3, "0123456789\x1b[KX",
         "  0123456789\n+ X\n  \ncursor 1,1\n"},
        {"wrap at the bottom scrolls and marks the new row", 4, 2, "abcdefghij",
         "+ efgh\n+ ij\ncursor 1,2\n"},
        {"DECAWM off overwrites the last column", 10, 2, "\x1b[?7l0123456789ABC",
         "  012345678C\n  \ncursor 0,9\n"},
        {"DECAWM on again wraps", 10, 2, "\x1b[?7l0123456789A\x1b[?7h\rabcdefghijk",
         "  abcdefghij\n+ k\ncursor 1,1\n"},
        {"LF and cursor movement keep the marks", 4, 3, "abcdef\x1b[1;1H\n\nxy",
         "  abcd\n+ ef\n  xy\ncursor 2,2\n"},
        {"EL from inside a wrapped row keeps the wrap", 4, 3, "abcdef\x1b[1;3H\x1b[K",
         "  ab\n+ ef\n  \ncursor 0,2\n"},
        {"EL over the whole wrapped row ends the wrap", 4, 3, "abcdef\x1b[1;1H\x1b[K",
         "  \n  ef\n  \ncursor 0,0\n"},
        {"ED 0 from inside a wrapped row ends the wrap", 4, 3, "abcdef\x1b[1;3H\x1b[J",
         "  ab\n  \n  \ncursor 0,2\n"},
        {"ED 1 over the wrapped row ends the wrap", 4, 3, "abcdef\x1b[2;1H\x1b[1J",
         "  \n   f\n  \ncursor 1,0\n"},
        {"erasing the whole next row ends the wrap into it", 4, 3, "abcdefgh\x1b[2;1H\x1b[2KXY",
         "  abcd\n  XY\n  \ncursor 1,2\n"},
        {"ECH over the whole next row ends the wrap into it", 4, 3, "abcdefgh\x1b[2;1H\x1b[4XXY",
         "  abcd\n  XY\n  \ncursor 1,2\n"},
        {"deleting the next row ends the wrap into it", 4, 3, "abcdefgh\x1b[2;1H\x1b[MXY",
         "  abcd\n  XY\n  \ncursor 1,2\n"},
        {"ED 1 inside the wrapped row keeps it", 4, 3, "abcdef\x1b[1;1H\x1b[1J",
         "   bcd\n+ ef\n  \ncursor 0,0\n"},

        // Wide characters.
        {"wide character at the margin wraps whole", 5, 2, "abcd\xe4\xb8\xad",
         "  abcd\n+ \xe4\xb8\xad\ncursor 1,2\n"},
        {"wide character at the margin without autowrap is dropped", 5, 2, "\x1b[?7labcd\xe4\xb8\xad",
         "  abcd\n  \ncursor 0,4\n"},
        {"wide character filling the row waits to wrap", 4, 2, "ab\xe4\xb8\xad", "  ab\xe4\xb8\xad\n  \ncursor 0,3, pending\n"},
        {"overwriting the right half blanks the left", 6, 1, "\xe4\xb8\xad\x1b[1;2Hx", "   x\ncursor 0,2\n"},
        {"overwriting the left half blanks the right", 6, 1, "\xe4\xb8\xad\x1b[1;1Hx", "  x\ncursor 0,1\n"},
        {"ICH on the right half blanks the character", 6, 1, "a\xe4\xb8\xad" "b\x1b[1;3H\x1b[@",
         "  a   b\ncursor 0,2\n"},
        {"ICH pushes a wide character off the margin", 6, 1, "1234\xe4\xb8\xad\x1b[1;1H\x1b[@", "   1234\ncursor 0,0\n"},
        {"DCH of the left half blanks the right", 6, 1, "a\xe4\xb8\xad" "b\x1b[1;2H\x1b[P", "  a b\ncursor 0,1\n"},
        {"ECH on the right half erases the character", 6, 1, "a\xe4\xb8\xad" "b\x1b[1;3H\x1b[X",
         "  a  b\ncursor 0,2\n"},
        {"IL and DL move rows with wide characters", 6, 4, "1\r\n2\xe4\xb8\xad\r\n3\r\n4\x1b[2;1H\x1b[L",
         "  1\n  \n  2\xe4\xb8\xad\n  3\ncursor 1,0\n"},
        {"DL pulls rows up inside the screen", 6, 4, "1\r\n2\xe4\xb8\xad\r\n3\r\n4\x1b[1;3H\x1b[M",
         "  2\xe4\xb8\xad\n  3\n  4\n  \ncursor 0,0\n"},
        {"IL inside a scrolling region", 4, 4, "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1b[L",
         "  1\n  \n  2\n  4\ncursor 1,0\n"},
        {"IL outside the region does nothing", 4, 4, "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[4;1H\x1b[L",
         "  1\n  2\n  3\n  4\ncursor 3,0\n"},

        // Combining marks.
        {"combining mark joins the character before", 6, 1, "e\xcc\x81x", "  e\xcc\x81x\ncursor 0,2\n"},
        {"combining mark after a pending wrap joins the last column", 4, 2, "abce\xcc\x81x",
         "  abce\xcc\x81\n+ x\ncursor 1,1\n"},
        {"combining mark on a wide character", 4, 1, "\xe4\xb8\xad\xcc\x81", "  \xe4\xb8\xad\xcc\x81\ncursor 0,2\n"},
        {"combining mark at the start of a row is dropped", 4, 1, "\xcc\x81x", "  x\ncursor 0,1\n"},

        // Erasing.
        {"ED 0 from the cursor", 4, 3, "abcd\r\nefgh\r\nijkl\x1b[2;3H\x1b[J", "  abcd\n  ef\n  \ncursor 1,2\n"},
        {"ED 1 to the cursor", 4, 3, "abcd\r\nefgh\r\nijkl\x1b[2;3H\x1b[1J", "  \n     h\n  ijkl\ncursor 1,2\n"},
        {"ED 2 clears all and keeps the cursor", 4, 3, "abcd\r\nefgh\x1b[2J", "  \n  \n  \ncursor 1,3, pending\n"},
        {"EL 1 and EL 2", 4, 2, "abcd\r\nefgh\x1b[1;2H\x1b[1K\x1b[2;2H\x1b[2K", "    cd\n  \ncursor 1,1\n"},
        {"erase uses the background colour", 4, 1, "abcd\x1b[41m\x1b[1;2H\x1b[K", "  a\ncursor 0,1\n"},

        // Cursor movement, saving, origin mode.
        {"CUP, CUU, CUD, CUF, CUB clamp to the screen", 5, 3, "\x1b[9;9HA\x1b[9A\x1b[9DB\x1b[9BC\x1b[2;2H\x1b[CD",
         "  B\n    D\n   C  A\ncursor 1,3\n"},
        {"DECSC and DECRC restore position and pen", 6, 2, "\x1b[2;3H\x1b[31m\x1b" "7\x1b[0m\x1b[1;1Ha\x1b" "8b",
         "  a\n    b\ncursor 1,3\n"},
        {"CSI s and CSI u save and restore", 6, 2, "ab\x1b[s\r\nxy\x1b[uc", "  abc\n  xy\ncursor 0,3\n"},
        {"DECOM: CUP is relative to the region", 6, 5, "\x1b[2;4r\x1b[?6h\x1b[1;1Ha\x1b[9;1Hb",
         "  \n  a\n  \n  b\n  \ncursor 3,1\n"},
        {"DECOM off: CUP is absolute again", 6, 5, "\x1b[2;4r\x1b[?6h\x1b[?6l\x1b[1;1Ha",
         "  a\n  \n  \n  \n  \ncursor 0,1\n"},
        {"CNL, CPL, CHA, VPA, HPR, VPR", 6, 4, "\x1b[2Ea\x1b[Fb\x1b[5Gc\x1b[3dd\x1b[2ae\x1b[ef",
         "  \n  b   c\n  a    e\n       f\ncursor 3,5, pending\n"},

        // Tab stops.
        {"default tab stops every eight columns", 20, 1, "a\tb\tc", "  a       b       c\ncursor 0,17\n"},
        {"tab stops at the end stop at the margin", 12, 1, "a\t\t\tb", "  a          b\ncursor 0,11, pending\n"},
        {"HTS sets, TBC 0 clears one, TBC 3 clears all", 20, 3,
         "\x1b[4G\x1bH\rx\ty\x1b[1;9H\x1b[g\r\n\tz\x1b[3g\r\n\tw",
         "  x  y\n     z\n                     w\ncursor 2,19, pending\n"},
        {"CHT and CBT", 30, 1, "\x1b[2Ia\x1b[Zb\x1b[3Z\x1b[Ic", "          c       b\ncursor 0,9\n"},

        // Scrolling.
        {"scrolling region keeps the rows outside it", 4, 4, "top\x1b[2;3r\x1b[3;1Ha\nb\nc\x1b[4;1Hend",
         "  top\n   b\n    c\n  end\ncursor 3,3\n"},
        {"RI at the top of the region scrolls down", 4, 3, "a\r\nb\r\nc\x1b[1;1H\x1bMz", "  z\n  a\n  b\ncursor 0,1\n"},
        {"SU and SD", 4, 3, "a\r\nb\r\nc\x1b[S\x1b[2T", "  \n  \n  b\ncursor 2,1\n"},
        {"REP repeats the last character", 8, 1, "ab\x1b[3b", "  abbbb\ncursor 0,5\n"},
        {"DECCOLM clears the screen and keeps the width", 4, 3, "ab\x1b[2;3r\x1b[2;2H\x1b[?3hx\n\n\n",
         "  \n  \n  \ncursor 2,1\n"},  // x scrolled off: the margins are gone
        {"DECALN fills with E", 3, 2, "xy\x1b#8", "  EEE\n  EEE\ncursor 0,0\n"},

        // Alternate screens.
        {"1049 saves the cursor and restores the main screen", 6, 2, "main\x1b[?1049hALT\x1b[?1049lX",
         "  mainX\n  \ncursor 0,5\n"},
        {"1049 clears the alternate screen each time", 6, 2, "\x1b[?1049hold\x1b[?1049l\x1b[?1049h",
         "  \n  \ncursor 0,0\n"},
        {"47 keeps the alternate content and the cursor", 6, 2,
         "\x1b[?47hold\x1b[?47lm\x1b[?47h", "  old\n  \ncursor 0,4\n"},
        {"1047 clears the alternate screen on leaving", 6, 2, "\x1b[?1047hold\x1b[?1047l\x1b[?47h",
         "  \n  \ncursor 0,3\n"},
        {"1048 saves and restores the cursor only", 6, 2, "ab\x1b[?1048h\r\ncd\x1b[?1048lx",
         "  abx\n  cd\ncursor 0,3\n"},

        // Modes 4 and 20.
        {"IRM inserts", 6, 1, "abc\x1b[1;1H\x1b[4hxy\x1b[4lz", "  xyzbc\ncursor 0,3\n"},
        {"LNM makes LF return", 6, 2, "\x1b[20hab\ncd", "  ab\n  cd\ncursor 1,2\n"},

        // Character sets.
        {"DEC special graphics through G0 and through SO", 12, 1,
         "\x1b(0lqk\x1b(B|\x1b)0\x0exjm\x0fx",
         "  \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90|\xe2\x94\x82\xe2\x94\x98\xe2\x94\x94x\ncursor 0,8\n"},
        {"UK set shows the pound sign", 4, 1, "\x1b(A#\x1b(B#", "  \xc2\xa3#\ncursor 0,2\n"},

        // Strings and malformed input.
        {"OSC ends with BEL, DCS with ST, APC, PM and SOS are dropped", 20, 1,
         "a\x1b]0;title\x07" "b\x1bP1$r\x1b\\c\x1b_apc\x1b\\d\x1b^pm\x1b\\e\x1bXsos\x1b\\f", "  abcdef\ncursor 0,6\n"},
        {"ESC inside a string starts a new sequence", 10, 1, "\x1b]2;x\x1b[31mred", "  red\ncursor 0,3\n"},
        {"CAN aborts a sequence", 10, 1, "\x1b[31\x18x", "  x\ncursor 0,1\n"},
        {"controls inside CSI act at once", 10, 2, "ab\x1b[\r2Cx", "  abx\n  \ncursor 0,3\n"},
        {"malformed UTF-8 shows replacement characters", 10, 1, "\xc3" "A\xff\xe2\x82", "  \xef\xbf\xbd" "A\xef\xbf\xbd\ncursor 0,3\n"},
        {"C1 controls in UTF-8 are ignored", 10, 1, "a\xc2\x9b" "31mb", "  a31mb\ncursor 0,5\n"},
        {"unknown sequences are ignored", 10, 1, "a\x1b[?99hb\x1b[>4;2mc\x1b[12;34;56tx\x1b=\x1b>d", "  abcxd\ncursor 0,5\n"},
        {"RIS clears everything", 6, 2, "\x1b[?7l\x1b[31mab\x1b" "c\r\x1b[?7h0123456", "  012345\n+ 6\ncursor 1,1\n"},
    };
    // The reference stays valid for the whole run because the vector is static.
    return cases;
}

// No state of its own. Each case builds its own Terminal, so no screen content, mode or tab stop
// carries from one case to the next.
class ScreenTable : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenTable, ShowsTheExpectedScreen) {
    const ScreenCase &c = GetParam();
    // The constructor takes columns first, while the dump's cursor line gives the row first.
    Terminal t(c.cols, c.rows);
    // The whole input goes in one call. Cutting a character across calls is covered by the UTF-8
    // tests further down.
    t.feed(c.input.data(), c.input.size());
    // The readable case name is streamed because the generated test name has its spaces and
    // punctuation replaced.
    EXPECT_EQ(screenOf(t), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sequences, ScreenTable, ::testing::ValuesIn(screenCases()),
                         [](const ::testing::TestParamInfo<ScreenCase> &info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other byte becomes '_'. The cast to unsigned char keeps bytes above
                             // 127 in the range isalnum accepts.
                             std::string name;
                             for (char ch : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             // Appending the index keeps names unique even if two descriptions map
                             // to the same string. For example, "EL 1 and EL 2" becomes
                             // "EL_1_and_EL_2_" followed by its index.
                             return name + "_" + std::to_string(info.index);
                         });

// Replies the host waits for.
struct ReplyCase {
    // Replies are checked on a fixed 80 by 24 terminal, so each case needs only its input and the
    // bytes expected back.
    const char *name;
    std::string input;
    // Every byte the terminal writes back for the input, concatenated in order. An empty string
    // means nothing at all may be written.
    std::string reply;
};

// Like ScreenTable, this keeps no state; each case makes its own Terminal and handler.
class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTable, Answers) {
    const ReplyCase &c = GetParam();
    // At 80 by 24, every position the CPR cases use, up to the scrolling region's bottom at row
    // 10, is on screen.
    Terminal t(80, 24);
    std::string out;
    // A reply may come through several calls, so appending keeps all of them in order for the
    // single comparison at the end.
    t.setOutputHandler([&](const QString &text) { out += text.toStdString(); });
    t.feed(c.input.data(), c.input.size());
    // toStdString encodes as UTF-8; every expected reply here is plain ASCII, so the comparison is
    // byte for byte.
    EXPECT_EQ(out, c.reply) << c.name;
}

// CPR with origin mode: the region spans rows 5 to 10, DECOM is on, and CUP 2;3 puts the cursor on
// screen row 6. The report still says 2;3, relative to the region. Turning DECOM off homes the
// cursor, so the report becomes 1;1. DECRQM answers 1 for set, 2 for reset and 0 for an unknown
// mode. Names are "case_" plus the index because the descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTable,
    ::testing::Values(
        ReplyCase{"DA1", "\x1b[c\x1b[0c", "\x1b[?62;22c\x1b[?62;22c"},
        ReplyCase{"DECID", "\x1bZ", "\x1b[?62;22c"},
        ReplyCase{"DA2", "\x1b[>c\x1b[>0c", "\x1b[>1;10;0c\x1b[>1;10;0c"},
        ReplyCase{"DSR status", "\x1b[5n", "\x1b[0n"},
        ReplyCase{"CPR", "\x1b[5;7H\x1b[6n", "\x1b[5;7R"},
        ReplyCase{"CPR honours origin mode", "\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
        ReplyCase{"CPR after origin mode is off", "\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[?6l\x1b[6n", "\x1b[1;1R"},
        ReplyCase{"DECXCPR", "\x1b[3;4H\x1b[?6n", "\x1b[?3;4;1R"},
        ReplyCase{"DECRQM private set and reset", "\x1b[?2004h\x1b[?2004$p\x1b[?1049$p", "\x1b[?2004;1$y\x1b[?1049;2$y"},
        ReplyCase{"DECRQM of modes programs ask about", "\x1b[?2026$p\x1b[?7$p\x1b[?1006h\x1b[?1006$p",
                  "\x1b[?2026;2$y\x1b[?7;1$y\x1b[?1006;1$y"},
        ReplyCase{"DECRQM unknown mode", "\x1b[?9999$p", "\x1b[?9999;0$y"},
        ReplyCase{"DECRQM ANSI modes", "\x1b[4h\x1b[4$p\x1b[20$p", "\x1b[4;1$y\x1b[20;2$y"},
        // Nothing the host wrote comes back.
        ReplyCase{"no title report", "\x1b]2;secret\x07\x1b[21t\x1b[20t", ""},
        ReplyCase{"no clipboard read", "\x1b]52;c;?\x07\x1b]52;c;c2VjcmV0\x07", ""},
        ReplyCase{"no DECRQSS", "\x1bP$qm\x1b\\\x1bP$q\"p\x1b\\", ""},
        ReplyCase{"no colour query answers", "\x1b]10;?\x07\x1b]11;?\x1b\\\x1b]4;1;?\x07", ""},
        ReplyCase{"no version report", "\x1b[>q\x1b[>0q", ""}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return "case_" + std::to_string(info.index); });

// Mode flags are read through one reference taken before any feed, so every check sees the state
// left by the feeds before it. The order matters: 1003 after 1002 replaces the tracking level
// rather than adding to it. Later, CSI ?1000 l turns tracking off even though 1003 was the last
// level set.
TEST(Modes, AreTrackedForTheViewAndTheEncoders) {
    Terminal t(80, 24);
    const TermModes &m = t.modes();
    t.feed("\x1b[?1h\x1b=\x1b[?5h\x1b[?12h\x1b[?25l\x1b[?1004h\x1b[?2004h\x1b[?2026h\x1b[?1002h\x1b[?1015h\x1b[6 q");
    EXPECT_TRUE(m.cursorKeysApp);
    EXPECT_TRUE(m.keypadApp);
    EXPECT_TRUE(m.reverseVideo);
    EXPECT_TRUE(m.cursorBlink == false);  // DECSCUSR 6 is a steady bar
    EXPECT_FALSE(m.cursorVisible);
    // The cursor state exposed for drawing follows DECTCEM as well as the modes struct.
    EXPECT_FALSE(t.cursor().visible);
    EXPECT_TRUE(m.focusEvents);
    EXPECT_TRUE(m.bracketedPaste);
    EXPECT_TRUE(m.synchronizedOutput);
    EXPECT_EQ(m.mouseTracking, TermMouseTracking::Drag);
    EXPECT_EQ(m.mouseEncoding, TermMouseEncoding::Urxvt);
    EXPECT_EQ(m.cursorShape, TermCursorShape::Bar);
    t.feed("\x1b[?1003h");
    EXPECT_EQ(m.mouseTracking, TermMouseTracking::Motion);
    // ESC > undoes the earlier ESC =, and resetting 1015 and 1006 brings the encoding back to
    // Default. Focus events are deliberately left on here, so that RIS below is what clears them.
    t.feed("\x1b[?1000l\x1b[?1015l\x1b[?1006l\x1b[?1l\x1b>\x1b[?5l\x1b[?25h\x1b[?2004l");
    EXPECT_EQ(m.mouseTracking, TermMouseTracking::Off);
    EXPECT_EQ(m.mouseEncoding, TermMouseEncoding::Default);
    EXPECT_FALSE(m.cursorKeysApp);
    EXPECT_FALSE(m.keypadApp);
    EXPECT_FALSE(m.reverseVideo);
    EXPECT_TRUE(m.cursorVisible);
    EXPECT_FALSE(m.bracketedPaste);
    t.feed("\x1b[?1049h");
    EXPECT_TRUE(m.altScreen);
    // RIS leaves the alternate screen and clears focus events. No feed before it turns either off,
    // so both checks show the reset.
    t.feed("\x1b" "c");
    EXPECT_FALSE(m.altScreen);
    EXPECT_FALSE(m.focusEvents);
}

// Colours and attributes in every form programs write them.
TEST(Sgr, SetsColoursAndAttributes) {
    // The expected pen of the first cell after the SGR is written. TermColor{} is the default
    // colour, and attrs is the bit set of kAttr flags.
    struct Case {
        std::string sgr;
        TermColor fg;
        TermColor bg;
        uint16_t attrs;
    };
    // Both SGR forms are covered: semicolons and colons. "38:2::1:2:3" has an empty colour-space
    // slot before the RGB, while "48:2:4:5:6" has none, and both give plain RGB. "38;5;300" is out
    // of range and sets no colour, yet the following 1 still makes the text bold. "31;38;5" is cut
    // short, so the 31 already applied stays. 22 through 29 and 55 clear what 1 through 9 and 53
    // set.
    const std::vector<Case> cases = {
        {"\x1b[31;42m", TermColor::indexed(1), TermColor::indexed(2), 0},
        {"\x1b[91;102m", TermColor::indexed(9), TermColor::indexed(10), 0},
        {"\x1b[38;5;200;48;5;17m", TermColor::indexed(200), TermColor::indexed(17), 0},
        {"\x1b[38:5:200m\x1b[48:5:17m", TermColor::indexed(200), TermColor::indexed(17), 0},
        {"\x1b[38;2;1;2;3;48;2;250;251;252m", TermColor::rgb(1, 2, 3), TermColor::rgb(250, 251, 252), 0},
        {"\x1b[38:2::1:2:3m\x1b[48:2:4:5:6m", TermColor::rgb(1, 2, 3), TermColor::rgb(4, 5, 6), 0},
        {"\x1b[38;2;1;2;3;1m", TermColor::rgb(1, 2, 3), TermColor{}, kAttrBold},
        {"\x1b[1;2;3;4;5;7;8;9;53m", TermColor{}, TermColor{},
         kAttrBold | kAttrFaint | kAttrItalic | kAttrUnderline | kAttrBlink | kAttrInverse | kAttrInvisible |
             kAttrStrike | kAttrOverline},
        {"\x1b[1;2;3;4;5;7;8;9;53m\x1b[22;23;24;25;27;28;29;55m", TermColor{}, TermColor{}, 0},
        {"\x1b[4:3m", TermColor{}, TermColor{}, kAttrUnderline},
        {"\x1b[4:2m", TermColor{}, TermColor{}, kAttrDoubleUnderline},
        {"\x1b[21m", TermColor{}, TermColor{}, kAttrDoubleUnderline},
        {"\x1b[4m\x1b[4:0m", TermColor{}, TermColor{}, 0},
        {"\x1b[31;41m\x1b[39;49m", TermColor{}, TermColor{}, 0},
        {"\x1b[1;31m\x1b[m", TermColor{}, TermColor{}, 0},
        {"\x1b[58:2::9:9:9;4m", TermColor{}, TermColor{}, kAttrUnderline},  // underline colour: taken, not shown
        {"\x1b[38;5;300;1m", TermColor{}, TermColor{}, kAttrBold},            // out of range: no colour
        {"\x1b[31;38;5m", TermColor::indexed(1), TermColor{}, 0},             // cut short
    };
    // Each case gets a fresh one-row terminal, so no attribute from an earlier case can leak into
    // the cell under test.
    for (const Case &c : cases) {
        Terminal t(10, 1);
        // Writing "x" stores the pen in cell 0, which is the only way the test reads it back.
        t.feed(c.sgr + "x");
        const TermCell &cell = t.screenRow(0)[0];
        EXPECT_EQ(cell.ch, U'x');
        // substr(1) drops the leading ESC so the failure message prints only the readable rest of
        // the sequence.
        EXPECT_EQ(cell.fg, c.fg) << c.sgr.substr(1);
        EXPECT_EQ(cell.bg, c.bg) << c.sgr.substr(1);
        EXPECT_EQ(cell.attrs, c.attrs) << c.sgr.substr(1);
    }
}

// The OSC string is never terminated and runs 10 bytes past Terminal::kMaxStringLength. For CR to
// return to column 0 and "ok" to show, the parser must have left the string once the limit was
// passed.
TEST(Strings, LongStringIsCutOffAndTextShowsAgain) {
    Terminal t(10, 1);
    std::string input = "\x1b]52;c;";
    input.append(size_t(Terminal::kMaxStringLength) + 10, 'A');
    t.feed(input);
    t.feed("\rok");
    // rowText numbers history rows before screen rows, so historySize() is the first screen row;
    // the last two arguments pick its first two columns.
    EXPECT_EQ(t.rowText(t.historySize(), 0, 2), QStringLiteral("ok"));
}

// The four bytes go in one call each. Nothing may show until the last byte arrives; then the
// character takes two cells, so the cursor ends on column 2.
TEST(Utf8, CharacterSplitBetweenFeedsIsShownOnce) {
    Terminal t(10, 1);
    const std::string emoji = "\xf0\x9f\x98\x80";  // U+1F600, two cells
    for (char byte : emoji) {
        EXPECT_EQ(t.rowText(0), QString()) << "nothing shown before the last byte";
        t.feed(&byte, 1);
    }
    EXPECT_EQ(t.rowText(0), QString::fromUtf8(emoji.c_str()));
    EXPECT_EQ(t.cursor().col, 2);

    // A lone lead byte stays held and is reported by hasIncompleteUtf8 until flushIncompleteUtf8
    // turns it into exactly one U+FFFD.
    t.feed("\xe2");
    EXPECT_TRUE(t.hasIncompleteUtf8());
    t.flushIncompleteUtf8();
    EXPECT_FALSE(t.hasIncompleteUtf8());
    EXPECT_EQ(t.rowText(0), QString::fromUtf8(emoji.c_str()) + QChar(0xFFFD));

    t.feed("\xe2\x82");
    // Discarding drops the two held bytes without adding a replacement. The next continuation byte
    // then stands alone and gets its own U+FFFD, so the row gains exactly one more.
    t.discardIncompleteUtf8();
    t.feed("\xac");  // a lone continuation byte after the discarded start
    EXPECT_EQ(t.rowText(0), QString::fromUtf8(emoji.c_str()) + QChar(0xFFFD) + QChar(0xFFFD));
}

// The same input fed as raw bytes and as decoded text must give identical dumps with all three
// options on, so attributes and wide cells are compared as well as characters.
TEST(Utf8, TextFeedMatchesByteFeed) {
    Terminal bytes(20, 2);
    Terminal text(20, 2);
    const char *input = "\x1b[1mgr\xc3\xbc\xc3\x9f \xe4\xb8\xad\xe6\x96\x87\x1b[0m \xf0\x9f\x98\x80!";
    bytes.feed(input);
    text.feed(QStringView(QString::fromUtf8(input)));
    EXPECT_EQ(dumpScreen(bytes, {true, true, true}), dumpScreen(text, {true, true, true}));
}

} // namespace

// REP leaves the screen and the cursor exactly as the same character
// written that many times more would, however large the count: long repeats
// scroll many screens, and where the cursor ends depends on the count.
TEST(Repeat, EndsAsTheCharacterWrittenThatManyTimes) {
    // Every setup starts from the same filled screen and then places the cursor, so the two
    // terminals differ only in how the characters arrive.
    struct Setup {
        const char *name;
        std::string prefix; // after the screen was filled with text
    };
    // The prefixes rely on clamping: 99;99 goes to the last row and column. CSI 99;1 H, then CSI
    // 99 C, then "q" leaves a wrap pending on the last column before REP runs.
    const Setup setups[] = {
        {"home", "\x1b[H"},
        {"middle of the screen", "\x1b[3;4H"},
        {"last row, last column", "\x1b[99;99H"},
        {"pending wrap", "\x1b[99;1H\x1b[99C" "q"},
        {"inside a scroll region", "\x1b[2;4r\x1b[3;2H"},
        {"below the scroll region", "\x1b[2;3r\x1b[5;2H"},
        {"above the scroll region", "\x1b[3;5r\x1b[1;3H"},
        {"without autowrap", "\x1b[?7l\x1b[2;3H"},
        {"insert mode", "\x1b[4h\x1b[2;2H"},
        {"coloured pen", "\x1b[41;33m\x1b[2;2H"},
    };
    // One ASCII character, one single-cell character outside ASCII, and one two-cell character, so
    // both widths meet the row end.
    const std::string characters[] = {"a", "\xe2\x96\x88" /* U+2588, one cell */, "\xe5\xae\xbd" /* two cells */};
    const QSize sizes[] = {QSize(80, 24), QSize(7, 5)};
    for (const QSize size : sizes) {
        const int cols = size.width();
        const int cells = cols * size.height();
        // Counts probe each side of a row end, a full screen, and several screens. For 7 by 5 the
        // size is 35 cells, giving 1, 6, 7, 8, 34, 35, 36, 142 and 9999; for 80 by 24 it is 1920
        // cells.
        const int counts[] = {1, cols - 1, cols, cols + 1, cells - 1, cells, cells + 1, 3 * cells + 37, 9999};
        std::string fill;
        for (int r = 0; r < size.height(); ++r) {
            // Each line is longer than 7 columns, so on the small screen the fill already wraps
            // and scrolls before the cursor is homed.
            fill += "row " + std::to_string(r) + " with some text on it\r\n";
        }
        fill += "\x1b[H";
        for (const Setup &setup : setups) {
            for (const std::string &ch : characters) {
                for (const int count : counts) {
                    Terminal repeated(cols, size.height());
                    Terminal written(cols, size.height());
                    std::string rep = fill + setup.prefix + ch + "\x1b[" + std::to_string(count) + "b";
                    std::string literal = fill + setup.prefix;
                    // REP repeats the character before it count times, so the literal side writes
                    // it count + 1 times; i runs from 0 up to count inclusive.
                    for (int i = 0; i <= count; ++i) {
                        literal += ch;
                    }
                    // And what comes after lands in the same place.
                    rep += "XY\r\nZ";
                    // The trailing text shows that the cursor position and any pending wrap match,
                    // not just the cells.
                    literal += "XY\r\nZ";
                    repeated.feed(rep.data(), rep.size());
                    written.feed(literal.data(), literal.size());
                    const TermDumpOptions all{true, true, true};
                    // ASSERT stops at the first mismatch. There are 540 combinations (2 sizes × 10
                    // setups × 3 characters × 9 counts), and one cause would otherwise fail many
                    // of them.
                    ASSERT_EQ(dumpScreen(repeated, all).toStdString(), dumpScreen(written, all).toStdString())
                        << setup.name << ", " << cols << " columns, character " << ch << ", count " << count;
                }
            }
        }
    }
}
