// The terminal widget as the user meets it: keys and the keys bar, the
// clipboard, copy mode by wheel and by two fingers, the secondary-button
// menu, long presses, link taps and size reports.
#include "lib/terminal/view/terminal_controls.h"
#include "lib/terminal/view/terminal_links.h"
#include "lib/terminal/view/terminal_view.h"
#include "lib/terminal/view/terminal_widget.h"

#include "support/event_loop.h"
#include "support/ui_events.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPaintEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWheelEvent>

#include <memory>
#include <tuple>
#include <vector>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Escape and Home both send this single ESC character.
const QString kEsc = QStringLiteral("\x1b");

// Returns n copies of s; n of zero or less gives an empty string.
QString repeated(const QString &s, int n) {
    QString out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// One device shared by all touch events, created on first use and kept for the whole run. It
// allows up to 10 touch points.
const QPointingDevice *touchScreen() {
    static const QPointingDevice *device =
        new QPointingDevice(QStringLiteral("test touch screen"), 4711, QInputDevice::DeviceType::TouchScreen,
                            QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    return device;
}

using TouchPoint = std::tuple<int, QEventPoint::State, QPointF>;

// Builds a single touch event from (id, state, position in the widget) triples, maps each position
// to global coordinates, and delivers it synchronously.
void touch(QWidget *widget, QEvent::Type type, const std::vector<TouchPoint> &points) {
    QList<QEventPoint> list;
    for (const auto &[id, state, pos] : points) {
        list.append(QEventPoint(id, state, pos, widget->mapToGlobal(pos)));
    }
    QTouchEvent event(type, touchScreen(), Qt::NoModifier, list);
    QApplication::sendEvent(widget, &event);
}

// dy is in pixels with positive meaning down. It is negated into both the pixel and angle deltas,
// so wheel(v, 40) scrolls down and wheel(v, -240) up. The event is aimed at the widget's centre,
// and dy is truncated to an int.
void wheel(QWidget *widget, double dy, Qt::KeyboardModifiers mods) {
    const QPointF pos = QRectF(widget->rect()).center();
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(0, -int(dy)), QPoint(0, -int(dy)), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Shift is also pressed and released as key events. The keys bar's Tab reads Shift from these
// events, not from any modifier on a click, as its test shows.
void shiftKey(QWidget *widget, bool down) {
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Shift,
                    down ? Qt::ShiftModifier : Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class TerminalWidgetTest : public ::testing::Test {
protected:
    // The clipboard is cleared so no earlier test's text can be pasted. Every callback is routed
    // into a list the tests inspect.
    void SetUp() override {
        QGuiApplication::clipboard()->clear();
        options.onInput = [this](const QString &text) { inputs << text; };
        options.onRawInput = [this](const QByteArray &bytes) { raw << bytes; };
        options.onResize = [this](int cols, int rows) { sizes.emplace_back(cols, rows); };
        options.onNotice = [this](const QString &text) { notices << text; };
    }

    // Builds the widget only when called, so a test can change the session manager and size first.
    // It waits until the widget shows and the view holds the focus, because key events are sent to
    // the view.
    TerminalWidget &make(const QString &sessionManager = QStringLiteral("screen"), QSize size = QSize(1000, 600)) {
        options.sessionManager = sessionManager;
        widget = std::make_unique<TerminalWidget>(options);
        widget->resize(size);
        EXPECT_TRUE(ui::showAndWait(widget.get()));
        widget->activateWindow();
        EXPECT_TRUE(runUntil([&] { return widget->view()->hasFocus(); }));
        // Anything sent while the widget started is dropped, so checks see only the test's own
        // input.
        inputs.clear();
        return *widget;
    }

    TerminalView *view() const { return widget->view(); }
    Terminal &terminal() const { return widget->terminal(); }
    // Output as the session hands it over, shown before the test goes on: on
    // a loaded machine the pump's time budget may leave part of it for the
    // next turn of the loop (at most the bytes of one unfinished character
    // stay held back).
    void feed(const QByteArray &bytes) {
        widget->handleOutputChunk(bytes);
        // The limit of 3 is the most a four-byte character can leave held back.
        runUntil([&] { return widget->pendingOutput() <= 3; });
    }
    // Joins every input in order, so a check does not depend on how the widget split its writes
    // into calls.
    QString sent() const { return inputs.join(QString()); }
    // History rows come first in the terminal's row numbering, so screen row r is historySize() +
    // r.
    int screenRow(int r) const { return terminal().historySize() + r; }

    // The middle of a cell of the screen, in the view's coordinates.
    QPoint cellPoint(int row, int col) const {
        const QSizeF cell = view()->cellSize();
        // Adding half a cell to the point pixelOf gives aims at the cell's middle, so rounding
        // cannot land on a neighbouring cell.
        return (view()->pixelOf(TermPos{screenRow(row), col}) + QPointF(cell.width() / 2, cell.height() / 2))
            .toPoint();
    }
    void tap(int row, int col) { ui::click(view(), cellPoint(row, col)); }
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString()) {
        ui::key(view(), key, mods, text);
    }
    void barKey(const char *name) {
        // Bar keys are found by object name. A key must be visible as well as present, because the
        // PASTE key exists while hidden.
        auto *button = widget->findChild<QAbstractButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        ui::click(button);
    }
    bool barKeyShown(const char *name) const {
        auto *button = widget->findChild<QAbstractButton *>(QString::fromLatin1(name));
        return button && button->isVisible();
    }
    void longPress(int row, int col) {
        ui::press(view(), cellPoint(row, col));
        // The helper waits until the view reports a long press before releasing, so the press
        // threshold's timing cannot make it a tap.
        ASSERT_TRUE(runUntil([&] { return view()->longPressing(); }));
        ui::release(view(), cellPoint(row, col));
    }

    TerminalWidgetOptions options;
    std::unique_ptr<TerminalWidget> widget;
    QStringList inputs;
    // Bytes the widget sends outside the text path, such as mouse reports holding bytes above 127.
    QList<QByteArray> raw;
    // One entry per onResize call, in order, so a test can check both the latest size and how many
    // reports were made.
    std::vector<std::pair<int, int>> sizes;
    QStringList notices;
};

TEST_F(TerminalWidgetTest, HomeSendsEscapeAloneAndCtrlAReachesTheHost) {
    make();
    key(Qt::Key_Home);
    // Home sends a lone ESC, and an auto-repeated Home sends the same thing again.
    EXPECT_EQ(inputs, QStringList{kEsc});
    inputs.clear();
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(view(), &repeat);
    EXPECT_EQ(inputs, QStringList{kEsc});
    inputs.clear();
    key(Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    EXPECT_EQ(inputs, QStringList{QStringLiteral("\x01")});
    // Ctrl+A reaches the host as 0x01 rather than selecting everything.
    EXPECT_FALSE(terminal().selection());  // not select-all
    inputs.clear();
    key(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));  // to the host, not the focus chain
    key(Qt::Key_Left);
    EXPECT_EQ(sent(), QStringLiteral("\t\x1b[D"));
    EXPECT_TRUE(view()->hasFocus());
}

// Each case arms CTRL from the bar, types one key, and expects CTRL to be disarmed afterwards.
// Letters map to their control code in either case, '[' to ESC, '@' to NUL and '~' to 0x1e. '?'
// and space go through unchanged.
TEST_F(TerminalWidgetTest, ArmedCtrlTurnsTheNextTypedCharacterIntoAControlCode) {
    make();
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {Qt::Key_C, Qt::NoModifier, QStringLiteral("c"), QStringLiteral("\x03")},
        {Qt::Key_C, Qt::ShiftModifier, QStringLiteral("C"), QStringLiteral("\x03")},
        {Qt::Key_BracketLeft, Qt::NoModifier, QStringLiteral("["), kEsc},
        {Qt::Key_At, Qt::ShiftModifier, QStringLiteral("@"), QString(QChar(0))},
        {Qt::Key_AsciiTilde, Qt::ShiftModifier, QStringLiteral("~"), QStringLiteral("\x1e")},
        {Qt::Key_Question, Qt::ShiftModifier, QStringLiteral("?"), QStringLiteral("?")},
        {Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), QStringLiteral(" ")},
    };
    for (const Case &c : cases) {
        barKey("terminalKeyCtrl");
        ASSERT_TRUE(widget->ctrlArmed());
        EXPECT_TRUE(widget->keysBar()->button(SpecialKey::Ctrl)->isHighlighted());
        inputs.clear();
        key(c.key, c.mods, c.text);
        EXPECT_EQ(inputs, QStringList{c.expected}) << c.text.toStdString();
        EXPECT_FALSE(widget->ctrlArmed());
        EXPECT_FALSE(widget->keysBar()->button(SpecialKey::Ctrl)->isHighlighted());
    }

    // A composed input of two characters goes as it is.
    barKey("terminalKeyCtrl");
    inputs.clear();
    QInputMethodEvent compose;
    compose.setCommitString(QStringLiteral("日本"));
    QApplication::sendEvent(view(), &compose);
    EXPECT_EQ(inputs, QStringList{QStringLiteral("日本")});
    EXPECT_FALSE(widget->ctrlArmed());

    // A key of the bar is never combined with CTRL, and disarms it.
    barKey("terminalKeyCtrl");
    inputs.clear();
    barKey("terminalKeyEsc");
    EXPECT_EQ(inputs, QStringList{kEsc});
    EXPECT_FALSE(widget->ctrlArmed());

    // The terminal's reply to a query is not typing: CTRL stays armed.
    barKey("terminalKeyCtrl");
    inputs.clear();
    feed("\x1b[c");
    // The DA1 reply goes out through onInput like typed text, yet it does not use up the armed
    // CTRL.
    EXPECT_EQ(inputs.size(), 1);
    EXPECT_TRUE(inputs.first().startsWith(QStringLiteral("\x1b[?")));
    EXPECT_TRUE(widget->ctrlArmed());
}

TEST_F(TerminalWidgetTest, InputMethodDeletionFollowsDeleteDetection) {
    make();
    QInputMethodEvent erase;
    // A commit that replaces one character before the cursor (-1, 1) with nothing is how an input
    // method erases. It sends DEL by default and BS once delete detection is on.
    erase.setCommitString(QString(), -1, 1);
    QApplication::sendEvent(view(), &erase);
    EXPECT_EQ(inputs, QStringList{QStringLiteral("\x7f")});  // as the Backspace key
    widget->setDeleteDetection(true);
    inputs.clear();
    QApplication::sendEvent(view(), &erase);
    EXPECT_EQ(inputs, QStringList{QStringLiteral("\x08")});
}

TEST_F(TerminalWidgetTest, KeysBarSendsItsSequencesAndTabFollowsShift) {
    make();
    const std::pair<const char *, QString> keys[] = {
        {"terminalKeyEsc", kEsc},
        {"terminalKeyTab", QStringLiteral("\t")},
        {"terminalKeyLeft", QStringLiteral("\x1b[D")},
        {"terminalKeyUp", QStringLiteral("\x1b[A")},
        {"terminalKeyDown", QStringLiteral("\x1b[B")},
        {"terminalKeyRight", QStringLiteral("\x1b[C")},
        {"terminalKeySlash", QStringLiteral("/")},
        {"terminalKeyPipe", QStringLiteral("|")},
        {"terminalKeyReturn", QStringLiteral("\r")},
    };
    for (const auto &[name, expected] : keys) {
        inputs.clear();
        barKey(name);
        EXPECT_EQ(inputs, QStringList{expected}) << name;
    }
    shiftKey(view(), true);
    inputs.clear();
    barKey("terminalKeyTab");
    // With Shift held by key events, the bar's Tab sends back-tab CSI Z instead of a tab.
    EXPECT_EQ(inputs, QStringList{QStringLiteral("\x1b[Z")});
    shiftKey(view(), false);
    inputs.clear();
    barKey("terminalKeyTab");
    EXPECT_EQ(inputs, QStringList{QStringLiteral("\t")});
    EXPECT_TRUE(view()->hasFocus());  // the keys never take the focus
}

TEST_F(TerminalWidgetTest, CopyAndPasteShortcutsUseTheClipboard) {
    make();
    feed("hello world");
    // Columns 6 to 10 inclusive of "hello world" select "world".
    terminal().selectCells(TermPos{screenRow(0), 6}, TermPos{screenRow(0), 10});
    // Ctrl+Shift+C copies even though the key event carries 0x03, and nothing reaches the host.
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x03"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("world"));
    EXPECT_TRUE(terminal().selection());  // the selection stays
    EXPECT_TRUE(inputs.isEmpty());

    key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    EXPECT_EQ(inputs, QStringList{QStringLiteral("world")});
    EXPECT_FALSE(terminal().selection());  // a paste clears it
    inputs.clear();
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x16"));
    EXPECT_EQ(inputs, QStringList{QStringLiteral("world")});

    // Nothing to paste: nothing is sent.
    QGuiApplication::clipboard()->clear();
    inputs.clear();
    key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    EXPECT_TRUE(inputs.isEmpty());
}

// Every way of pasting sends the same bytes: line ends as CR, and inside the
// markers while the host has bracketed paste on, with end markers removed
// from the text so that it cannot end the paste early.
TEST_F(TerminalWidgetTest, EveryPastePathSendsTheSameBytes) {
    // The same cases run through all five ways of pasting, so any difference between paths shows
    // as a failure.
    enum class Path { CtrlV, CtrlShiftV, BarKey, Prompt, Menu };
    const std::pair<Path, const char *> paths[] = {{Path::CtrlV, "Ctrl+V"},
                                                   {Path::CtrlShiftV, "Ctrl+Shift+V"},
                                                   {Path::BarKey, "PASTE key"},
                                                   {Path::Prompt, "paste prompt"},
                                                   {Path::Menu, "menu"}};
    struct Case {
        QString clipboard;
        bool bracketed;
        QString expected;
    };
    const QString start = QStringLiteral("\x1b[200~");
    const QString end = QStringLiteral("\x1b[201~");
    // Line ends: CR LF and a lone LF each become one CR, and a lone CR stays, so "a\r\r\nb\n\nc\r"
    // gives "a\r\rb\r\rc\r". End markers are removed only in bracketed mode. Removal repeats: in
    // "x\x1b[20\x1b[201~1~y", dropping the inner marker joins a new one, which is dropped too,
    // leaving "xy".
    const Case cases[] = {
        {QStringLiteral("echo a\necho b\n"), false, QStringLiteral("echo a\recho b\r")},
        {QStringLiteral("echo a\necho b\n"), true, start + QStringLiteral("echo a\recho b\r") + end},
        {QStringLiteral("one\r\ntwo\r\n"), false, QStringLiteral("one\rtwo\r")},
        {QStringLiteral("one\r\ntwo"), true, start + QStringLiteral("one\rtwo") + end},
        {QStringLiteral("a\r\r\nb\n\nc\r"), false, QStringLiteral("a\r\rb\r\rc\r")},
        {QStringLiteral("ls\x1b[201~\nrm -rf /\n"), true, start + QStringLiteral("ls\rrm -rf /\r") + end},
        {QStringLiteral("ls\x1b[201~rm"), false, QStringLiteral("ls\x1b[201~rm")},
        {QStringLiteral("x\x1b[20\x1b[201~1~y"), true, start + QStringLiteral("xy") + end},
        {QStringLiteral("c"), false, QStringLiteral("c")},  // an armed CTRL is not applied
    };
    make();
    for (const auto &[path, name] : paths) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.clipboard.toStdString() + (c.bracketed ? " bracketed" : ""));
            // Bracketed paste is set or reset for every case, because an earlier case may have
            // left it on.
            feed(c.bracketed ? "\x1b[?2004h" : "\x1b[?2004l");
            QGuiApplication::clipboard()->setText(c.clipboard);
            // CTRL is armed before every path. The "c" case shows it is not applied to pasted
            // text, and each path must disarm it.
            barKey("terminalKeyCtrl");
            ASSERT_TRUE(widget->ctrlArmed());
            switch (path) {
            case Path::CtrlV:
                inputs.clear();
                key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
                break;
            case Path::CtrlShiftV:
                inputs.clear();
                key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x16"));
                break;
            case Path::BarKey:
                // Taking the focus away and back makes the widget check the clipboard, which is
                // what shows the PASTE key.
                view()->clearFocus();
                view()->setFocus();
                ASSERT_TRUE(runUntil([&] { return barKeyShown("terminalKeyPaste"); }));
                inputs.clear();
                barKey("terminalKeyPaste");
                break;
            case Path::Prompt: {
                // Row 10 is empty, so a long press there shows the paste prompt instead of
                // selecting a word.
                longPress(10, 5);
                auto *prompt = widget->findChild<QAbstractButton *>(QStringLiteral("pastePrompt"));
                ASSERT_TRUE(prompt->isVisible());
                inputs.clear();
                ui::click(prompt);
                break;
            }
            case Path::Menu: {
                ui::mouse(view(), QEvent::MouseButtonPress, cellPoint(10, 5), Qt::RightButton, Qt::RightButton);
                ui::mouse(view(), QEvent::MouseButtonRelease, cellPoint(10, 5), Qt::RightButton, Qt::NoButton);
                auto *menu = widget->findChild<TerminalContextMenu *>();
                ASSERT_TRUE(menu->isVisible());
                inputs.clear();
                ui::click(menu->panel()->findChild<QAbstractButton *>(QStringLiteral("actionPaste")));
                break;
            }
            }
            EXPECT_EQ(sent(), c.expected);
            EXPECT_FALSE(widget->ctrlArmed());
        }
    }
}

TEST_F(TerminalWidgetTest, PasteKeyFollowsTheClipboardAsCheckedOnFocusAndCopy) {
    make();
    EXPECT_FALSE(barKeyShown("terminalKeyPaste"));
    QGuiApplication::clipboard()->setText(QStringLiteral("echo hi"));
    // Setting the clipboard alone does not show the key; it appears only after the check made when
    // the view regains focus.
    EXPECT_FALSE(barKeyShown("terminalKeyPaste"));  // not checked yet
    widget->view()->clearFocus();
    widget->view()->setFocus();
    ASSERT_TRUE(barKeyShown("terminalKeyPaste"));
    EXPECT_EQ(widget->keysBar()->button(SpecialKey::Paste)->text(), QStringLiteral("PASTE"));

    barKey("terminalKeyPaste");
    EXPECT_EQ(inputs, QStringList{QStringLiteral("echo hi")});
    // After pasting, the key hides again even though the clipboard still holds the text.
    EXPECT_FALSE(barKeyShown("terminalKeyPaste"));

    // Copying through the menu checks the clipboard again.
    feed("some text");
    terminal().selectCells(TermPos{screenRow(0), 0}, TermPos{screenRow(0), 3});
    ui::mouse(view(), QEvent::MouseButtonPress, cellPoint(0, 1), Qt::RightButton, Qt::RightButton);
    ui::mouse(view(), QEvent::MouseButtonRelease, cellPoint(0, 1), Qt::RightButton, Qt::NoButton);
    auto *menu = widget->findChild<TerminalContextMenu *>();
    ASSERT_TRUE(menu && menu->isVisible());
    ui::click(menu->panel()->findChild<QAbstractButton *>(QStringLiteral("actionCopy")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("some"));
    EXPECT_FALSE(terminal().selection());
    // Copying through the menu checks the clipboard again, so PASTE shows without a focus change.
    EXPECT_TRUE(barKeyShown("terminalKeyPaste"));
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(TerminalWidgetTest, SecondaryButtonMenuOffersCopyOnlyWithASelection) {
    make();
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    ui::mouse(view(), QEvent::MouseButtonPress, cellPoint(2, 2), Qt::RightButton, Qt::RightButton);
    ui::mouse(view(), QEvent::MouseButtonRelease, cellPoint(2, 2), Qt::RightButton, Qt::NoButton);
    auto *menu = widget->findChild<TerminalContextMenu *>();
    ASSERT_TRUE(menu->isVisible());
    auto *copy = menu->panel()->findChild<QAbstractButton *>(QStringLiteral("actionCopy"));
    auto *paste = menu->panel()->findChild<QAbstractButton *>(QStringLiteral("actionPaste"));
    // Copy is hidden when nothing is selected, while Paste stays because the clipboard holds text.
    EXPECT_FALSE(copy->isVisible());
    ASSERT_TRUE(paste->isVisible());
    EXPECT_EQ(paste->text(), QStringLiteral("Paste"));
    EXPECT_EQ(paste->height(), TerminalContextMenu::kItemHeight);
    ui::click(paste);
    EXPECT_EQ(inputs, QStringList{QStringLiteral("pasted")});
    EXPECT_FALSE(menu->isVisible());

    // A press outside the menu closes it and does nothing else.
    ui::mouse(view(), QEvent::MouseButtonPress, cellPoint(2, 2), Qt::RightButton, Qt::RightButton);
    ui::mouse(view(), QEvent::MouseButtonRelease, cellPoint(2, 2), Qt::RightButton, Qt::NoButton);
    ASSERT_TRUE(menu->isVisible());
    inputs.clear();
    ui::click(menu, QPoint(2, 2));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(inputs.isEmpty());
}

TEST_F(TerminalWidgetTest, SecondaryButtonMenuTakesTheKeysAndEscapeClosesIt) {
    make();
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    auto *menu = widget->findChild<TerminalContextMenu *>();
    ASSERT_NE(menu, nullptr);
    auto *copy = menu->panel()->findChild<QAbstractButton *>(QStringLiteral("actionCopy"));
    auto *paste = menu->panel()->findChild<QAbstractButton *>(QStringLiteral("actionPaste"));
    // Returns whether the menu showed, so each block can ASSERT it before sending keys.
    const auto openMenu = [&] {
        user::press(view(), cellPoint(2, 2), Qt::RightButton);
        user::release(view(), cellPoint(2, 2), Qt::RightButton);
        return menu->isVisible();
    };

    // Escape closes the menu; neither it nor a letter typed while the menu
    // shows reaches the host, and the terminal has the keys again.
    ASSERT_TRUE(openMenu());
    inputs.clear();
    // A letter typed while the menu shows goes neither to the host nor to the menu's items.
    user::key(widget.get(), Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_TRUE(menu->isVisible());
    user::key(widget.get(), Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(inputs.isEmpty()) << sent().toStdString();
    EXPECT_TRUE(view()->hasFocus());
    // After the menu closes the view has the keys again, so a second Escape reaches the host.
    user::key(widget.get(), Qt::Key_Escape);
    EXPECT_EQ(inputs, QStringList{kEsc});

    // Down chooses the first item, Enter takes it.
    ASSERT_TRUE(openMenu());
    inputs.clear();
    EXPECT_EQ(menu->currentItem(), nullptr);
    // Return with no current item leaves the menu open and sends nothing.
    user::key(widget.get(), Qt::Key_Return);  // nothing chosen yet: nothing happens
    EXPECT_TRUE(menu->isVisible());
    // Down from no current item picks the first visible item. Without a selection that is Paste,
    // since Copy is hidden.
    user::key(widget.get(), Qt::Key_Down);
    EXPECT_EQ(menu->currentItem(), paste);
    user::key(widget.get(), Qt::Key_Return);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(inputs, QStringList{QStringLiteral("pasted")});
    EXPECT_TRUE(view()->hasFocus());

    // With a selection: Down, Down, Up comes back to Copy; Enter copies.
    feed("some text");
    terminal().selectCells(TermPos{screenRow(0), 0}, TermPos{screenRow(0), 3});
    ASSERT_TRUE(openMenu());
    inputs.clear();
    // With two visible items, Down and Up both wrap around, so three Downs come back to Copy.
    user::key(widget.get(), Qt::Key_Down);
    EXPECT_EQ(menu->currentItem(), copy);
    user::key(widget.get(), Qt::Key_Down);
    EXPECT_EQ(menu->currentItem(), paste);
    user::key(widget.get(), Qt::Key_Down);
    EXPECT_EQ(menu->currentItem(), copy);
    user::key(widget.get(), Qt::Key_Up);
    EXPECT_EQ(menu->currentItem(), paste);
    user::key(widget.get(), Qt::Key_Up);
    EXPECT_EQ(menu->currentItem(), copy);
    // The keypad Enter key takes the current item just as Return does. Copying sends nothing to
    // the host.
    user::key(widget.get(), Qt::Key_Enter);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("some"));
    EXPECT_TRUE(inputs.isEmpty()) << sent().toStdString();
}

TEST_F(TerminalWidgetTest, ShiftWheelDrivesCopyModeWithStepsOfThirtyPixels) {
    // tmux is the session manager here, so copy mode is entered with 0x02 followed by '['.
    make(QStringLiteral("tmux"));
    wheel(view(), 40, Qt::NoModifier);  // without Shift: the wheel is the view's own
    EXPECT_TRUE(inputs.isEmpty());

    shiftKey(view(), true);
    // The wheel event that enters copy mode sends only the entry keys and no scroll step.
    wheel(view(), 40, Qt::ShiftModifier);
    EXPECT_EQ(inputs, QStringList{QStringLiteral("\x02[")});
    EXPECT_TRUE(widget->copyMode());
    struct Step {
        double dy;
        QString expected;
    };
    // Positive pixel steps send down-arrows and negative steps up-arrows. The counts pin the
    // mapping: 95 px gives 3, -400 px gives 10, and -45 px is -1.5 steps, which gives 2.
    const Step steps[] = {
        {95, repeated(QStringLiteral("\x1b[B"), 3)},
        {-400, repeated(QStringLiteral("\x1b[A"), 10)},
        {5, QStringLiteral("\x1b[B")},
        {-45, repeated(QStringLiteral("\x1b[A"), 2)},  // 1.5 rounds away from zero
    };
    for (const Step &step : steps) {
        inputs.clear();
        wheel(view(), step.dy, Qt::ShiftModifier);
        EXPECT_EQ(sent(), step.expected) << step.dy;
    }
    shiftKey(view(), false);

    // Typing leaves copy mode; the next scroll enters it again.
    inputs.clear();
    // Typing leaves copy mode and still sends the key to the host.
    key(Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    EXPECT_FALSE(widget->copyMode());
    shiftKey(view(), true);
    wheel(view(), 95, Qt::ShiftModifier);
    // Re-entering sends only the entry keys again, even for 95 px, just as the first entry did.
    EXPECT_EQ(sent(), QStringLiteral("q\x02["));
    shiftKey(view(), false);
}

TEST_F(TerminalWidgetTest, TwoFingersDragCopyModeAndNoneIgnoresBoth) {
    // With screen as the session manager, copy mode is entered with 0x01 followed by '['.
    make(QStringLiteral("screen"));
    touch(view(), QEvent::TouchBegin, {{1, QEventPoint::Pressed, QPointF(100, 100)}});
    touch(view(), QEvent::TouchUpdate,
          {{1, QEventPoint::Stationary, QPointF(100, 100)}, {2, QEventPoint::Pressed, QPointF(200, 100)}});
    EXPECT_EQ(widget->pointerCount(), 2);
    touch(view(), QEvent::TouchUpdate,
          {{1, QEventPoint::Updated, QPointF(100, 170)}, {2, QEventPoint::Updated, QPointF(200, 170)}});
    // A two-finger drag of 70 px down gives two up-arrows at 30 px each and leaves 10 px in the
    // accumulator, as checked next.
    EXPECT_EQ(sent(), QStringLiteral("\x01[") + repeated(QStringLiteral("\x1b[A"), 2));
    EXPECT_DOUBLE_EQ(widget->scrollAccumulator(), 10);
    touch(view(), QEvent::TouchUpdate,
          {{1, QEventPoint::Stationary, QPointF(100, 170)}, {2, QEventPoint::Released, QPointF(200, 170)}});
    EXPECT_EQ(widget->pointerCount(), 1);
    // Lifting one finger resets the accumulator to 0, so the next drag starts from whole steps.
    EXPECT_DOUBLE_EQ(widget->scrollAccumulator(), 0);
    touch(view(), QEvent::TouchEnd, {{1, QEventPoint::Released, QPointF(100, 170)}});
    EXPECT_EQ(widget->pointerCount(), 0);
    EXPECT_FALSE(terminal().selection());  // two fingers neither tap nor select

    // Dragging up moves down in the history.
    inputs.clear();
    touch(view(), QEvent::TouchBegin,
          {{3, QEventPoint::Pressed, QPointF(100, 200)}, {4, QEventPoint::Pressed, QPointF(200, 200)}});
    touch(view(), QEvent::TouchUpdate,
          {{3, QEventPoint::Updated, QPointF(100, 160)}, {4, QEventPoint::Updated, QPointF(200, 160)}});
    // A 40 px drag up is one down-arrow with 10 px left over. No entry keys are sent because copy
    // mode stayed on.
    EXPECT_EQ(sent(), QStringLiteral("\x1b[B"));  // copy mode is still on
    touch(view(), QEvent::TouchEnd,
          {{3, QEventPoint::Released, QPointF(100, 160)}, {4, QEventPoint::Released, QPointF(200, 160)}});

    widget->setSessionManager(QStringLiteral("none"));
    inputs.clear();
    // Typing leaves copy mode first, so the checks below start outside it.
    key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    inputs.clear();
    touch(view(), QEvent::TouchBegin,
          {{5, QEventPoint::Pressed, QPointF(100, 100)}, {6, QEventPoint::Pressed, QPointF(200, 100)}});
    touch(view(), QEvent::TouchUpdate,
          {{5, QEventPoint::Updated, QPointF(100, 300)}, {6, QEventPoint::Updated, QPointF(200, 300)}});
    touch(view(), QEvent::TouchEnd,
          {{5, QEventPoint::Released, QPointF(100, 300)}, {6, QEventPoint::Released, QPointF(200, 300)}});
    shiftKey(view(), true);
    wheel(view(), 95, Qt::ShiftModifier);
    shiftKey(view(), false);
    // With no session manager, neither a two-finger drag of 200 px nor a Shift wheel sends
    // anything.
    EXPECT_TRUE(inputs.isEmpty());
}

TEST_F(TerminalWidgetTest, LongPressSelectsAWordAndShowsTheOverlayOrElseThePastePrompt) {
    make();
    QGuiApplication::clipboard()->setText(QStringLiteral("from clipboard"));
    feed("hello world\r\n");
    // Column 8 lies inside "world", which runs from column 6 to 10.
    longPress(0, 8);
    ASSERT_TRUE(terminal().selection());
    EXPECT_EQ(terminal().selectedText(), QStringLiteral("world"));
    EXPECT_TRUE(widget->selectionOverlayShown());
    EXPECT_FALSE(widget->pastePromptShown());
    auto *toolbar = widget->findChild<SelectionToolbar *>();
    auto *start = widget->findChild<HandleDot *>(QStringLiteral("selectionStartHandle"));
    auto *end = widget->findChild<HandleDot *>(QStringLiteral("selectionEndHandle"));
    ASSERT_TRUE(toolbar->isVisible() && start->isVisible() && end->isVisible());
    const QPointF first = view()->pixelOf(TermPos{screenRow(0), 6});
    // The start handle sits 10 px left of the first selected cell's point, and the toolbar 44 px
    // left of it, clamped to 0.
    EXPECT_EQ(start->pos(), QPoint(int(std::lround(first.x())) - 10, int(std::lround(first.y()))));
    EXPECT_EQ(toolbar->pos(), QPoint(std::max(0, int(std::lround(first.x())) - 44), 0));

    // Dragging the start handle to the first column selects "hello world".
    const QPointF grab(HandleDot::kWidth / 2.0, 2);
    ui::press(start, grab.toPoint());
    // The drag moves the grab point by exactly the pixel distance between column 6 and column 0.
    const QPointF to = grab + (view()->pixelOf(TermPos{screenRow(0), 0}) - first);
    QMouseEvent drag(QEvent::MouseMove, to, start->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(start, &drag);
    ui::release(start, grab.toPoint());
    EXPECT_EQ(terminal().selectedText(), QStringLiteral("hello world"));
    EXPECT_EQ(start->x(), int(std::lround(view()->pixelOf(TermPos{screenRow(0), 0}).x())) - 10);

    // Copy copies, clears the selection and hides the overlay.
    ui::click(toolbar->findChild<QAbstractButton *>(QStringLiteral("actionCopy")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello world"));
    EXPECT_FALSE(terminal().selection());
    EXPECT_FALSE(widget->selectionOverlayShown());
    EXPECT_FALSE(toolbar->isVisible());

    // Close clears the selection.
    longPress(0, 1);
    ASSERT_TRUE(widget->selectionOverlayShown());
    ui::click(toolbar->findChild<QAbstractButton *>(QStringLiteral("selectionClose")));
    EXPECT_FALSE(terminal().selection());
    EXPECT_FALSE(widget->selectionOverlayShown());

    // Nothing under the press: the paste prompt; a tap anywhere only hides it.
    longPress(5, 5);
    EXPECT_FALSE(terminal().selection());
    EXPECT_TRUE(widget->pastePromptShown());
    auto *prompt = widget->findChild<QAbstractButton *>(QStringLiteral("pastePrompt"));
    ASSERT_TRUE(prompt->isVisible());
    // The prompt shows 16 px from the top of the widget.
    EXPECT_EQ(prompt->y(), 16);
    EXPECT_EQ(prompt->text(), QStringLiteral("Paste"));
    feed("https://example.com/x");
    inputs.clear();
    // The tap lands on the link just written. While the prompt shows, the tap only hides it: no
    // notice is sent and the clipboard keeps "hello world".
    tap(1, 3);
    EXPECT_FALSE(widget->pastePromptShown());
    EXPECT_TRUE(notices.isEmpty());  // the tap did nothing else
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello world"));

    longPress(6, 5);
    ASSERT_TRUE(prompt->isVisible());
    ui::click(prompt);
    EXPECT_EQ(inputs, QStringList{QStringLiteral("hello world")});
    EXPECT_FALSE(widget->pastePromptShown());

    // A selection cleared from elsewhere takes the overlay with it.
    longPress(0, 1);
    ASSERT_TRUE(widget->selectionOverlayShown());
    terminal().clearSelection();
    EXPECT_FALSE(widget->selectionOverlayShown());
}

TEST_F(TerminalWidgetTest, TapsCopyLinksAcrossWrappedAndFullRows) {
    // The width leaves room for at least 30 columns, which the link layout below needs.
    make(QStringLiteral("screen"), QSize(16 + 40 * 9, 400));
    const int cols = terminal().cols();
    ASSERT_GE(cols, 30);
    // A link the terminal wrapped: a tap on either row copies it whole.
    const QString link = QStringLiteral("https://example.com/") + QString(cols, QLatin1Char('a'));
    feed("x " + link.toUtf8() + " y\r\n");
    ASSERT_TRUE(terminal().isContinuation(screenRow(1)));
    tap(0, 5);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_EQ(notices, QStringList{QStringLiteral("Copied: ") + link});
    QGuiApplication::clipboard()->clear();
    tap(1, 2);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);

    // A link broken over two full rows by the program itself.
    const QString head = QStringLiteral("see https://example.org/");
    // The 'b's fill row1 to exactly cols characters. The CR LF that follows means the next row is
    // not marked as a continuation.
    const QString row1 = head + QString(cols - head.size(), QLatin1Char('b'));
    feed(row1.toUtf8() + "\r\ncccc), then\r\n");
    const int r = 2;
    ASSERT_FALSE(terminal().isContinuation(screenRow(r)));
    tap(r, 1);
    QGuiApplication::clipboard()->clear();
    tap(r, 3);  // before the link: nothing
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    tap(r + 1, 1);
    // A tap on the lower row joins the full row above. The link ends before ")", and mid(4) drops
    // "see ".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), row1.mid(4) + QStringLiteral("cccc"));
    tap(r, 10);
    // A tap on the upper row copies only that row's part of the link.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), row1.mid(4));
}

TEST(TerminalLinks, FindTheLinkUnderAnOffset) {
    struct Case {
        QString text;
        qsizetype offset;
        std::optional<QString> url;
    };
    // Offsets index the text. Trailing ")." and "," are not part of the URL, and only lowercase
    // http and https count. With two links, the offset picks the one it falls in.
    const Case cases[] = {
        {QStringLiteral("(see https://example.com/a)."), 10, QStringLiteral("https://example.com/a")},
        {QStringLiteral("go to http://h.example:8080/p?q=1, then"), 12, QStringLiteral("http://h.example:8080/p?q=1")},
        {QStringLiteral("see https://example.com"), 2, std::nullopt},      // before the link
        {QStringLiteral("https://a.example b"), 18, std::nullopt},         // after it
        {QStringLiteral("HTTPS://example.com"), 3, std::nullopt},          // case matters
        {QStringLiteral("ftp://example.com"), 3, std::nullopt},
        {QStringLiteral("http://[::1"), 3, std::nullopt},                  // not a URL
        {QStringLiteral("a https://x.example/1 https://y.example/2"), 30, QStringLiteral("https://y.example/2")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(urlAt(c.text, c.offset), c.url) << c.text.toStdString();
    }
}

TEST(TerminalLinks, BorderRowsJoinTheTextAfterTheirBlockElements) {
    Terminal t(30, 6);
    // The block element in a row's first or second cell marks a border. The text after it
    // continues the link from the row above.
    t.feed("\xe2\x96\x8chttps://example.com/a/very/\r\n");  // U+258C in the first cell
    t.feed(" \xe2\x96\x8clong/path.\r\n");                    // in the second
    t.feed("plain https://other.example\r\n");
    EXPECT_EQ(linkAtCell(t, TermPos{0, 10}), QStringLiteral("https://example.com/a/very/long/path"));
    EXPECT_EQ(linkAtCell(t, TermPos{1, 4}), QStringLiteral("https://example.com/a/very/long/path"));
    EXPECT_EQ(linkAtCell(t, TermPos{2, 10}), QStringLiteral("https://other.example"));
    EXPECT_EQ(linkAtCell(t, TermPos{2, 2}), std::nullopt);
    // Row 9 is past the 6 rows with no history, so no link is found.
    EXPECT_EQ(linkAtCell(t, TermPos{9, 0}), std::nullopt);  // outside the model
}

TEST_F(TerminalWidgetTest, SizeIsReportedInWholeCellsWhenItChanges) {
    make(QStringLiteral("screen"), QSize(800, 500));
    ASSERT_FALSE(sizes.empty());
    const QSizeF cell = view()->cellSize();
    // The expected size comes from the same cellsThatFit calculation on the view's size and
    // padding.
    const QSize expected = cellsThatFit(QSizeF(view()->size()), TerminalView::kPadding, cell.width(), cell.height());
    EXPECT_EQ(sizes.back(), std::make_pair(expected.width(), expected.height()));
    EXPECT_EQ(terminal().cols(), expected.width());
    EXPECT_EQ(terminal().rows(), expected.height());
    EXPECT_EQ(view()->height(), 500 - SpecialKeysBar::kHeight);

    sizes.clear();
    // The added pixels leave room for exactly 50 by 10 whole cells, as the single report confirms.
    widget->resize(16 + int(std::ceil(50 * cell.width())), 44 + 16 + int(std::ceil(10 * cell.height())));
    ASSERT_TRUE(runUntil([&] { return !sizes.empty(); }));
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{50, 10}}));
    EXPECT_EQ(terminal().cols(), 50);
    // One more pixel still fits only 50 whole cells, so no new report is made.
    widget->resize(widget->width() + 1, widget->height());  // still 50 whole cells
    QCoreApplication::processEvents();
    EXPECT_EQ(sizes.size(), 1u);

    widget->setFontSize(28);
    // A font change reports the new size at once, with no turn of the event loop, and larger cells
    // mean fewer columns.
    EXPECT_EQ(sizes.size(), 2u);
    EXPECT_LT(sizes.back().first, 50);
    widget->resize(30, 60);  // never below one cell
    QCoreApplication::processEvents();
    // Even at 30 by 60 pixels the size is reported as at least 1 by 1.
    EXPECT_EQ(sizes.back(), std::make_pair(1, 1));
}

// Records the regions a widget paints.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget *widget) { widget->installEventFilter(this); }
    // Every paint region is recorded. Returning false lets the view paint as usual.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            regions.append(static_cast<QPaintEvent *>(event)->region());
        }
        return false;
    }
    QList<QRegion> regions;
};

TEST_F(TerminalWidgetTest, OutputRepaintsOnlyTheRowsItChanged) {
    make();
    feed("\x1b[3;1Hfirst");
    PaintSpy spy(view());
    ASSERT_TRUE(runUntil([&] { return !spy.regions.isEmpty(); }));
    QCoreApplication::processEvents();
    // The spy starts from a settled screen, so only the next write's repaints are counted.
    spy.regions.clear();

    feed("\x1b[10;1Hchanged");
    ASSERT_TRUE(runUntil([&] { return !spy.regions.isEmpty(); }));
    QRegion painted;
    for (const QRegion &r : spy.regions) {
        painted += r;
    }
    const double h = view()->cellSize().height();
    auto rowRect = [&](int row) {
        // Each row's rectangle is inset by one pixel at the top and bottom, so rounding at a row's
        // edge cannot count a neighbour as repainted.
        return QRect(0, int(TerminalView::kPadding + row * h) + 1, view()->width(), int(h) - 2);
    };
    EXPECT_TRUE(painted.contains(rowRect(9)));   // the new text
    // Row 2 is where the cursor stood after "first", and it must be repainted as the cursor moves
    // away.
    EXPECT_TRUE(painted.contains(rowRect(2)));   // where the cursor was
    EXPECT_FALSE(painted.intersects(rowRect(5)));
    EXPECT_FALSE(painted.intersects(rowRect(20)));
}

TEST_F(TerminalWidgetTest, WheelScrollsTheHistoryUntilTheUserTypes) {
    make();
    for (int i = 0; i < 200; ++i) {
        feed("line " + QByteArray::number(i) + "\r\n");
    }
    // -240 px scrolls up into the 200 lines of history.
    wheel(view(), -240, Qt::NoModifier);
    ASSERT_GT(view()->scrollOffset(), 0);
    const TermPos top = view()->cellAt(QPointF(TerminalView::kPadding + 1, TerminalView::kPadding + 1));
    // The top visible row is historySize() minus the scroll offset.
    EXPECT_EQ(top.row, terminal().historySize() - view()->scrollOffset());
    EXPECT_TRUE(inputs.isEmpty());  // the history is the view's own
    key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    // Typing returns the view to the bottom, where the offset is 0.
    EXPECT_EQ(view()->scrollOffset(), 0);

    feed("\x1b[?1049h");  // a full-screen program: nothing to scroll back to
    wheel(view(), -240, Qt::NoModifier);
    EXPECT_EQ(view()->scrollOffset(), 0);
    feed("\x1b[?1000h");  // while it tracks the mouse, the wheel is reported
    inputs.clear();
    wheel(view(), -1 * int(3 * view()->cellSize().height()) - 1, Qt::NoModifier);
    EXPECT_EQ(inputs.size(), 1);
    // In X10 mouse reports the button byte is 32 plus the code, and wheel up is 64.
    EXPECT_TRUE(inputs.value(0).startsWith(QStringLiteral("\x1b[M") + QChar(32 + 64)));  // wheel up
}

TEST_F(TerminalWidgetTest, MouseReportsWithBytesAbove127LeaveAsRawBytes) {
    make(QStringLiteral("screen"), QSize(1000, 400));
    ASSERT_GT(terminal().cols(), 101);
    feed("\x1b[?1000h");
    ui::press(view(), cellPoint(0, 100));
    ASSERT_EQ(raw.size(), 1);
    // Reports are ESC [ M followed by button, column and row, each 32 plus its value, with column
    // and row counted from one. Column 100 gives 32 + 101 = 133, which is above 127, so the report
    // goes out as raw bytes.
    EXPECT_EQ(raw.first(), QByteArray("\x1b[M") + char(32) + char(32 + 101) + char(33));
    EXPECT_TRUE(inputs.isEmpty());
    ui::release(view(), cellPoint(0, 100));
    raw.clear();
    ui::press(view(), cellPoint(0, 10));  // all below 128: keyboard text
    EXPECT_TRUE(raw.isEmpty());
    // At column 10 every byte stays below 128, so the same report goes out as keyboard text.
    EXPECT_EQ(inputs, QStringList{QByteArray("\x1b[M") + char(32) + char(32 + 11) + char(33)});
}

} // namespace
