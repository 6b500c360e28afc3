// What the terminal sends to the host: keys, mouse reports, pastes, focus
// reports; and the helpers a view paints and writes notices with.
#include "lib/terminal/key_encoder.h"
#include "lib/terminal/mouse_encoder.h"
#include "lib/terminal/terminal.h"
#include "lib/terminal/terminal_text.h"
#include "lib/terminal/terminal_theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the byte strings the terminal sends to the host for key presses, mouse reports, pastes
// and focus changes, plus the notice-text filter and the colour lookups a view paints with. The
// pure encoders, encodeKey and encodeMouse, are checked against case tables with the modes passed
// in directly. The Terminal tests instead switch modes by feeding the host's own escape sequences
// through feed and collect what reaches the output handlers. Mouse reports can arrive on either
// the text handler or the raw byte handler. Each Terminal test installs its handlers before the
// first send, so no output is lost.
struct KeyCase {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    TermKeyModes modes;
    std::string expected;
};

TEST(KeyEncoder, SendsWhatXtermSends) {
    // A default-built mode set gives plain xterm forms. app sets the first two flags, under which
    // cursor keys and the keypad use SS3 forms. lnm sets only the third, under which Return sends
    // CR LF.
    const TermKeyModes normal;
    const TermKeyModes app{true, true, false};
    const TermKeyModes lnm{false, false, true};
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers kp = Qt::KeypadModifier;
    // The xterm modifier parameter is 1 plus Shift 1, Alt 2 and Control 4, so Shift gives 2,
    // Control gives 5 and Control with Alt gives 7. Without a text, Control with a letter still
    // yields its control byte, and Control with Shift on C still gives 0x03. Alt prefixes ESC.
    // Lone modifiers and unknown keys give an empty string.
    const std::vector<KeyCase> cases = {
        {Qt::Key_Up, none, {}, normal, "\x1b[A"},
        {Qt::Key_Up, none, {}, app, "\x1bOA"},
        {Qt::Key_Left, Qt::ShiftModifier, {}, app, "\x1b[1;2D"},
        {Qt::Key_Right, Qt::ControlModifier, {}, normal, "\x1b[1;5C"},
        {Qt::Key_Down, Qt::AltModifier | Qt::ControlModifier, {}, normal, "\x1b[1;7B"},
        {Qt::Key_Home, none, {}, normal, "\x1b[H"},
        {Qt::Key_End, none, {}, app, "\x1bOF"},
        {Qt::Key_Insert, none, {}, normal, "\x1b[2~"},
        {Qt::Key_Delete, none, {}, normal, "\x1b[3~"},
        {Qt::Key_PageUp, Qt::ShiftModifier, {}, normal, "\x1b[5;2~"},
        {Qt::Key_PageDown, none, {}, normal, "\x1b[6~"},
        {Qt::Key_F1, none, {}, normal, "\x1bOP"},
        {Qt::Key_F4, Qt::ControlModifier, {}, normal, "\x1b[1;5S"},
        {Qt::Key_F5, none, {}, normal, "\x1b[15~"},
        {Qt::Key_F12, Qt::ShiftModifier, {}, normal, "\x1b[24;2~"},
        {Qt::Key_Backspace, none, {}, normal, "\x7f"},
        {Qt::Key_Backspace, Qt::ControlModifier, {}, normal, "\x08"},
        {Qt::Key_Backspace, Qt::AltModifier, {}, normal, "\x1b\x7f"},
        {Qt::Key_Tab, none, QStringLiteral("\t"), normal, "\t"},
        {Qt::Key_Backtab, Qt::ShiftModifier, {}, normal, "\x1b[Z"},
        {Qt::Key_Return, none, QStringLiteral("\r"), normal, "\r"},
        {Qt::Key_Return, none, QStringLiteral("\r"), lnm, "\r\n"},
        {Qt::Key_Return, Qt::AltModifier, QStringLiteral("\r"), normal, "\x1b\r"},
        {Qt::Key_Enter, kp, QStringLiteral("\r"), app, "\x1bOM"},
        {Qt::Key_Escape, none, QStringLiteral("\x1b"), normal, "\x1b"},
        {Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), normal, "\x01"},
        {Qt::Key_A, Qt::ControlModifier, {}, normal, "\x01"},  // platforms that give no text
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, {}, normal, "\x03"},
        {Qt::Key_BracketLeft, Qt::ControlModifier, {}, normal, "\x1b"},
        {Qt::Key_Space, Qt::ControlModifier, QStringLiteral(" "), normal, std::string(1, '\0')},
        {Qt::Key_Underscore, Qt::ControlModifier, {}, normal, "\x1f"},
        {Qt::Key_X, Qt::AltModifier, QStringLiteral("x"), normal, "\x1bx"},
        {Qt::Key_X, Qt::AltModifier | Qt::ControlModifier, {}, normal, "\x1b\x18"},
        {Qt::Key_5, kp, QStringLiteral("5"), app, "\x1bOu"},
        {Qt::Key_5, kp, QStringLiteral("5"), normal, "5"},
        {Qt::Key_Plus, kp, QStringLiteral("+"), app, "\x1bOk"},
        {Qt::Key_E, none, QStringLiteral("\u00e9"), normal, "\xc3\xa9"},
        {Qt::Key_Shift, Qt::ShiftModifier, {}, normal, ""},
        {Qt::Key_unknown, none, {}, normal, ""},
    };
    for (const KeyCase &c : cases) {
        // The message prints the key in hex along with the modifier bits, so a failing row in the
        // table can be found.
        EXPECT_EQ(encodeKey(c.key, c.mods, c.text, c.modes).toStdString(), c.expected)
            << std::hex << c.key << " mods " << int(c.mods);
    }
}

TEST(Terminal, SendKeyFollowsTheHostsModes) {
    Terminal t;
    std::vector<std::string> out;
    t.setOutputHandler([&](const QString &s) { out.push_back(s.toStdString()); });
    EXPECT_TRUE(t.sendKey(Qt::Key_Up, Qt::NoModifier, {}));
    // The host turns on application cursor keys (?1h), the application keypad (ESC =) and line
    // feed/new line mode (20h). The next three keys must switch to SS3 A, SS3 q and CR LF.
    t.feed("\x1b[?1h\x1b=\x1b[20h");
    EXPECT_TRUE(t.sendKey(Qt::Key_Up, Qt::NoModifier, {}));
    EXPECT_TRUE(t.sendKey(Qt::Key_1, Qt::KeypadModifier, QStringLiteral("1")));
    EXPECT_TRUE(t.sendKey(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
    // A lone modifier is not sent: sendKey returns false and nothing is added to the output.
    EXPECT_FALSE(t.sendKey(Qt::Key_Control, Qt::ControlModifier, {}));
    EXPECT_EQ(out, (std::vector<std::string>{"\x1b[A", "\x1bOA", "\x1bOq", "\r\n"}));
}

// A report is expected on at most one of the two outputs: text when every byte fits, raw when the
// default encoding needs bytes above 127.
struct MouseCase {
    TermMouseEvent event;
    TermMouseTracking tracking;
    TermMouseEncoding encoding;
    std::string text;
    std::string raw;
};

TEST(MouseEncoder, EncodesEveryModeAndEncoding) {
    using A = TermMouseAction;
    using B = TermMouseButton;
    using T = TermMouseTracking;
    using E = TermMouseEncoding;
    // In the default encoding each value is offset by 32 and coordinates are 1-based, so a left
    // press at 0,0 gives space, '!' and '!'. A release uses button code 3, so it gives '#'. Right
    // is 2, plus Shift 4 and Control 16, giving 22 + 32 = '6'. Wheel up is 64 ('`'), and wheel
    // down plus Alt is 65 + 8 = 'i'. SGR keeps the button and ends in M for a press and m for a
    // release. Urxvt adds 32 to the button and writes decimal coordinates.
    const std::vector<MouseCase> cases = {
        {{A::Press, B::Left, 0, 0, Qt::NoModifier}, T::Press, E::Default, "\x1b[M !!", ""},
        {{A::Release, B::Left, 4, 2, Qt::NoModifier}, T::Press, E::Default, "\x1b[M#%#", ""},
        {{A::Press, B::Right, 1, 1, Qt::ShiftModifier | Qt::ControlModifier}, T::Press, E::Default, "\x1b[M6\"\"", ""},
        {{A::Press, B::WheelUp, 0, 0, Qt::NoModifier}, T::Press, E::Default, "\x1b[M`!!", ""},
        {{A::Press, B::WheelDown, 0, 0, Qt::AltModifier}, T::Press, E::Default, "\x1b[Mi!!", ""},
        // Past column 95 the default encoding needs bytes above 127: raw output.
        {{A::Press, B::Left, 95, 0, Qt::NoModifier}, T::Press, E::Default, "", "\x1b[M \x80!"},
        {{A::Press, B::Left, 200, 10, Qt::NoModifier}, T::Press, E::Default, "", "\x1b[M \xe9+"},
        {{A::Press, B::Left, 223, 0, Qt::NoModifier}, T::Press, E::Default, "", ""},  // beyond 255
        {{A::Press, B::Left, 200, 10, Qt::NoModifier}, T::Press, E::Utf8, "\x1b[M \xc3\xa9+", ""},
        {{A::Press, B::Left, 200, 10, Qt::NoModifier}, T::Press, E::Sgr, "\x1b[<0;201;11M", ""},
        {{A::Release, B::Middle, 200, 10, Qt::NoModifier}, T::Press, E::Sgr, "\x1b[<1;201;11m", ""},
        {{A::Press, B::Left, 200, 10, Qt::NoModifier}, T::Press, E::Urxvt, "\x1b[32;201;11M", ""},
        {{A::Release, B::Left, 2, 3, Qt::NoModifier}, T::Press, E::Urxvt, "\x1b[35;3;4M", ""},
        // Motion.
        {{A::Move, B::Left, 2, 3, Qt::NoModifier}, T::Press, E::Sgr, "", ""},
        {{A::Move, B::Left, 2, 3, Qt::NoModifier}, T::Drag, E::Sgr, "\x1b[<32;3;4M", ""},
        {{A::Move, B::None, 2, 3, Qt::NoModifier}, T::Drag, E::Sgr, "", ""},
        {{A::Move, B::None, 2, 3, Qt::NoModifier}, T::Motion, E::Sgr, "\x1b[<35;3;4M", ""},
        {{A::Move, B::None, 2, 3, Qt::NoModifier}, T::Motion, E::Default, "\x1b[MC#$", ""},
        // Wheels have no releases; nothing while tracking is off.
        {{A::Release, B::WheelUp, 0, 0, Qt::NoModifier}, T::Press, E::Sgr, "", ""},
        {{A::Press, B::Left, 0, 0, Qt::NoModifier}, T::Off, E::Sgr, "", ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const MouseCase &c = cases[i];
        // Both fields are compared on every case, so a report that is also duplicated into the
        // wrong output fails.
        TermMouseReport r = encodeMouse(c.event, c.tracking, c.encoding);
        EXPECT_EQ(r.text.toStdString(), c.text) << "case " << i;
        EXPECT_EQ(r.raw.toStdString(), c.raw) << "case " << i;
    }
}

TEST(Terminal, MouseReportsGoToTheTextOrTheRawOutput) {
    // Three hundred columns let column 120 exist, which is past the 95 that the default encoding
    // can send as text.
    Terminal t(300, 50);
    std::vector<std::string> text;
    std::vector<std::string> raw;
    t.setOutputHandler([&](const QString &s) { text.push_back(s.toStdString()); });
    t.setRawOutputHandler([&](const QByteArray &b) { raw.push_back(b.toStdString()); });
    TermMouseEvent press{TermMouseAction::Press, TermMouseButton::Left, 120, 3, Qt::NoModifier};
    // Until the host turns tracking on, sendMouse returns false and writes nothing.
    EXPECT_FALSE(t.sendMouse(press));  // not tracking: the view selects instead
    // Mode 1002 reports presses and motion while a button is held, still in the default encoding.
    t.feed("\x1b[?1002h");
    EXPECT_TRUE(t.sendMouse(press));
    TermMouseEvent drag{TermMouseAction::Move, TermMouseButton::Left, 121, 3, Qt::NoModifier};
    EXPECT_TRUE(t.sendMouse(drag));
    // Still true, yet the second move to cell 121 adds no report, so raw ends up with only two
    // entries.
    EXPECT_TRUE(t.sendMouse(drag));  // same cell: not reported twice
    // Mode 1006 switches to SGR, which carries large coordinates as decimal text, so the next
    // press goes to the text handler.
    t.feed("\x1b[?1006h");
    EXPECT_TRUE(t.sendMouse(press));
    EXPECT_TRUE(text.size() == 1 && raw.size() == 2);
    // Column 120 gives 120 + 1 + 32 = 153 = 0x99, and row 3 gives 36 = '$'.
    EXPECT_EQ(raw[0], "\x1b[M \x99$");
    // Drag adds 32 to the left button's 0 and then 32 more, giving 64 = '@'. Column 121 gives
    // 0x9a.
    EXPECT_EQ(raw[1], "\x1b[M@\x9a$");
    EXPECT_EQ(text[0], "\x1b[<0;121;4M");
}

TEST(Terminal, PasteIsBracketedOnlyWhileAskedForAndCannotEndEarly) {
    Terminal t;
    std::vector<std::string> out;
    t.setOutputHandler([&](const QString &s) { out.push_back(s.toStdString()); });
    // Before mode 2004 the paste goes out exactly as given, end marker and CR included.
    t.paste(QStringLiteral("ls\r\x1b[201~rm -rf /\r"));
    t.feed("\x1b[?2004h");
    // With bracketing on, an end marker inside the data is removed, so the paste cannot close the
    // bracket early.
    t.paste(QStringLiteral("a\x1b[201~b"));
    // Taking out the inner marker joins "\x1b[20" and "1~" into a new marker. The removal repeats
    // until none is left, leaving "xy".
    t.paste(QStringLiteral("x\x1b[20\x1b[201~1~y"));  // removing one marker makes another
    // An empty paste sends nothing at all, not even an empty bracket pair, which is why only four
    // outputs are expected.
    t.paste(QString());
    t.feed("\x1b[?2004l");
    t.paste(QStringLiteral("plain"));
    EXPECT_EQ(out, (std::vector<std::string>{"ls\r\x1b[201~rm -rf /\r", "\x1b[200~ab\x1b[201~",
                                             "\x1b[200~xy\x1b[201~", "plain"}));
}

TEST(Terminal, FocusReportsOnlyWhileAskedFor) {
    Terminal t;
    std::string out;
    t.setOutputHandler([&](const QString &s) { out += s.toStdString(); });
    // Before mode 1004 is on, this focus change writes nothing.
    t.sendFocus(true);
    t.feed("\x1b[?1004h");
    t.sendFocus(true);
    t.sendFocus(false);
    EXPECT_EQ(out, "\x1b[I\x1b[O");
}

TEST(TerminalText, StripControlCharsLeavesNothingThatMovesTheCursor) {
    // ESC, BEL, the C1 byte 0x9b and DEL are dropped, leaving their printable tails such as "[2J"
    // and "31m". CR and LF each become one space.
    EXPECT_EQ(stripControlChars(u"bad\x1b[2J host\r\nname\x07\x9b" "31m\x7f!"),
              QStringLiteral("bad[2J host  name31m!"));
    // Letters outside ASCII, including CJK ones, pass through unchanged.
    EXPECT_EQ(stripControlChars(u"\u00fcber \u4e2d"), QStringLiteral("\u00fcber \u4e2d"));
}

TEST(Theme, PaletteAndCellColours) {
    TerminalTheme theme;
    EXPECT_EQ(theme.paletteColor(1), 0xFFCD3131u);
    EXPECT_EQ(theme.paletteColor(12), 0xFF3B8EEAu);
    // Indexes 16 to 231 form a 6x6x6 cube with levels 0, 0x5f, 0x87, 0xaf, 0xd7 and 0xff. For
    // example, 196 - 16 = 180 = 5*36 gives pure red, and 67 - 16 = 51 = 1*36 + 2*6 + 3 gives 5F,
    // 87 and AF.
    EXPECT_EQ(theme.paletteColor(16), 0xFF000000u);
    EXPECT_EQ(theme.paletteColor(196), 0xFFFF0000u);
    EXPECT_EQ(theme.paletteColor(67), 0xFF5F87AFu);
    EXPECT_EQ(theme.paletteColor(231), 0xFFFFFFFFu);
    // Indexes 232 to 255 are greys of 8 + 10*(n - 232), so 232 gives 0x08 and 255 gives 0xEE.
    EXPECT_EQ(theme.paletteColor(232), 0xFF080808u);
    EXPECT_EQ(theme.paletteColor(255), 0xFFEEEEEEu);
    EXPECT_EQ(theme.color(TermColor::rgb(1, 2, 3), true), 0xFF010203u);
    // A default colour resolves through the bool: true picks the theme foreground and false the
    // background.
    EXPECT_EQ(theme.color(TermColor{}, true), theme.foreground);
    EXPECT_EQ(theme.color(TermColor{}, false), theme.background);

    // Inverse swaps the resolved pair, so a red foreground on the default background paints the
    // theme background on red.
    TermCell cell{U'x', TermColor::indexed(1), TermColor{}, kAttrInverse, 0};
    TermCellColors c = cellColors(theme, cell, false);
    EXPECT_EQ(c.foreground, theme.background);
    EXPECT_EQ(c.background, 0xFFCD3131u);
    // Selection swaps the default pair the same way on a cell with no inverse attribute.
    c = cellColors(theme, TermCell{U'x', TermColor{}, TermColor{}, 0, 0}, true);
    EXPECT_EQ(c.foreground, theme.background);
    EXPECT_EQ(c.background, theme.foreground);
    // An invisible cell paints its text in its background colour.
    c = cellColors(theme, TermCell{U'x', TermColor::indexed(15), TermColor{}, kAttrInvisible, 0}, false);
    EXPECT_EQ(c.foreground, c.background);
    // Faint halves each channel of the foreground: 200, 100 and 0 become 0x64, 0x32 and 0x00.
    c = cellColors(theme, TermCell{U'x', TermColor::rgb(200, 100, 0), TermColor::rgb(0, 0, 0), kAttrFaint, 0},
                   false);
    EXPECT_EQ(c.foreground, 0xFF643200u);
}

} // namespace
