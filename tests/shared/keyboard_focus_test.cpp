// Keyboard focus and the wheel across the kit's controls, driven as a user
// does: Tab, Enter and clicks through the window, the wheel under the pointer,
// and the ring read back from the window's pixels.
#include "shared/animations.h"
#include "shared/theme_controller.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/navigation.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/value_slider.h"

#include "support/event_loop.h"
#include "support/focus_probe.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Runs the focus probe's ring check, limited to the box where the case expects the ring.
bool ringAt(QWidget *control, QRect box) { return focus::ringShown(control, box); }

// make returns a new widget with no parent. ControlWindow's layout reparents it, so the window
// owns and deletes it.
struct ControlCase {
    const char *name;
    std::function<QWidget *()> make;
    // Where the ring runs, once the control is laid out; its whole rectangle
    // when absent.
    std::function<QRect(QWidget *)> ringBox;
};

QRect whole(QWidget *w) { return w->rect(); }

// Every variant gets the same label, so only the variant differs between cases.
Button *button(ButtonVariant variant) { return new Button(QStringLiteral("Save"), variant); }

// Each call builds fresh factories. The ringBox functions read geometry, so they are called only
// after the window is shown.
std::vector<ControlCase> controlCases() {
    return {
        {"filled button", [] { return button(ButtonVariant::filled); }, whole},
        {"tonal button", [] { return button(ButtonVariant::tonal); }, whole},
        {"outlined button", [] { return button(ButtonVariant::outlined); }, whole},
        {"text button", [] { return button(ButtonVariant::text); }, whole},
        {"danger button", [] { return button(ButtonVariant::dangerFilled); }, whole},
        {"icon button", [] { return new IconButton(MaterialIcon::add, QStringLiteral("Add")); }, whole},
        {"chip", [] { return new Chip(QStringLiteral("Running"), MaterialIcon::check); }, whole},
        {"switch", [] { return new Switch(); }, whole},
        {"segmented button",
         [] {
             return new SegmentedButton(
                 {{QStringLiteral("Password"), MaterialIcon::lock}, {QStringLiteral("SSH Key"), MaterialIcon::key}});
         },
         whole},
        {"radio row", [] { return new RadioRow(QStringLiteral("Sort by name")); }, whole},
        {"check row", [] { return new CheckRow(QStringLiteral("Enabled")); }, whole},
        {"list tile",
         [] {
             // The tile is made clickable with a radius of 12 before it is laid out.
             auto *tile = new ListTile(QStringLiteral("Web shop"), QStringLiteral("main"));
             tile->setClickable(true);
             tile->setRadius(12);
             return tile;
         },
         whole},
        {"card",
         [] {
             // The card is given StrongFocus and a minimum size so Tab can reach it and the ring
             // has room to draw.
             auto *card = new Card();
             card->setFocusPolicy(Qt::StrongFocus);
             card->setMinimumSize(240, 72);
             return card;
         },
         whole},
        {"floating action button", [] { return new FloatingActionButton(MaterialIcon::add, QStringLiteral("New")); },
         [](QWidget *w) { return w->rect().adjusted(4, 3, -4, -5); }},
        {"navigation rail",
         [] {
             auto *rail = new NavigationRail();
             rail->setDestinations({{MaterialIcon::work, QStringLiteral("Work")}, {MaterialIcon::folder, QStringLiteral("Projects")}});
             rail->setMinimumHeight(200);
             return rail;
         },
         [](QWidget *w) {
             // A 56×32 box centred horizontally on the first destination, starting at its top
             // edge.
             const QRect r = static_cast<NavigationRail *>(w)->destinationRect(0);
             return QRect(r.center().x() - 28, r.top(), 56, 32);
         }},
        {"slider",
         [] {
             auto *slider = new ValueSlider();
             slider->setRange(0, 10);
             return slider;
         },
         [](QWidget *w) {
             // A 28×28 square centred on the thumb's position at stop 0.
             const QPoint thumb = static_cast<ValueSlider *>(w)->stopPosition(0).toPoint();
             return QRect(thumb.x() - 14, thumb.y() - 14, 28, 28);
         }},
    };
}

// A window with a text field and, after it, the control.
struct ControlWindow {
    // The field comes first, so one Tab from it reaches the control. AlignLeft keeps the control
    // at its preferred width. A floating action button or a rail has its alignment cleared, so the
    // layout gives it the full width.
    explicit ControlWindow(QWidget *control) : control(control) {
        window.resize(480, 320);
        auto *layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(control, 0, Qt::AlignLeft);
        layout->addStretch(1);
        if (qobject_cast<FloatingActionButton *>(control) || qobject_cast<NavigationRail *>(control)) {
            layout->setAlignment(control, Qt::Alignment());
        }
    }
    QWidget window;
    QLineEdit *field;
    QWidget *control;
};

// Runs each test in both themes, with animations off so focus changes draw at once. TearDown puts
// the dark theme back for the tests that follow.
class KeyboardFocus : public ::testing::TestWithParam<Brightness> {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        ThemeController::instance().setBrightness(GetParam());
    }
    void TearDown() override { ThemeController::instance().setBrightness(Brightness::dark); }
};

} // namespace

// For each control the order is: click the field, Tab in, Shift+Tab out, Tab in again, then click
// the control.
TEST_P(KeyboardFocus, EveryControlShowsTheRingAfterTabAndNotAfterAClick) {
    for (const ControlCase &c : controlCases()) {
        SCOPED_TRACE(c.name);
        ControlWindow w(c.make());
        ASSERT_TRUE(user::showWindow(&w.window));
        user::click(w.field);
        ASSERT_TRUE(w.field->hasFocus());
        EXPECT_FALSE(ringAt(w.control, c.ringBox(w.control))) << "a ring before the control has the focus";

        user::key(&w.window, Qt::Key_Tab);
        ASSERT_TRUE(w.control->hasFocus());
        // showsFocusRing reports the control's own ring state, while ringAt reads the painted
        // pixels. Both must agree.
        EXPECT_TRUE(showsFocusRing(w.control));
        EXPECT_TRUE(ringAt(w.control, c.ringBox(w.control))) << "no ring after Tab";

        // Shift+Tab takes the focus, and the ring, back to the field.
        user::key(&w.window, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(w.field->hasFocus());
        EXPECT_FALSE(ringAt(w.control, c.ringBox(w.control))) << "the ring stayed after Shift+Tab";

        // Focus given by a click shows no ring; Tab shows it again.
        user::key(&w.window, Qt::Key_Tab);
        ASSERT_TRUE(w.control->hasFocus());
        user::click(w.control, c.ringBox(w.control).center());
        // Focus is checked after the click only for controls whose policy takes click focus. In
        // every case the ring must go.
        if (w.control->focusPolicy() & Qt::ClickFocus) {
            EXPECT_TRUE(w.control->hasFocus());
        }
        EXPECT_FALSE(showsFocusRing(w.control));
        EXPECT_FALSE(ringAt(w.control, c.ringBox(w.control))) << "a ring after a click";
    }
}

// Each entry builds a new button. The window built around it owns it, so it is deleted, along with
// its connection, at the end of each iteration.
TEST_P(KeyboardFocus, AFocusedButtonSeenByTabAnswersEnterAndSpace) {
    const std::vector<std::pair<const char *, std::function<QAbstractButton *()>>> buttons = {
        {"button", [] { return button(ButtonVariant::filled); }},
        {"icon button", [] { return new IconButton(MaterialIcon::add, QStringLiteral("Add")); }},
        {"chip", [] { return new Chip(QStringLiteral("Mine")); }},
        {"floating action button", [] { return new FloatingActionButton(MaterialIcon::add); }},
    };
    for (const auto &[name, make] : buttons) {
        SCOPED_TRACE(name);
        QAbstractButton *b = make();
        ControlWindow w(b);
        int clicks = 0;
        QObject::connect(b, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        ASSERT_TRUE(user::showWindow(&w.window));
        user::click(w.field);
        // Enter in the field does not reach the button.
        user::key(&w.window, Qt::Key_Return);
        EXPECT_EQ(clicks, 0);
        user::key(&w.window, Qt::Key_Tab);
        ASSERT_TRUE(b->hasFocus());
        user::key(&w.window, Qt::Key_Return);
        EXPECT_EQ(clicks, 1);
        // Keypad Enter with its modifier must also count as a press.
        user::key(&w.window, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicks, 2);
        user::key(&w.window, Qt::Key_Space);
        EXPECT_EQ(clicks, 3);
        // A disabled button takes no key.
        b->setEnabled(false);
        user::key(&w.window, Qt::Key_Return);
        EXPECT_EQ(clicks, 3);
    }
}

// The switch starts unchecked, so the first Return checks it and the second unchecks it.
TEST_P(KeyboardFocus, EnterOnAFocusedSwitchTogglesIt) {
    auto *toggle = new Switch();
    ControlWindow w(toggle);
    ASSERT_TRUE(user::showWindow(&w.window));
    user::click(w.field);
    user::key(&w.window, Qt::Key_Tab);
    ASSERT_TRUE(toggle->hasFocus());
    user::key(&w.window, Qt::Key_Return);
    EXPECT_TRUE(toggle->isChecked());
    user::key(&w.window, Qt::Key_Return);
    EXPECT_FALSE(toggle->isChecked());
}

// The name function gives the instances readable "dark" and "light" suffixes.
INSTANTIATE_TEST_SUITE_P(BothThemes, KeyboardFocus, ::testing::Values(Brightness::dark, Brightness::light),
                         [](const ::testing::TestParamInfo<Brightness> &info) {
                             return info.param == Brightness::dark ? std::string("dark") : std::string("light");
                         });

namespace {

// A page taller than its window with a value control in the middle.
struct ScrolledPage {
    // A 300 px window over a column made of a field, 200 px of space, the control and another 900
    // px. The page can scroll, and the control passes the middle of the view on the way down.
    explicit ScrolledPage(QWidget *control) : control(control) {
        window.resize(400, 300);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        layout->addWidget(area);
        auto *content = new QWidget();
        auto *column = new QVBoxLayout(content);
        field = new QLineEdit(content);
        column->addWidget(field);
        column->addSpacing(200);
        column->addWidget(control);
        column->addSpacing(900);
        area->setWidget(content);
    }
    // The vertical scroll position, 0 at the top.
    int scrolled() const { return area->verticalScrollBar()->value(); }
    QWidget window;
    QScrollArea *area;
    QLineEdit *field;
    QWidget *control;
};

struct WheelCase {
    const char *name;
    std::function<QWidget *()> make;
    std::function<int(QWidget *)> value;
};

// Every control starts mid-range: 5 of 0–10, index 1 of 3, and 50 of 0–100. A single wheel notch
// in either direction therefore changes the value.
std::vector<WheelCase> wheelCases() {
    return {
        {"slider",
         [] {
             auto *slider = new ValueSlider();
             slider->setRange(0, 10);
             slider->setValue(5);
             return slider;
         },
         [](QWidget *w) { return static_cast<ValueSlider *>(w)->value(); }},
        {"combo box",
         [] {
             auto *combo = new QComboBox();
             combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
             combo->setCurrentIndex(1);
             return combo;
         },
         [](QWidget *w) { return static_cast<QComboBox *>(w)->currentIndex(); }},
        {"spin box",
         [] {
             auto *spin = new QSpinBox();
             spin->setRange(0, 100);
             spin->setValue(50);
             return spin;
         },
         [](QWidget *w) { return static_cast<QSpinBox *>(w)->value(); }},
    };
}

} // namespace

TEST(WheelOverValueControls, AnUnfocusedControlLetsThePageScrollAFocusedOneTakesTheWheel) {
    animations::setEnabled(false);
    for (const WheelCase &c : wheelCases()) {
        SCOPED_TRACE(c.name);
        ScrolledPage page(c.make());
        ASSERT_TRUE(user::showWindow(&page.window));
        user::click(page.field);
        const int before = c.value(page.control);
        ASSERT_EQ(page.scrolled(), 0);
        // Scroll in small steps (a third of a notch, as a touchpad gives) until
        // the control comes under the pointer, then on over it.
        const QPoint pointer(page.area->viewport()->width() / 2, page.area->viewport()->height() / 2);
        bool passedOver = false;
        // 36 steps of −40 make 12 full notches of downward scrolling. passedOver is checked before
        // each step. The widget under the pointer may be a child of the control, so isAncestorOf
        // is checked too.
        for (int i = 0; i < 36; ++i) {
            passedOver = passedOver || user::widgetUnder(page.area->viewport(), pointer) == page.control ||
                         page.control->isAncestorOf(user::widgetUnder(page.area->viewport(), pointer));
            user::wheel(page.area->viewport(), -40, pointer);
        }
        EXPECT_TRUE(passedOver);
        // An unfocused control must leave its value alone, not take the focus, and let the page
        // scroll more than 300 px.
        EXPECT_EQ(c.value(page.control), before);
        EXPECT_FALSE(page.control->hasFocus());
        EXPECT_GT(page.scrolled(), 300);

        // With the focus (Tab from the field), the control takes the wheel.
        page.area->verticalScrollBar()->setValue(0);
        user::click(page.field);
        user::key(&page.window, Qt::Key_Tab);
        ASSERT_TRUE(page.control->hasFocus());
        page.area->ensureWidgetVisible(page.control);
        const int scrolled = page.scrolled();
        user::wheel(page.control, -120);
        EXPECT_NE(c.value(page.control), before);
        EXPECT_EQ(page.scrolled(), scrolled);
    }
}

namespace {

// Waits for the confirm dialog's answer and writes it through the pointer. The optional must
// outlive the dialog.
QCoro::Task<void> askAndRecord(QWidget *context, std::optional<bool> *answer) {
    const bool yes = co_await confirm(context, QStringLiteral("Delete agent?"), QStringLiteral("It goes for good."),
                                      QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    *answer = yes;
}

} // namespace

TEST(DialogFocus, ADialogTakesTheFocusKeepsTabInsideAndGivesItBackWhenItCloses) {
    animations::setEnabled(false);
    QWidget window;
    window.resize(600, 400);
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *opener = new Button(QStringLiteral("Delete…"), ButtonVariant::outlined);
    auto *after = new Button(QStringLiteral("Later"));
    layout->addWidget(field);
    layout->addWidget(opener);
    layout->addWidget(after);
    // The host has the window as its parent and is found later through OverlayHost::of(opener).
    new OverlayHost(&window);
    std::optional<bool> answer;
    // opener is the connection's context, so the slot goes with the opener. The coroutine is
    // started and not awaited, and answer records its result.
    QObject::connect(opener, &QAbstractButton::clicked, opener, [&] { askAndRecord(opener, &answer); });
    ASSERT_TRUE(user::showWindow(&window));

    // Escape dismisses (answering no), Enter on the focused action answers it.
    const struct {
        std::vector<int> keys;
        std::optional<bool> answer;
    } cases[] = {
        {{Qt::Key_Escape}, false},
        {{Qt::Key_Return}, false},                // Cancel, the first action, has the focus
        {{Qt::Key_Tab, Qt::Key_Return}, true},    // Delete
        {{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, false}, // round to Cancel: Tab stays inside
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys.size());
        // Each round starts with no answer and with the opener reached by Tab, so the dialog opens
        // from the keyboard.
        answer.reset();
        user::click(field);
        user::key(&window, Qt::Key_Tab);
        ASSERT_EQ(focus::current(), opener);
        user::key(&window, Qt::Key_Return);
        OverlayHost *host = OverlayHost::of(opener);
        // runUntil drives the event loop until the predicate holds or it gives up.
        ASSERT_TRUE(runUntil([&] { return host->count() == 1; }));
        OverlayEntry *dialog = host->top();
        QWidget *first = focus::current();
        ASSERT_TRUE(focus::isOrInside(first, dialog));
        auto *button = qobject_cast<Button *>(first);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
        // Opened from the keyboard, the dialog shows the ring on its first action.
        EXPECT_TRUE(focus::ringShown(button));
        for (int key : c.keys) {
            user::key(&window, key);
            // The last key closes the dialog, so the focus is checked against it only while it is
            // still open.
            if (host->count() == 1) {
                EXPECT_TRUE(focus::isOrInside(focus::current(), dialog));
            }
        }
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, *c.answer);
        // When the dialog closes, the focus returns to the opener with its ring, because the
        // dialog was opened by keyboard.
        EXPECT_EQ(focus::current(), opener);
        EXPECT_TRUE(focus::ringShown(opener));
    }

    // Opened by a click, the dialog holds the focus without a ring, and
    // gives the focus back to the opener.
    answer.reset();
    // The dialog is opened with a click this time, so no ring is expected inside it.
    user::click(opener);
    OverlayHost *host = OverlayHost::of(opener);
    ASSERT_TRUE(runUntil([&] { return host->count() == 1; }));
    EXPECT_TRUE(focus::isOrInside(focus::current(), host->top()));
    EXPECT_FALSE(focus::ringShown(focus::current()));
    user::key(&window, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(focus::current(), opener);
}

namespace {

// A sheet that puts the focus in its field as it shows.
class FieldFirstSheet : public QWidget {
public:
    // Takes the focus into its field from showEvent, after the base class has handled the event.
    FieldFirstSheet() : field(new QLineEdit(this)) { (new QVBoxLayout(this))->addWidget(field); }
    QLineEdit *field;

protected:
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        field->setFocus(Qt::OtherFocusReason);
    }
};

} // namespace

// A sheet that puts the focus in its field as it shows takes the
// focus at once; closing it still gives the focus back to what held it
// before it opened, at once, not to whatever follows in the window.
TEST(DialogFocus, ASheetThatFocusesItsFieldOnShowGivesTheFocusBackToTheOpener) {
    // Animations stay on here, so close starts a slide-out and the focus is checked while the
    // sheet is still in the host. They are turned off again at the end.
    animations::setEnabled(true);
    QWidget window;
    window.resize(600, 400);
    auto *layout = new QVBoxLayout(&window);
    auto *back = new Button(QStringLiteral("Back"));
    auto *opener = new QLineEdit(&window);
    layout->addWidget(back);
    layout->addWidget(opener);
    auto *host = new OverlayHost(&window);
    ASSERT_TRUE(user::showWindow(&window));
    user::click(opener);
    ASSERT_EQ(focus::current(), opener);

    auto *content = new FieldFirstSheet;
    QLineEdit *field = content->field;
    OverlayOptions options;
    options.kind = OverlayOptions::Kind::sheet;
    OverlayEntry *sheet = host->open(content, options);
    // The field's showEvent takes the focus once the sheet shows.
    ASSERT_TRUE(runUntil([&] { return focus::current() == field; }));
    sheet->close();
    // While the sheet slides away, the keys are the opener's already.
    EXPECT_EQ(focus::current(), opener);
    // Typed text must land in the opener while the sheet is still sliding away.
    user::type(&window, QStringLiteral("x"));
    EXPECT_EQ(opener->text(), QStringLiteral("x"));
    ASSERT_TRUE(runUntil([&] { return host->count() == 0; }));
    EXPECT_EQ(focus::current(), opener);
    animations::setEnabled(false);
}

namespace {

// A window with a button above a scroll area, one below it, and inside the
// area a field at the top, a tall field and a button further down, and a
// button at the far end.
struct TabbedPage {
    // The area holds more than 1200 px of content in a 300 px window, so the top field and the
    // last button cannot both be in view at once.
    TabbedPage() {
        window.resize(400, 300);
        auto *layout = new QVBoxLayout(&window);
        above = new Button(QStringLiteral("Above"), ButtonVariant::text);
        layout->addWidget(above);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        layout->addWidget(area, 1);
        auto *content = new QWidget();
        auto *column = new QVBoxLayout(content);
        top = new QLineEdit(content);
        column->addWidget(top);
        column->addSpacing(600);
        tall = new QLineEdit(content);
        tall->setFixedHeight(60);
        column->addWidget(tall);
        column->addSpacing(600);
        last = new Button(QStringLiteral("Last"), ButtonVariant::outlined);
        column->addWidget(last, 0, Qt::AlignLeft);
        area->setWidget(content);
        // Made after the area's content, so Tab reads it last.
        below = new Button(QStringLiteral("Below"), ButtonVariant::text);
        layout->addWidget(below);
    }
    QScrollBar *bar() const { return area->verticalScrollBar(); }
    // The part of `w` that lies outside the area's view, in pixels of height.
    int hiddenRows(const QWidget *w) const {
        // Maps w's top-left corner into viewport coordinates and subtracts the part that overlaps
        // the view. A 60 px field with 45 px showing gives 15.
        const QRect view = area->viewport()->rect();
        const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        return r.height() - r.intersected(view).height();
    }
    QWidget window;
    Button *above;
    Button *below;
    QScrollArea *area;
    QLineEdit *top;
    QLineEdit *tall;
    Button *last;
};

struct RevealCase {
    const char *name;
    // Puts the focus where the walk starts and scrolls the area; returns the
    // control the key should reach.
    std::function<QWidget *(TabbedPage &)> start;
    bool backwards;
};

std::vector<RevealCase> revealCases() {
    return {
        {"Tab from above the area to its first field, scrolled to the end",
         [](TabbedPage &page) -> QWidget * {
             user::click(page.above);
             // At the maximum scroll the top field lies above the view.
             page.bar()->setValue(page.bar()->maximum());
             return page.top;
         },
         false},
        {"Shift+Tab from below the area to its last button, scrolled to the top",
         [](TabbedPage &page) -> QWidget * {
             user::click(page.below);
             // At the top the last button lies below the view.
             page.bar()->setValue(0);
             return page.last;
         },
         true},
        {"Tab inside the area to a field whose lower part is out of view",
         [](TabbedPage &page) -> QWidget * {
             user::click(page.top);
             // fieldTop is in content coordinates. A scroll value of fieldTop + 45 − viewport
             // height puts the bottom of the view 45 px into the field, which leaves 15 px hidden.
             const int fieldTop = page.tall->mapTo(page.area->widget(), QPoint(0, 0)).y();
             // Its upper 45 of 60 pixels (and its text cursor) show.
             page.bar()->setValue(fieldTop + 45 - page.area->viewport()->height());
             return page.tall;
         },
         false},
    };
}

} // namespace

TEST(TabScrollsIntoView, AControlReachedByTabInsideAScrollAreaComesWhollyIntoView) {
    animations::setEnabled(false);
    for (const RevealCase &c : revealCases()) {
        SCOPED_TRACE(c.name);
        TabbedPage page;
        ASSERT_TRUE(user::showWindow(&page.window));
        QWidget *target = c.start(page);
        // The target must start partly hidden, or the check after the key proves nothing.
        ASSERT_GT(page.hiddenRows(target), 0);
        if (c.backwards) {
            user::key(&page.window, Qt::Key_Backtab, Qt::ShiftModifier);
        } else {
            user::key(&page.window, Qt::Key_Tab);
        }
        ASSERT_TRUE(target->hasFocus());
        EXPECT_EQ(page.hiddenRows(target), 0);
        // Line edits are left out of the ring check. Every other target must show its ring.
        EXPECT_TRUE(focus::ringShown(target) || qobject_cast<QLineEdit *>(target));
    }
}

// Rows in a rounded card, as the settings show them (the card 4 px taller
// than its rows at both ends): the ring of the first and the last row follows
// the card's corners, the one of a row between them keeps its square ones.
TEST_P(KeyboardFocus, TheRingOfARowAtTheEndOfACardFollowsTheCardsCorners) {
    QWidget window;
    window.resize(420, 320);
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    layout->addWidget(field);
    auto *card = new Card();
    auto *column = new QVBoxLayout(card);
    // The 4 px margins at the top and bottom with no spacing keep the rows touching each other and
    // 4 px inside the card's ends.
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    QList<ListTile *> rows;
    for (const char *title : {"Language", "Dark mode", "Read aloud"}) {
        auto *tile = new ListTile(QString::fromLatin1(title), QStringLiteral("Subtitle"));
        tile->setClickable(true);
        column->addWidget(tile);
        rows.append(tile);
    }
    layout->addWidget(card);
    layout->addStretch(1);
    ASSERT_TRUE(user::showWindow(&window));
    user::click(field);

    const QColor primary = currentTheme().colors.primary;
    // Grabs the window and samples the pixel 1 px inside the row's left edge at its top or bottom.
    // A square ring corner paints that pixel in the primary colour, and a rounded one misses it,
    // which is why the expectation negates round.
    auto ringAtCorner = [&](ListTile *row, bool top) {
        const QImage shot = window.grab().toImage();
        const QPoint corner = row->mapTo(&window, QPoint(1, top ? 1 : row->height() - 2));
        return focus::nearColour(shot.pixelColor(corner), primary);
    };
    const struct {
        int row;
        bool roundTop;
        bool roundBottom;
    } cases[] = {{0, true, false}, {1, false, false}, {2, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        user::key(&window, Qt::Key_Tab);
        ListTile *row = rows[c.row];
        ASSERT_TRUE(row->hasFocus());
        EXPECT_TRUE(ringAt(row, row->rect()));
        EXPECT_EQ(ringAtCorner(row, true), !c.roundTop);
        EXPECT_EQ(ringAtCorner(row, false), !c.roundBottom);
    }
}
