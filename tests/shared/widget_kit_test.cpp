/*
 * Tests the shared widget kit: the overlay host that shows modal content and hands a result back
 * to a waiting coroutine, the notice queue, segmented buttons, navigation strips, switches, list
 * tiles, text fields, the reorderable column, the confirm dialog and tooltips. The fixture builds
 * a page with a button behind an overlay host and a notice host that is given that overlay host.
 * Coroutine helpers are started without being awaited and write into an optional. Each test then
 * sends input and waits with runUntil until that optional is filled, which happens once the
 * overlay closes.
 */
#include "shared/animations.h"
#include "shared/icons.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/navigation.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/reorderable_column.h"
#include "shared/widgets/text_field.h"

#include "support/drawn_text.h"
#include "support/event_loop.h"
#include "support/ui_events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRawFont>
#include <QWindow>
#include <QVBoxLayout>

namespace {

// Each test gets a page of 800 by 600 that is shown and exposed before the test runs, with
// animations off so that opening and closing take effect without waiting for transitions.
class WidgetKit : public ::testing::Test {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        page.resize(800, 600);
        auto *layout = new QVBoxLayout(&page);
        button = new QPushButton(QStringLiteral("behind"), &page);
        layout->addWidget(button);
        overlays = new OverlayHost(&page);
        // The notice host is given the overlay host at construction, which is why a test that
        // deletes both deletes the notices first.
        notices = new NoticeHost(&page, overlays);
        page.show();
        ASSERT_TRUE(ui::showAndWait(&page));
    }

    QWidget page;
    QPushButton *button = nullptr;
    OverlayHost *overlays = nullptr;
    NoticeHost *notices = nullptr;
};

// Awaits the overlay's result and stores it through out. The optional stays empty until the
// overlay closes, so callers can poll it with runUntil.
QCoro::Task<void> showAndRecord(OverlayHost *host, QWidget *content, OverlayOptions options,
                                std::optional<QVariant> *out) {
    const QVariant result = co_await host->show(content, options);
    *out = result;
}

} // namespace

TEST(Icons, TheFontHasEveryGlyphOfTheTable) {
    const QRawFont font = QRawFont::fromFont(materialIconFont(24));
    ASSERT_TRUE(font.isValid());
    EXPECT_EQ(font.familyName(), QStringLiteral("Material Icons"));
    ASSERT_GT(materialIconTable().size(), 100u);
    for (const MaterialIconEntry &entry : materialIconTable()) {
        EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(entry.icon))) << entry.name;
    }
}

TEST_F(WidgetKit, DialogResultReachesTheWaitingCoroutine) {
    auto *content = new QWidget;
    auto *ok = new QPushButton(QStringLiteral("OK"), content);
    (new QVBoxLayout(content))->addWidget(ok);
    // closeOverlay is called with the button, which lies inside the overlay content, and the value
    // 42; that value becomes the awaited result.
    QObject::connect(ok, &QPushButton::clicked, ok, [ok] { closeOverlay(ok, 42); });
    std::optional<QVariant> result;
    // The returned task is dropped. The checks below show that the call returns with the overlay
    // already open and the result still empty.
    showAndRecord(overlays, content, {}, &result);
    EXPECT_EQ(overlays->count(), 1);
    EXPECT_TRUE(overlays->isVisible());
    EXPECT_FALSE(result);
    ui::click(ok);
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->toInt(), 42);
    EXPECT_EQ(overlays->count(), 0);
    // Hiding the host may trail the close, so this is waited for instead of checked at once.
    ASSERT_TRUE(runUntil([&] { return !overlays->isVisible(); }));
}

TEST_F(WidgetKit, DismissibleEntriesCloseOnEscapeAndScrimClick) {
    // Round 0 dismisses with Escape from the focused content and round 1 with a click on the scrim
    // at (5, 5). Both must end the wait with an invalid QVariant.
    for (int way = 0; way < 2; ++way) {
        auto *content = new QLineEdit;
        std::optional<QVariant> result;
        showAndRecord(overlays, content, {}, &result);
        OverlayEntry *entry = overlays->top();
        ASSERT_TRUE(entry);
        if (way == 0) {
            ASSERT_TRUE(content->hasFocus() || QApplication::focusWidget() == content);
            ui::key(content, Qt::Key_Escape);
        } else {
            ui::click(entry, QPoint(5, 5));
        }
        ASSERT_TRUE(runUntil([&] { return result.has_value(); })) << way;
        EXPECT_FALSE(result->isValid());
    }
}

// A non-dismissible entry opened directly returns a QFuture. The guard shows that neither Escape
// nor a scrim click deleted the entry.
TEST_F(WidgetKit, ModalEntryIgnoresEscapeAndOutsideClicksWhenNotDismissible) {
    auto *content = new QLabel(QStringLiteral("working"));
    OverlayOptions options;
    options.dismissible = false;
    OverlayEntry *entry = overlays->open(content, options);
    QPointer<OverlayEntry> guard(entry);
    QFuture<QVariant> future = entry->result();
    ui::key(entry, Qt::Key_Escape);
    ui::click(entry, QPoint(5, 5));
    int clicked = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicked; });
    // The control behind the scrim cannot be reached.
    button->setFocus();
    // The scrim blocks focus to the button behind it, so setFocus has no effect while the entry is
    // open.
    EXPECT_FALSE(button->hasFocus());
    // Processes pending events so that any close triggered by the earlier key or click would
    // already have happened before the checks.
    QApplication::processEvents();
    EXPECT_TRUE(guard);
    EXPECT_FALSE(future.isFinished());
    EXPECT_EQ(clicked, 0);
    entry->close(QStringLiteral("done"));
    ASSERT_TRUE(runUntil([&] { return future.isFinished(); }));
    EXPECT_EQ(future.result().toString(), QStringLiteral("done"));
}

// Deleting the hosts while a coroutine is still waiting must resume it with an invalid QVariant
// instead of leaving it suspended.
TEST_F(WidgetKit, WaitersResumeWhenTheHostGoesAway) {
    std::optional<QVariant> result;
    showAndRecord(overlays, new QLabel(QStringLiteral("x")), {}, &result);
    delete notices;
    delete overlays;
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->isValid());
}

// Notices are queued. With a 30 ms duration the second one shows after the first, then the host
// empties and hides. The markup in the first text must reach the label unchanged, as plain text.
TEST_F(WidgetKit, NoticesShowOneAfterAnotherAndStayPlainText) {
    int shown = 0;
    QObject::connect(notices, &NoticeHost::noticeShown, [&] { ++shown; });
    NoticeOptions quick;
    quick.durationMs = 30;
    showNotice(button, QStringLiteral("<b>first</b>"), quick);
    showNotice(button, QStringLiteral("second"), quick);
    EXPECT_EQ(notices->currentText(), QStringLiteral("<b>first</b>"));
    EXPECT_EQ(notices->pending(), 1);
    auto *label = notices->findChild<QLabel *>(QStringLiteral("noticeText"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // noticeShown fires once per notice, so a count of 2 means the queued second notice has
    // replaced the first.
    ASSERT_TRUE(runUntil([&] { return shown == 2; }));
    EXPECT_EQ(notices->currentText(), QStringLiteral("second"));
    ASSERT_TRUE(runUntil([&] { return notices->currentText().isEmpty(); }));
    EXPECT_FALSE(notices->isVisible());
    // The notice must sit inside the page and not run past its bottom edge.
    EXPECT_LE(notices->geometry().bottom(), page.height());
}

// Clicking the action runs its callback once and also dismisses the notice, which leaves the
// current text empty.
TEST_F(WidgetKit, NoticeActionRunsOnce) {
    int ran = 0;
    NoticeOptions options;
    options.actionLabel = QStringLiteral("Undo");
    options.action = [&] { ++ran; };
    notices->post(QStringLiteral("Deleted"), options);
    auto *action = notices->findChild<QPushButton *>(QStringLiteral("noticeAction"));
    ASSERT_TRUE(action && action->isVisible());
    ui::click(action);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(notices->currentText().isEmpty());
}

TEST(Controls, SegmentedButtonReportsUserChoicesOnly) {
    animations::setEnabled(false);
    SegmentedButton segments({{QStringLiteral("Password"), MaterialIcon::lock}, {QStringLiteral("SSH Key"), MaterialIcon::key}});
    segments.resize(300, 40);
    segments.show();
    QList<int> spy;
    QObject::connect(&segments, &SegmentedButton::selected, [&](int i) { spy.append(i); });
    // Setting the index in code emits nothing, and clicking the segment that is already chosen
    // emits nothing either. Only a change made by the user is reported.
    segments.setSelectedIndex(1);
    EXPECT_EQ(spy.count(), 0);
    ui::click(&segments, segments.segmentRect(0).center());
    ASSERT_EQ(spy, QList<int>{0});
    ui::click(&segments, segments.segmentRect(0).center());
    EXPECT_EQ(spy.size(), 1);
    // The arrow key moves the choice from 0 to 1.
    ui::key(&segments, Qt::Key_Right);
    EXPECT_EQ(segments.selectedIndex(), 1);
}

// At its size hint, whichever segment is chosen shows its whole label
// beside the check mark (or its own icon) that marks it chosen.
TEST(Controls, AChosenSegmentShowsItsWholeLabelAtItsSizeHint) {
    using Segments = QList<SegmentedButton::Segment>;
    // The cases mix dense and normal sizes, three segments, a one-letter label beside a long one,
    // and segments with their own icons. Every case is tried with each segment chosen in turn.
    const struct {
        Segments segments;
        bool dense;
    } cases[] = {
        {{{QStringLiteral("RSA"), std::nullopt}, {QStringLiteral("ECDSA"), std::nullopt}}, true},
        {{{QStringLiteral("RSA"), std::nullopt}, {QStringLiteral("ECDSA"), std::nullopt}}, false},
        {{{QStringLiteral("Screen"), std::nullopt}, {QStringLiteral("Tmux"), std::nullopt},
          {QStringLiteral("Keiner"), std::nullopt}},
         false},
        {{{QStringLiteral("W"), std::nullopt}, {QStringLiteral("Weitergeleitet"), std::nullopt}}, true},
        {{{QStringLiteral("Password"), MaterialIcon::lock}, {QStringLiteral("SSH Key"), MaterialIcon::key}}, false},
    };
    for (const auto &c : cases) {
        for (int chosen = 0; chosen < c.segments.size(); ++chosen) {
            SegmentedButton segments(c.segments);
            segments.setDense(c.dense);
            segments.setSelectedIndex(chosen);
            segments.resize(segments.sizeHint());
            // drawnTexts returns the strings the widget painted. Every label must appear whole, so
            // an elided label fails.
            const QStringList drawn = drawnTexts(&segments);
            for (const SegmentedButton::Segment &segment : c.segments) {
                EXPECT_TRUE(drawn.contains(segment.label))
                    << segment.label.toStdString() << " with " << c.segments[chosen].label.toStdString()
                    << " chosen drew: " << drawn.join(u'|').toStdString();
            }
        }
    }
}

TEST(Controls, NavigationBarAndRailChooseByClickAndByTheirOwnArrowKeys) {
    const QList<NavDestination> destinations = {{MaterialIcon::work_outline, QStringLiteral("Work")},
                                                {MaterialIcon::smart_toy, QStringLiteral("Agents")},
                                                {MaterialIcon::settings, QStringLiteral("Settings")}};
    NavigationBar bar;
    NavigationRail rail;
    bar.resize(400, 80);
    rail.resize(80, 400);
    // Both strips go through the same base class, so the same destinations and signal are used for
    // each.
    for (NavigationDestinations *strip : {static_cast<NavigationDestinations *>(&bar),
                                          static_cast<NavigationDestinations *>(&rail)}) {
        strip->setDestinations(destinations);
        strip->show();
    }
    QList<int> barChoices;
    QList<int> railChoices;
    QObject::connect(&bar, &NavigationDestinations::destinationSelected, [&](int i) { barChoices.append(i); });
    QObject::connect(&rail, &NavigationDestinations::destinationSelected, [&](int i) { railChoices.append(i); });

    ui::click(&bar, bar.destinationRect(2).center());
    ui::click(&rail, rail.destinationRect(1).center());
    // Selecting in code emits nothing. It only sets the starting point for the key presses: bar at
    // 2, rail at 0.
    bar.setSelectedIndex(2);
    rail.setSelectedIndex(0);
    // Each strip takes the arrow keys of its own direction, and stops at its ends.
    for (int key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down}) {
        ui::key(&bar, key);
    }
    // Rail, starting at 0: Up is ignored at the start, Down moves to 1 and emits 1, and Right is
    // not its direction.
    for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Right}) {
        ui::key(&rail, key);
    }
    // Each list starts with its click, 2 and 1, followed by the single key move, which gives {2,
    // 1} and {1, 1}.
    EXPECT_EQ(barChoices, (QList<int>{2, 1}));
    EXPECT_EQ(railChoices, (QList<int>{1, 1}));
}

TEST(Controls, SwitchTogglesOnClickAndSpace) {
    Switch toggle;
    toggle.show();
    int toggled = 0;
    QObject::connect(&toggle, &Switch::toggled, [&] { ++toggled; });
    ui::click(&toggle);
    EXPECT_TRUE(toggle.isChecked());
    // The key event carries the text " " as well as the key code, as a real space press would.
    ui::key(&toggle, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(toggled, 2);
}

TEST(Controls, ListTileClicksAndPlainText) {
    ListTile tile(QStringLiteral("<i>name</i>"), QStringLiteral("sub"));
    tile.setClickable(true);
    tile.resize(300, 60);
    tile.show();
    int clicks = 0;
    QObject::connect(&tile, &ListTile::clicked, [&] { ++clicks; });
    ui::click(&tile, QPoint(10, 10));
    ui::key(&tile, Qt::Key_Return);
    // A click and a Return press each emit clicked once.
    EXPECT_EQ(clicks, 2);
    // The title keeps the markup as literal characters instead of rendering it.
    EXPECT_EQ(tile.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(tile.titleLabel()->fullText(), QStringLiteral("<i>name</i>"));
}

TEST(TextFieldTest, ValidatesOnRequestAndShowsErrorInPlaceOfHelper) {
    TextField field(QStringLiteral("Port"));
    field.setHelper(QStringLiteral("1 to 65535"));
    field.setValidator([](const QString &text) -> std::optional<QString> {
        bool ok = false;
        const int port = text.trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            return QStringLiteral("Invalid");
        }
        return std::nullopt;
    });
    field.show();
    // The last QLabel child is taken to be the supporting line, which shows the helper text or, in
    // its place, the error.
    auto *supporting = field.findChildren<QLabel *>().last();
    EXPECT_EQ(supporting->text(), QStringLiteral("1 to 65535"));
    field.setText(QStringLiteral("70000"));
    // setText alone does not run the validator, so there is no error until validate is called.
    EXPECT_FALSE(field.error());
    EXPECT_FALSE(field.validate());
    EXPECT_EQ(field.error(), QStringLiteral("Invalid"));
    EXPECT_EQ(supporting->text(), QStringLiteral("Invalid"));
    field.setText(QStringLiteral("22"));
    // Once the text is valid, the error is cleared and the helper text returns to the supporting
    // line.
    EXPECT_TRUE(field.validate());
    EXPECT_EQ(supporting->text(), QStringLiteral("1 to 65535"));
}

TEST(TextFieldTest, LabelFloatsWhenFocusedOrFilled) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QLineEdit(&window);
    auto *field = new TextField(QStringLiteral("Name"), &window);
    field->setHint(QStringLiteral("my_project"));
    layout->addWidget(other);
    layout->addWidget(field);
    window.show();
    ASSERT_TRUE(ui::showAndWait(&window));
    // The window must be active for setFocus and focusEditor to give real focus.
    QApplication::setActiveWindow(&window);
    other->setFocus();
    // While the field is unfocused and empty, the label acts as its placeholder. When it has
    // focus, the label floats and the hint takes its place.
    EXPECT_EQ(field->lineEdit()->placeholderText(), QStringLiteral("Name"));
    field->focusEditor();
    ASSERT_TRUE(runUntil([&] { return field->lineEdit()->hasFocus(); }));
    EXPECT_EQ(field->lineEdit()->placeholderText(), QStringLiteral("my_project"));
    other->setFocus();
    field->setText(QStringLiteral("x"));
    // Filled but unfocused, the label stays floated, so the hint remains the placeholder.
    EXPECT_EQ(field->lineEdit()->placeholderText(), QStringLiteral("my_project"));
    int submitted = 0;
    QObject::connect(field, &TextField::submitted, [&] { ++submitted; });
    ui::key(field->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
}

// Rows are 40 px high. The handle of row 0 is pressed at y 20 and moved in 10 px steps down to y
// 120, which lies past the third row. The move is reported as from 0 to 3, a position counted
// before the row is taken out, and the rows end up in the order row1, row2, row0.
TEST(Reorder, DraggingTheFirstOfThreeBelowTheThirdReportsZeroAndThree) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *column = new ReorderableColumn(&window);
    layout->addWidget(column);
    QList<QWidget *> handles;
    for (int i = 0; i < 3; ++i) {
        auto *row = new QWidget;
        row->setFixedHeight(40);
        row->setObjectName(QStringLiteral("row%1").arg(i));
        auto *handle = new QWidget(row);
        handle->setGeometry(0, 0, 24, 40);
        handles.append(handle);
        column->addItem(row, handle);
    }
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(ui::showAndWait(&window));
    QList<QPair<int, int>> moves;
    QObject::connect(column, &ReorderableColumn::reorderRequested, [&](int from, int to) { moves.append({from, to}); });
    ui::press(handles[0], QPoint(10, 20));
    for (int y = 20; y <= 120; y += 10) {
        ui::move(handles[0], QPoint(10, y));
    }
    ui::release(handles[0], QPoint(10, 120));
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves[0], qMakePair(0, 3));
    EXPECT_EQ(column->itemAt(0)->objectName(), QStringLiteral("row1"));
    EXPECT_EQ(column->itemAt(2)->objectName(), QStringLiteral("row0"));

    // Without reordering the handle starts nothing.
    column->setReorderEnabled(false);
    ui::press(handles[1], QPoint(10, 20));
    ui::move(handles[1], QPoint(10, 120));
    ui::release(handles[1], QPoint(10, 120));
    EXPECT_EQ(moves.size(), 1);
}

TEST_F(WidgetKit, ConfirmAnswersTrueOnlyWhenConfirmed) {
    // Each round answers the dialog one way: the confirm button, the cancel button or Escape. Only
    // the confirm button may give true.
    for (const char *press : {"alertConfirm", "alertCancel", "escape"}) {
        std::optional<bool> answer;
        auto ask = [](QWidget *w, std::optional<bool> *out) -> QCoro::Task<void> {
            *out = co_await confirm(w, QStringLiteral("Delete agent?"), QStringLiteral("<b>build-box</b> goes."),
                                    QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
        };
        ask(button, &answer);
        ASSERT_EQ(overlays->count(), 1);
        auto *message = overlays->top()->findChild<QLabel *>(QStringLiteral("alertMessage"));
        ASSERT_TRUE(message);
        // The message contains markup, which must be shown literally.
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        if (QString::fromLatin1(press) == u"escape") {
            ui::key(overlays->top(), Qt::Key_Escape);
        } else {
            ui::click(overlays->top()->findChild<QPushButton *>(QString::fromLatin1(press)));
        }
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); })) << press;
        EXPECT_EQ(*answer, QString::fromLatin1(press) == u"alertConfirm") << press;
    }
}

TEST(Tooltips, OutsideTextIsShownAsWritten) {
    EXPECT_EQ(plainToolTip(QStringLiteral("web-app")), QStringLiteral("web-app"));
    // Markup and ampersands are escaped as entities, so the tooltip shows the characters as
    // written instead of interpreting them.
    const QString tip = plainToolTip(QStringLiteral("<b>x</b> & y"));
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; y")));
}
