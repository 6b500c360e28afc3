// The screen model around the parser: widths, history, resizing, text
// extraction, selection and damage.
#include "lib/terminal/char_width.h"
#include "lib/terminal/terminal.h"
#include "lib/terminal/terminal_dump.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the screen model that sits behind the parser: character widths, the scrollback history
// and its limit, resizing, text extraction across wrapped rows, word, cell and pixel selection,
// cell geometry and damage reports. Rows are addressed absolutely, so row 0 is the oldest history
// line and row historySize() is the top screen row. Selections keep to their text while lines move
// into the history. Each test builds a Terminal, feeds bytes as a host would and then reads the
// model back. The screenOf helper dumps the visible screen, and each row in the dump appears
// prefixed by two spaces.
std::string screenOf(const Terminal &t) {
    return dumpScreen(t, TermDumpOptions{false, true, false}).toStdString();
}

TEST(CharWidth, FollowsEastAsianWidthEmojiAndMarks) {
    struct Case {
        char32_t cp;
        int width;
    };
    // Combining marks, zero-width joiners, variation selector 16 and Hangul medial jamo take no
    // cell. Wide East Asian forms and emoji take two cells.
    const Case cases[] = {
        {U'a', 1},      {0x00E9, 1},   {0x00AD, 1},  // soft hyphen is shown
        {0x0301, 0},    {0x20DD, 0},   {0x200B, 0},   {0x200D, 0},  {0xFE0F, 0},  {0x1160, 0},
        {0x4E2D, 2},    {0xAC00, 2},   {0xFF21, 2},   {0x3000, 2},  {0x1F600, 2}, {0x1F44D, 2},
        {0x20000, 2},   {0x2603, 1},   {0x2764, 1},   // text-presentation symbols stay narrow
        {0x0915, 1},    {0x093E, 1},   // spacing marks take a cell
        {0x03B1, 1},    {0x2500, 1},   {0xE000, 1},   {0x10FFFF, 1},
    };
    for (const Case &c : cases) {
        // The code point is printed in hex so that a failing entry can be found.
        EXPECT_EQ(charWidth(c.cp), c.width) << std::hex << uint32_t(c.cp);
    }
}

TEST(History, KeepsScrolledLinesUpToItsLimitOldestFirst) {
    // The screen is 20 columns by 3 rows, with a history limit of 100 lines.
    Terminal t(20, 3, 100);
    for (int i = 0; i < 150; ++i) {
        t.feed("line " + std::to_string(i) + "\r\n");
    }
    // 148 lines left the screen (the screen shows 148, 149 and the empty row).
    EXPECT_EQ(t.historySize(), 100);
    EXPECT_EQ(t.rowText(0), QStringLiteral("line 48"));
    EXPECT_EQ(t.rowText(99), QStringLiteral("line 147"));
    EXPECT_EQ(t.rowText(100), QStringLiteral("line 148"));
    // 100 history rows plus the 3 screen rows.
    EXPECT_EQ(t.totalRows(), 103);
}

TEST(History, DefaultHoldsTwentyFiveThousandLinesCompactly) {
    Terminal t(80, 24);
    EXPECT_EQ(t.historyLimit(), 25000);
    std::string chunk;
    for (int i = 0; i < 30000; ++i) {
        // Each line carries SGR codes. rowText returns only the characters, so the check below
        // sees a bare number.
        chunk += "\x1b[32m" + std::to_string(i) + "\x1b[0m some ordinary output text of a build log line\r\n";
    }
    t.feed(chunk);
    EXPECT_EQ(t.historySize(), 25000);
    EXPECT_EQ(t.rowText(0).left(5), QStringLiteral("4977 "));
}

TEST(History, LinesComeBackWithAttributesWideCharactersAndMarks) {
    Terminal t(8, 2);
    // "ab" is bold, indexed red, on an rgb(1,2,3) background. The CJK character fills cells 2 and
    // 3, and e with a combining acute shares cell 4. Two blue-background spaces fill cells 5 and
    // 6. The three CR LFs push this row and "x" into the history.
    t.feed("\x1b[1;31;48;2;1;2;3mab\x1b[0m\xe4\xb8\xad" "e\xcc\x81\x1b[44m  \x1b[0m\r\nx\r\ny\r\n");
    ASSERT_EQ(t.historySize(), 2);
    TermLine line = t.line(0);
    ASSERT_EQ(line.cells.size(), 8u);
    EXPECT_EQ(line.cells[0].ch, U'a');
    EXPECT_EQ(line.cells[0].fg, TermColor::indexed(1));
    EXPECT_EQ(line.cells[0].bg, TermColor::rgb(1, 2, 3));
    EXPECT_EQ(line.cells[0].attrs, kAttrBold);
    EXPECT_EQ(line.cells[2].ch, U'\u4E2D');
    EXPECT_TRUE(line.cells[2].isWide());
    EXPECT_TRUE(line.cells[3].isWideTail());
    // The combining mark is stored in the same cell as its base letter, not in a cell of its own.
    EXPECT_EQ(line.cellChars(4), std::u32string(U"e\u0301"));
    EXPECT_EQ(line.cells[5].bg, TermColor::indexed(4));
    EXPECT_EQ(line.cells[6].bg, TermColor::indexed(4));
    EXPECT_TRUE(line.cells[7].isEmpty());
    // rowText keeps the two spaces that were written but drops the empty cell 7.
    EXPECT_EQ(t.rowText(0), QString::fromUtf8("ab\xe4\xb8\xad" "e\xcc\x81  "));
}

TEST(History, ContinuationMarksSurviveTheHistory) {
    Terminal t(4, 2);
    // Eight letters on a four-column screen wrap once, so "efgh" is a continuation row.
    t.feed("abcdefgh\r\nxy\r\nz");
    // abcd / efgh (wrapped) / xy / z: two lines went into the history.
    ASSERT_EQ(t.historySize(), 2);
    EXPECT_FALSE(t.isContinuation(0));
    EXPECT_TRUE(t.isContinuation(1));
    EXPECT_FALSE(t.isContinuation(2));
    // A continuation row joins the previous one without a newline, while real line ends become
    // newlines.
    EXPECT_EQ(t.textRange({0, 0}, {3, 3}), QStringLiteral("abcdefgh\nxy\nz"));
}

TEST(History, AlternateScreenAndRegionsKeepNone) {
    Terminal t(10, 3);
    // Lines scrolled on the alternate screen never reach the history.
    t.feed("\x1b[?1049h1\r\n2\r\n3\r\n4\r\n5\x1b[?1049l");
    EXPECT_EQ(t.historySize(), 0);
    // The scroll region covers rows 2 to 3, not the top row, so scrolling inside it keeps nothing.
    t.feed("\x1b[2;3r\x1b[3;1H1\n2\n3\n");
    EXPECT_EQ(t.historySize(), 0);
    // With the region reset, a newline on the bottom row scrolls the whole screen and keeps one
    // line.
    t.feed("\x1b[r\x1b[3;1Hbottom\n");
    EXPECT_EQ(t.historySize(), 1);
    // ED 3 empties the history.
    t.feed("\x1b[3J");
    EXPECT_EQ(t.historySize(), 0);
}

TEST(Resize, ShrinkingKeepsTheCursorRowAndGrowingTakesLinesBack) {
    Terminal t(10, 5);
    t.feed("1\r\n2\r\n3\r\n4\r\n5");
    // Shrinking from the top keeps the cursor's row on screen: "1" and "2" go into the history and
    // the cursor moves from row 4 to row 2.
    t.resize(10, 3);
    EXPECT_EQ(t.historySize(), 2);
    EXPECT_EQ(screenOf(t), "  3\n  4\n  5\n");
    EXPECT_EQ(t.cursor().row, 2);
    // Growing pulls history lines back first and adds an empty row only once the history is empty,
    // so the cursor returns to row 4.
    t.resize(10, 6);
    EXPECT_EQ(t.historySize(), 0);
    EXPECT_EQ(screenOf(t), "  1\n  2\n  3\n  4\n  5\n  \n");
    EXPECT_EQ(t.cursor().row, 4);
    EXPECT_EQ(t.cursor().col, 1);
}

TEST(Resize, ColumnsCutAndPadRowsAndResetTheMargins) {
    Terminal t(6, 3);
    // The CJK character fills columns 4 and 5, and a scroll region of rows 2 to 3 is set.
    t.feed("abcd\xe4\xb8\xad\r\n\x1b[2;3r");
    // Cutting to 5 columns would split the wide character, so the whole character goes and "abcd"
    // is left.
    t.resize(5, 3);
    EXPECT_EQ(screenOf(t), "  abcd\n  \n  \n");
    t.resize(8, 3);
    t.feed("\x1b[3;1H\n");  // scrolls the whole screen: the margins are gone
    EXPECT_EQ(t.historySize(), 1);
    EXPECT_EQ(t.cols(), 8);
    // Sizes below one are clamped to a 1x1 screen.
    t.resize(0, -4);
    EXPECT_EQ(t.cols(), 1);
    EXPECT_EQ(t.rows(), 1);
}

TEST(Resize, AlternateScreenAndSavedCursorFollow) {
    Terminal t(10, 4);
    // 1049 saves the cursor at row 3 and switches to the alternate screen, where "alt" is written
    // on the bottom row.
    t.feed("a\r\nb\r\nc\r\nd\x1b[?1049h\x1b[4;1Halt");
    t.resize(10, 2);
    // The alternate screen also keeps its bottom rows when shrinking.
    EXPECT_EQ(screenOf(t), "  \n  alt\n");
    t.feed("\x1b[?1049l");
    EXPECT_EQ(screenOf(t), "  c\n  d\n");
    // The main screen lost "a" and "b" to the shrink, so the saved cursor moves from row 3 to row
    // 1.
    EXPECT_EQ(t.cursor().row, 1);
}

TEST(Text, RowTextAndRangesFollowWrapping) {
    const QString cjk = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87");
    Terminal t(5, 4);
    // "hello world" spans three rows on five columns: "hello", " worl" and "d".
    t.feed("hello world");
    EXPECT_EQ(t.rowText(0), QStringLiteral("hello"));
    EXPECT_TRUE(t.isContinuation(1));
    EXPECT_TRUE(t.isContinuation(2));
    EXPECT_EQ(t.textRange({0, 0}, {2, 4}), QStringLiteral("hello world"));

    Terminal u(8, 2);
    // CUF 2 leaves columns 2 and 3 empty, and "cd" lands in columns 4 and 5.
    u.feed("ab\x1b[2Ccd\r\n\xe4\xb8\xad\xe6\x96\x87!");
    // Empty cells inside a row give nothing by default, a space on request.
    EXPECT_EQ(u.rowText(0), QStringLiteral("abcd"));
    EXPECT_EQ(u.rowText(0, 0, -1, true), QStringLiteral("ab  cd  "));
    // The end column is exclusive, so columns 1 to 4 give "b", two empty cells and "c".
    EXPECT_EQ(u.rowText(0, 1, 5), QStringLiteral("bc"));
    EXPECT_EQ(u.rowText(1), cjk + QLatin1Char('!'));
    // Column 2 is the head of the second wide character, so ending at 3 still takes the whole
    // character.
    EXPECT_EQ(u.rowText(1, 0, 3), cjk);
    // Within a range, empty cells between text become spaces, while the empty tail is trimmed.
    EXPECT_EQ(u.textRange({0, 0}, {1, 7}), QStringLiteral("ab  cd\n") + cjk + QLatin1Char('!'));
    // Ends given in reverse order are swapped, so the range starts at the empty cell 3.
    EXPECT_EQ(u.textRange({1, 4}, {0, 3}), QStringLiteral(" cd\n") + cjk + QLatin1Char('!'));
    EXPECT_EQ(u.rowText(-1), QString());
    // Rows outside the model give an empty string.
    EXPECT_EQ(u.rowText(99), QString());
}

// Copied text keeps no trailing blanks on any line, wherever in the blank
// tail the range ends.
TEST(Text, CopiedLinesLoseTheirTrailingBlanksWhereverTheRangeEnds) {
    Terminal t(10, 4);
    // "hello world" is 11 characters and wraps at 10, so row 3 holds only "d".
    t.feed("ls -la\r\nabc  def\r\nhello world");  // the last line wraps at 10
    struct Case {
        TermPos from;
        TermPos to;
        const char *expected;
    };
    const Case cases[] = {
        {{0, 0}, {0, 5}, "ls -la"},              // at the line's end
        {{0, 0}, {0, 7}, "ls -la"},              // inside its blank tail
        {{0, 0}, {0, 9}, "ls -la"},              // at the row's right edge
        {{0, 0}, {1, 1}, "ls -la\nab"},          // past it, into the next line
        {{0, 2}, {1, 9}, " -la\nabc  def"},      // leading blanks stay
        {{1, 0}, {1, 4}, "abc"},                 // blanks inside a line, at the range's end
        {{0, 7}, {0, 9}, ""},                    // nothing but blanks
        {{2, 0}, {3, 0}, "hello world"},         // a wrapped line joins without a break
        {{2, 0}, {2, 5}, "hello"},               // ends on the blank before "world"
        {{1, 5}, {3, 5}, "def\nhello world"},
    };
    for (const Case &c : cases) {
        // The message prints both ends so that a failing case can be told apart.
        EXPECT_EQ(t.textRange(c.from, c.to), QString::fromUtf8(c.expected))
            << c.from.row << ":" << c.from.col << " - " << c.to.row << ":" << c.to.col;
    }
}

TEST(Text, WideCharacterThatDidNotFitLeavesNoGapInTheJoinedText) {
    Terminal t(5, 2);
    // The CJK character does not fit in column 4, so it moves to the next row and leaves column 4
    // empty.
    t.feed("abcd\xe4\xb8\xad");
    // The empty cell left at the wrap is skipped, so the text has no space in it.
    EXPECT_EQ(t.textRange({0, 0}, {1, 4}), QString::fromUtf8("abcd\xe4\xb8\xad"));
}

TEST(Selection, WordsCellsAndPixels) {
    const QString cjk = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87");
    Terminal t(20, 3);
    // "see " takes columns 0 to 3, and the link starts at column 4, filling the row to column 19
    // before wrapping. Row 2 holds three spaces, then the CJK pair in columns 3 to 6.
    t.feed("see https://x.org/a?b=1 (ok)\r\n   \xe4\xb8\xad\xe6\x96\x87 done");
    int changes = 0;
    // The handler counts selection changes, and the first word selection below must fire it
    // exactly once.
    t.setSelectionChangedHandler([&] { ++changes; });

    // see https://x.org/a?
    // b=1 (ok)            (continues the row above)
    //    <two wide characters> done
    t.selectWord({0, 10});  // inside the link, which wraps onto the next row
    EXPECT_EQ(t.selectedText(), QStringLiteral("https://x.org/a?b=1"));
    EXPECT_EQ(changes, 1);
    // Extending keeps the first word selected and grows to the whole word under the new point, on
    // either side.
    t.extendWordSelection({0, 0});
    EXPECT_EQ(t.selectedText(), QStringLiteral("see https://x.org/a?b=1"));
    // Extending to the right half of the first CJK character takes the entire CJK word.
    t.extendWordSelection({2, 4});
    EXPECT_EQ(t.selectedText(), QStringLiteral("https://x.org/a?b=1 (ok)\n   ") + cjk);
    t.selectWord({2, 4});  // right half of a wide character
    EXPECT_EQ(t.selectedText(), cjk);
    // A blank cell selects nothing and clears the selection.
    t.selectWord({2, 1});  // empty: nothing
    EXPECT_FALSE(t.selection().has_value());
    t.selectWord({1, 4});
    // "(" is a word on its own, kept apart from "ok".
    EXPECT_EQ(t.selectedText(), QStringLiteral("("));

    // The two ends are put in order, and the end cell is included.
    t.selectCells({2, 4}, {2, 3});  // both halves of one wide character
    ASSERT_TRUE(t.selection().has_value());
    EXPECT_EQ(t.selection()->start, (TermPos{2, 3}));
    EXPECT_EQ(t.selection()->end, (TermPos{2, 4}));
    EXPECT_TRUE(t.isSelected(2, 3));
    EXPECT_FALSE(t.isSelected(2, 5));
    EXPECT_EQ(t.selectedText(), cjk.left(1));

    // Cells are 10 by 20 pixels from an origin of 8,8.
    TermCellGeometry g;
    g.cellWidth = 10;
    g.cellHeight = 20;
    g.origin = QPointF(8, 8);
    g.cols = 20;
    g.rows = 3;
    // From the left edge of "see" to just past the middle of its "e".
    t.selectPixels(g, QPointF(9, 15), QPointF(34, 18));
    EXPECT_EQ(t.selectedText(), QStringLiteral("see"));
    t.selectPixels(g, QPointF(34, 18), QPointF(9, 15));
    EXPECT_EQ(t.selectedText(), QStringLiteral("see"));
    // Both points round to edge 0, an empty span, so there is no selection.
    t.selectPixels(g, QPointF(9, 15), QPointF(11, 15));  // same edge: nothing
    EXPECT_FALSE(t.selection().has_value());
    // y = 33 is row 1, and x = 48 is edge 4. y = 55 is row 2, and x = 50 rounds to edge 4. So the
    // selection runs from "(" to the end of row 1, then through columns 0 to 3 of row 2, which
    // ends on the first CJK head.
    t.selectPixels(g, QPointF(48, 33), QPointF(50, 55));  // across rows
    EXPECT_EQ(t.selectedText(), QStringLiteral("(ok)\n   ") + cjk.left(1));
}

TEST(Selection, StaysOnItsTextWhileLinesScrollIntoTheHistory) {
    // 10 columns by 2 rows, with a history limit of 3 lines.
    Terminal t(10, 2, 3);
    t.feed("first\r\nsecond");
    t.selectWord({t.historySize() + 1, 2});
    EXPECT_EQ(t.selectedText(), QStringLiteral("second"));
    t.feed("\r\nthird");
    // "first" moved into the history, and the selection moved with the text instead of staying on
    // its row.
    EXPECT_EQ(t.selectedText(), QStringLiteral("second"));
    t.feed("\r\n4\r\n5\r\n6\r\n7");  // "second" leaves the history
    // Once the selected line falls out of the history, the selection is cleared.
    EXPECT_FALSE(t.selection().has_value());
    t.selectWord({t.historySize(), 0});
    // A change in column count clears the selection.
    t.resize(9, 2);
    EXPECT_FALSE(t.selection().has_value());
}

TEST(Geometry, CellsOfPointsAndPixelsOfCells) {
    TermCellGeometry g;
    g.cellWidth = 9;
    g.cellHeight = 18;
    g.origin = QPointF(8, 8);
    g.firstRow = 100;
    g.cols = 80;
    g.rows = 24;
    EXPECT_EQ(g.cellAt(QPointF(8, 8)), (TermPos{100, 0}));
    // cellAt takes the cell the point falls in and adds firstRow. So 8.9 pixels into column 3 is
    // still column 3, and the row is 100 + 2.
    EXPECT_EQ(g.cellAt(QPointF(8 + 9 * 3 + 8.9, 8 + 18 * 2 + 1)), (TermPos{102, 3}));
    EXPECT_EQ(g.cellAt(QPointF(-50, -50)), (TermPos{100, 0}));
    // Points outside the grid are clamped to its first and last cells.
    EXPECT_EQ(g.cellAt(QPointF(5000, 5000)), (TermPos{123, 79}));
    EXPECT_EQ(g.pixelOf({102, 3}), QPointF(8 + 27, 8 + 36));
    // edgeAt rounds to the nearest column edge: 32 / 9 = 3.56 becomes 4.
    EXPECT_EQ(g.edgeAt(QPointF(8 + 9 * 3 + 5, 10)), (TermPos{100, 4}));
    // The third argument is a margin on each side: (736 - 16) / 9 = 80 columns and (448 - 16) / 18
    // = 24 rows. Any size gives at least 1x1.
    EXPECT_EQ(cellsThatFit(QSizeF(736, 448), 8, 9, 18), QSize(80, 24));
    EXPECT_EQ(cellsThatFit(QSizeF(10, 10), 8, 9, 18), QSize(1, 1));
}

TEST(Damage, ReportsChangedRowsScrollingAndCursor) {
    Terminal t(10, 5);
    // Taking the damage once clears whatever construction left behind, so the checks below see
    // only this feed.
    t.takeDamage();
    t.feed("\x1b[3;1Hx");
    TermDamage d = t.takeDamage();
    EXPECT_EQ(d.rows, (std::vector<int>{0, 2}));  // where the cursor was, and the written row
    EXPECT_TRUE(d.cursorMoved);
    d = t.takeDamage();
    EXPECT_TRUE(d.rows.empty());
    EXPECT_FALSE(d.cursorMoved);
    // A newline on row 4, the bottom of a region spanning rows 2 to 4, marks only rows 1 to 3. No
    // line leaves the top of the screen, so scrolledOff stays 0.
    t.feed("\x1b[2;4r\x1b[4;1H\n");
    d = t.takeDamage();
    EXPECT_EQ(d.rows, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(d.scrolledOff, 0);
    // With the region reset, two newlines on the bottom row scroll the whole screen twice. All
    // five rows change, and two lines scroll off.
    t.feed("\x1b[r\x1b[5;1H\n\n");
    d = t.takeDamage();
    EXPECT_EQ(d.rows.size(), 5u);
    EXPECT_EQ(d.scrolledOff, 2);
}

} // namespace
