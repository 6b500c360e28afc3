/*
 * Drives the settings screen and the pure helpers behind it against a real AppContext built over a
 * temporary home directory. The fixture writes a preferences JSON file and a version asset before
 * any context exists, then shows the screen inside a ScreenHost whose overlays, notices and
 * visited routes the tests inspect. Input goes through the user:: helpers as clicks, keys and
 * wheel events. runUntil pumps the event loop until asynchronous loads, writes or overlay changes
 * settle. Most tests check the widgets, the focus chain and the preferences file on disk together.
 */
#include "core/providers/app_context.h"
#include "core/services/ssh_service.h"
#include "features/onboarding/first_run_wizard.h"
#include "features/settings/export_sheet.h"
#include "features/settings/settings_model.h"
#include "features/settings/settings_screen.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/value_slider.h"

#include "support/app_context_home.h"
#include "support/event_loop.h"
#include "support/focus_probe.h"
#include "support/future_wait.h"
#include "support/screen_host.h"
#include "support/temp_home.h"
#include "support/ui_events.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <memory>

using namespace settings_model;

namespace {

// Each test gets a fresh TempHome. The context and host are built only by open() or showScreen(),
// so a test can seed preferences, edit options or fill the database first.
class SettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Animations are turned off before anything is shown, so visibility and geometry checks
        // see settled states instead of transitions in progress.
        animations::setEnabled(false);
        // The options come from the temporary home. Later helpers read options.preferencesPath
        // from here, so tests that change it must do so before open().
        options = contextOptionsIn(home);
        options.versionAsset = home.file(QStringLiteral("VERSION.txt"));
        QFile version(options.versionAsset);
        ASSERT_TRUE(version.open(QIODevice::WriteOnly));
        // The leading space and trailing newline are deliberate. The title suffix is expected to
        // read "v1.2.3", so the screen must trim the asset's text before adding its prefix.
        version.write(" 1.2.3\n");
    }

    // Builds the context from the options as they stand at the call, so writePreferences and any
    // option edits must come before it.
    void open() {
        context = std::make_unique<AppContext>(options);
        showScreen();
    }

    // The screen on the context made, in a window of its own (of `size`,
    // when one is given).
    void showScreen(QSize size = QSize()) {
        // Assigning a new host destroys any previous one, which lets a test call open() again in a
        // loop.
        host = std::make_unique<ScreenHost>();
        if (size.isValid()) {
            host->resize(size);
        }
        // The fixture keeps only a raw handle after setScreen and never deletes the screen itself.
        // The screen is built on *context, so the context must outlive the host.
        screen = new SettingsScreen(*context, host->router);
        host->setScreen(screen);
        // A fatal gtest assertion in a void helper only returns from the helper. Callers that
        // depend on it wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(user::showWindow(host.get()));
    }

    // An agent stored in the context's database, the agent list told.
    qint64 addAgent(const QString &name) {
        Agent agent;
        agent.name = name;
        agent.agentType = QStringLiteral("custom");
        agent.host = QStringLiteral("127.0.0.1");
        agent.username = QStringLiteral("me");
        agent.createdAt = Timestamp::now();
        // awaitFuture blocks until the insert finishes, so the returned id exists before the list
        // is invalidated.
        const qint64 id = awaitFuture(context->agentRepoProvider().insert(agent));
        // Invalidating makes watchers of the agent list reload. This is how an already open export
        // sheet sees agents added later in the tests.
        context->agentListProvider().invalidate();
        return id;
    }

    // Tab to "Export" and press Space: the sheet that opens.
    void openExportSheetByKeys(ConfigurationExportSheet *&sheet) {
        // The sheet is returned through a reference because fatal assertions can only be used in
        // void functions.
        auto *exportButton = screen->findChild<Button *>(QStringLiteral("configExport"));
        ASSERT_NE(exportButton, nullptr);
        // Capped at 40 presses, so a button that never takes the focus fails the assertion below
        // instead of looping forever.
        for (int i = 0; i < 40 && focus::current() != exportButton; ++i) {
            user::key(host.get(), Qt::Key_Tab);
        }
        ASSERT_EQ(focus::current(), exportButton);
        user::key(host.get(), Qt::Key_Space);
        // Space on the focused button opens the sheet as the only overlay. The wait covers the
        // case where it is shown asynchronously.
        ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 1; }));
        // qobject_cast yields null if the top overlay holds anything other than the export sheet,
        // and the next assertion catches that.
        sheet = qobject_cast<ConfigurationExportSheet *>(host->overlays->top()->content());
        ASSERT_NE(sheet, nullptr);
    }

    void writePreferences(const QByteArray &json) {
        // Makes the config directory before writing. The open assertion below fails if
        // preferencesPath's own directory still does not exist.
        QDir().mkpath(home.file(QStringLiteral(".config/quorvane")));
        QFile file(options.preferencesPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes are written exactly as given, so a test can seed partial JSON. Keys left out
        // fall back to the app's defaults.
        file.write(json);
    }

    QJsonObject storedPreferences() const {
        QFile file(options.preferencesPath);
        // A missing or unreadable file reads as an empty object, so contains() checks report false
        // instead of failing.
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // Invalid JSON, or a top level that is not an object, also yields an empty object.
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Taps the delete-all row until its dialog shows (a tap while the last
    // dialog's answer is still on its way is ignored).
    void openDeleteDialog() {
        auto *row = screen->findChild<ListTile *>(QStringLiteral("settingsDeleteAllLogs"));
        // A click goes out only while no overlay is up, so a retry cannot stack a second dialog.
        // The loop keeps trying because a tap made while an earlier answer is still pending is
        // ignored.
        ASSERT_TRUE(runUntil([&] {
            if (host->overlays->count() == 0) {
                clickInList(row);
            }
            return host->overlays->count() == 1;
        }));
    }

    // Clicks the confirming (or cancelling) action of the dialog on top.
    void answerDialog(bool confirm) {
        // Waits for the dialog, since answering can follow straight after openDeleteDialog
        // returns.
        ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 1; }));
        auto buttons = host->overlays->top()->findChildren<Button *>();
        // Exactly two actions are expected, one labelled cancel and one labelled delete.
        ASSERT_EQ(buttons.size(), 2);
        // The match is on localized text, so it follows whatever locale is active.
        const QString wanted = confirm ? l10n().actionDelete() : l10n().actionCancel();
        // Every button whose text matches is clicked. With two distinct labels that is exactly
        // one.
        for (Button *button : buttons) {
            if (button->text() == wanted) {
                user::click(button);
            }
        }
    }

    // Declared first, so it is destroyed last: members go in reverse order, and the temporary home
    // outlives the context and the host that use its files.
    TempHome home;
    AppContextOptions options;
    std::unique_ptr<AppContext> context;
    // Declared after context, so it is destroyed before the context. The screen it shows was built
    // on *context.
    std::unique_ptr<ScreenHost> host;
    SettingsScreen *screen = nullptr;

    // Scrolls the settings list until `widget` is in sight, then clicks it.
    void clickInList(const QWidget *widget) {
        // A click outside the viewport would miss, so the widget is scrolled into sight first. On
        // failure the widget's object name goes into the message.
        ASSERT_TRUE(user::scrollTo(widget, screen->findChild<QScrollArea *>(QStringLiteral("settingsList"))->viewport()))
            << widget->objectName().toStdString();
        user::click(widget);
    }
};

// controlState(value, fallback) behaves in three ways. While loading with no value, the fallback
// shows and input is off. After a failure, the fallback shows but input is on. With data, the data
// shows and input is on.
TEST(SettingsModel, ControlsShowTheirFallbackUntilLoadedAndTakeInputOnlyOnceLoaded) {
    const auto loading = controlState(AsyncValue<bool>::loading(), true);
    EXPECT_TRUE(loading.value);
    EXPECT_FALSE(loading.enabled);
    const auto failed = controlState(AsyncValue<bool>::failure(std::make_exception_ptr(AppError(QStringLiteral("x")))), false);
    EXPECT_FALSE(failed.value);
    EXPECT_TRUE(failed.enabled);
    const auto loaded = controlState(AsyncValue<bool>::data(true), false);
    EXPECT_TRUE(loaded.value);
    EXPECT_TRUE(loaded.enabled);
    // A reload keeps the earlier value but takes no input meanwhile.
    const auto reloading = controlState(AsyncValue<bool>::loading(false), true);
    // loading(false) carries an earlier false, which wins over the fallback true, while enabled
    // stays off until the reload ends.
    EXPECT_FALSE(reloading.value);
    EXPECT_FALSE(reloading.enabled);
}

// Stored values map to the slider like this: no value shows 5, and anything else is clamped to
// 1..15. For example, -3 and 0 show 1, 40 and INT_MAX show 15, and 8 stays 8.
TEST(SettingsModel, RefreshSliderShowsTheIntervalInForceWithinItsRange) {
    const struct {
        std::optional<int> stored;
        int shown;
    } cases[] = {{std::nullopt, 5}, {0, 1}, {-3, 1}, {1, 1}, {8, 8}, {15, 15}, {40, 15}, {std::numeric_limits<int>::max(), 15}};
    for (const auto &c : cases) {
        // A missing stored value becomes a loading state with no value, which is the case that
        // shows the default 5.
        const AsyncValue<int> state = c.stored ? AsyncValue<int>::data(*c.stored) : AsyncValue<int>::loading();
        // value_or(-999) only labels the failing case in the message. It is not a tested input.
        EXPECT_EQ(refreshSliderValue(state), c.shown) << c.stored.value_or(-999);
    }
}

TEST(SettingsModel, LanguageRowsStartWithTheSystemDefaultAndMarkTheChosenLocale) {
    const auto none = languageRows(std::nullopt);
    ASSERT_GT(none.size(), 1);
    // The first row carries the undetermined language tag "und", standing for the system default.
    // It is the one marked when nothing is stored.
    EXPECT_EQ(none.first().locale.language(), QStringLiteral("und"));
    EXPECT_TRUE(none.first().chosen);
    EXPECT_EQ(languageSubtitle(std::nullopt), l10n().settingsLanguageSystemDefault());

    const LocaleTag german(u"de");
    const auto de = languageRows(german);
    EXPECT_FALSE(de.first().chosen);
    // With a stored locale that has an entry, exactly one row is marked, and it is not the first.
    EXPECT_EQ(std::count_if(de.begin(), de.end(), [](const LanguageRow &r) { return r.chosen; }), 1);
    EXPECT_EQ(languageSubtitle(german), QStringLiteral("Deutsch"));

    // A stored locale without an entry: the system default text, no row marked.
    const LocaleTag klingon(u"tlh");
    const auto other = languageRows(klingon);
    EXPECT_EQ(std::count_if(other.begin(), other.end(), [](const LanguageRow &r) { return r.chosen; }), 0);
    EXPECT_EQ(languageSubtitle(klingon), l10n().settingsLanguageSystemDefault());

    // Choosing the system-default row stores nothing (nullopt), which removes the key. Any listed
    // locale is stored unchanged.
    EXPECT_FALSE(localeToStore(none.first().locale).has_value());
    EXPECT_EQ(localeToStore(german), german);
}

TEST_F(SettingsScreenTest, ShowsTheStoredSettingsAndTheVersionBesideTheTitle) {
    // Only three keys are seeded. delete_detection and refresh_interval are absent, so their
    // defaults show: the switch is on and the slider reads 5s. tts is absent too and shows off.
    writePreferences(R"({"dark_mode": false, "log_traffic": true, "app_locale": "ja"})");
    open();
    EXPECT_FALSE(screen->darkModeSwitch()->isChecked());
    EXPECT_FALSE(screen->readAloudSwitch()->isChecked());
    // delete_detection unset: stored default on.
    EXPECT_TRUE(screen->noHardwareBackspaceSwitch()->isChecked());
    EXPECT_TRUE(screen->logTrafficSwitch()->isChecked());
    EXPECT_TRUE(screen->logWarningRow()->isVisibleTo(screen));
    // The log location label appears later than the switches, so the test waits for it. It must
    // name a path inside the temporary home.
    ASSERT_TRUE(runUntil([&] { return screen->logLocationLabel()->isVisibleTo(screen); }));
    EXPECT_TRUE(screen->logLocationLabel()->text().contains(home.path()));
    // The subtitle shows the stored locale's own name for itself, not an English name.
    EXPECT_EQ(screen->languageTile()->subtitleLabel()->text(), QStringLiteral("日本語"));
    EXPECT_EQ(screen->refreshSlider()->value(), 5);
    EXPECT_EQ(screen->refreshValueLabel()->text(), QStringLiteral("5s"));
    // The version is read asynchronously, so the suffix is waited for before its text is checked.
    ASSERT_TRUE(runUntil([&] { return screen->appBar()->titleSuffix()->isVisible(); }));
    EXPECT_EQ(screen->appBar()->titleSuffix()->text(), QStringLiteral("v1.2.3"));

    // Turning logging off hides the warning and the directory line.
    clickInList(screen->logTrafficSwitch());
    ASSERT_TRUE(runUntil([&] { return !screen->logWarningRow()->isVisibleTo(screen); }));
    EXPECT_FALSE(screen->logLocationLabel()->isVisibleTo(screen));
    // toBool(true) treats a missing key as true, so only a stored false passes.
    EXPECT_FALSE(storedPreferences().value(QStringLiteral("log_traffic")).toBool(true));
}

TEST_F(SettingsScreenTest, DraggingTheSliderStoresEveryStep) {
    open();
    ValueSlider *slider = screen->refreshSlider();
    QList<int> published;
    // Records each value the interval provider publishes while the drag runs, so intermediate
    // steps can be counted.
    auto watch = context->refreshIntervalProvider().watch([&] {
        const auto state = context->refreshIntervalProvider().state();
        if (state.hasValue()) {
            published.append(state.value());
        }
    });
    // Pressing at the 5 stop shows the floating label before any move.
    user::press(slider, slider->stopPosition(5).toPoint());
    EXPECT_TRUE(slider->isLabelShown());
    // Each move to a new stop updates both the floating label and the row's value label at once,
    // before any release.
    for (int v : {6, 7, 8}) {
        user::moveTo(slider, slider->stopPosition(v).toPoint());
        EXPECT_EQ(slider->labelText(), QStringLiteral("%1s").arg(v));
        EXPECT_EQ(screen->refreshValueLabel()->text(), QStringLiteral("%1s").arg(v));
    }
    user::release(slider, slider->stopPosition(8).toPoint());
    // Every step of the drag is published in order (6, 7, 8), not only the final position.
    ASSERT_TRUE(runUntil([&] { return published.size() >= 3; }));
    EXPECT_EQ(published, (QList<int>{6, 7, 8}));
    EXPECT_EQ(storedPreferences().value(QStringLiteral("refresh_interval")).toInt(), 8);
    EXPECT_EQ(slider->value(), 8);
    // Releasing hides the floating label, and the slider stays at the last stop.
    EXPECT_FALSE(slider->isLabelShown());
}

TEST_F(SettingsScreenTest, AStoredZeroShowsTheOneSecondInForce) {
    writePreferences(R"({"refresh_interval": 0})");
    open();
    // A stored 0 is clamped for display to the 1-second interval in force.
    EXPECT_EQ(screen->refreshSlider()->value(), 1);
    EXPECT_EQ(screen->refreshValueLabel()->text(), QStringLiteral("1s"));
    // The stored value stays as it is until the user moves the slider.
    EXPECT_EQ(storedPreferences().value(QStringLiteral("refresh_interval")).toInt(-1), 0);
}

TEST_F(SettingsScreenTest, TheSystemDefaultRowRemovesTheStoredLanguage) {
    writePreferences(R"({"app_locale": "fr"})");
    open();
    clickInList(screen->languageTile());
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 1; }));
    auto rows = host->overlays->top()->findChildren<RadioRow *>();
    ASSERT_GT(rows.size(), 1);
    // With "fr" stored, the system-default row is unchecked and exactly one other row is checked.
    EXPECT_FALSE(rows.first()->isChecked());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](RadioRow *r) { return r->isChecked(); }), 1);
    // Choosing the first row closes the dialog and removes app_locale from the file, as
    // localeToStore returns nullopt for it.
    user::click(rows.first());
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 0; }));
    ASSERT_TRUE(runUntil([&] { return !storedPreferences().contains(QStringLiteral("app_locale")); }));
    EXPECT_EQ(screen->languageTile()->subtitleLabel()->text(), l10n().settingsLanguageSystemDefault());
    // L10nScope is a single instance for the whole process. The locale is set back to en_US so
    // later tests' localized texts do not follow what this test left behind.
    L10nScope::instance().setLocale(LocaleTag(u"en", {}, u"US"));
}

TEST_F(SettingsScreenTest, AFailedWriteFlipsTheSwitchBack) {
    // The preferences file's directory is a regular file: every write fails.
    writePreferences("{}");
    // Changed before open(), so the context reads and writes through this path. Reading fails as
    // well, so dark mode shows its default of on, as the next assertion expects.
    options.preferencesPath = options.preferencesPath + QStringLiteral("/inside.json");
    open();
    ASSERT_TRUE(screen->darkModeSwitch()->isChecked());
    clickInList(screen->darkModeSwitch());
    // The click turns the switch off, then the failed write turns it back on. The wait covers that
    // rollback.
    ASSERT_TRUE(runUntil([&] { return screen->darkModeSwitch()->isChecked(); }));
    // The provider's state also ends at true, so the UI and the provider agree after the failure.
    EXPECT_TRUE(context->darkModeProvider().state().value());
}

TEST_F(SettingsScreenTest, DeletingAllLogsCountsWhatWentAndCancellingDeletesNothing) {
    open();
    // Log files are placed directly in the directory the service reports, without going through
    // any session.
    const QString directory = await(SshService::logDirectoryPath());
    const struct {
        int files;
        QString notice;
    } cases[] = {{0, QStringLiteral("No logs to delete")}, {1, QStringLiteral("Deleted 1 log file")}, {3, QString()}};
    for (const auto &c : cases) {
        // mkpath has no effect when the directory already exists, so each round can call it after
        // the previous deletion.
        QDir().mkpath(directory);
        for (int i = 0; i < c.files; ++i) {
            QFile file(directory + QStringLiteral("/s%1.log").arg(i));
            // Opening with WriteOnly creates an empty file. Each QFile closes when it goes out of
            // scope in the loop.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // Cancelling first: nothing goes, no notice.
        openDeleteDialog();
        answerDialog(false);
        ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 0; }));
        EXPECT_EQ(QDir(directory).entryList({QStringLiteral("*.log")}, QDir::Files).size(), c.files);
        EXPECT_TRUE(host->notices->currentText().isEmpty());

        openDeleteDialog();
        answerDialog(true);
        // An empty notice in the table means the expected text comes from the localized plural for
        // that count.
        const QString expected = c.notice.isEmpty() ? l10n().settingsDeleteAllLogsDone(c.files) : c.notice;
        ASSERT_TRUE(runUntil([&] { return host->notices->currentText() == expected; })) << c.files;
        // After confirming, no .log file remains, whatever the count was.
        EXPECT_TRUE(QDir(directory).entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty());
        // Clears the notice, so the next round's check after cancelling starts from empty.
        host->notices->clear();
    }
}

TEST_F(SettingsScreenTest, TheSetupWizardOpenedHereLeavesFirstRunCompleteAlone) {
    open();
    clickInList(screen->findChild<ListTile *>(QStringLiteral("settingsSetupWizard")));
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 1; }));
    auto *wizard = host->overlays->top()->findChild<FirstRunWizard *>();
    ASSERT_NE(wizard, nullptr);
    // Neither Escape nor a click beside it closes the wizard.
    user::key(host.get(), Qt::Key_Escape);
    // Clicks near the overlay's top-left corner, outside the wizard's content, to test a dismissal
    // by clicking outside it.
    user::click(host->overlays->top(), QPoint(4, 4));
    EXPECT_EQ(host->overlays->count(), 1);
    // Adding manually closes the wizard and routes to the new-agent page, as the visited check
    // below shows.
    user::click(wizard->findChild<Button *>(QStringLiteral("wizardAddManually")));
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 0; }));
    EXPECT_EQ(host->visited.last(), QStringLiteral("/agents/new"));
    // Opening the wizard from settings must leave first_run_complete unwritten.
    EXPECT_FALSE(storedPreferences().contains(QStringLiteral("first_run_complete")));
}

TEST_F(SettingsScreenTest, LinksOpenTheForwardsAndTheSessionLogs) {
    open();
    clickInList(screen->findChild<ListTile *>(QStringLiteral("settingsPortForwards")));
    clickInList(screen->findChild<ListTile *>(QStringLiteral("settingsSessionLogs")));
    // visited records routes in order, so the two links must have routed once each, forwards
    // first.
    EXPECT_EQ(host->visited, (QStringList{QStringLiteral("/forwards"), QStringLiteral("/logs")}));
}

} // namespace

TEST_F(SettingsScreenTest, TheWheelScrollsThePagePastTheSliderAndTurnsItOnlyOnceFocused) {
    writePreferences(R"({"refresh_interval": 5})");
    open();
    // A short window makes the list taller than its viewport, so it can scroll.
    host->resize(700, 480);
    auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("settingsList"));
    ASSERT_NE(scroll, nullptr);
    ValueSlider *slider = screen->refreshSlider();
    // Waits until the list has a scroll range and the slider is enabled, which means the stored
    // interval has loaded.
    ASSERT_TRUE(runUntil([&] { return scroll->verticalScrollBar()->maximum() > 0 && slider->isEnabled(); }));
    ASSERT_EQ(slider->value(), 5);

    // Read down the page with the pointer resting in the middle, a third of
    // a notch at a time: the slider passes under it and keeps its value.
    const QPoint pointer(scroll->viewport()->width() / 2, scroll->viewport()->height() / 2);
    // Records whether the pointer ever rested over the slider, so the test proves the slider
    // really passed under it.
    bool passedOver = false;
    // -40 is a third of a standard 120-unit notch. At most 60 steps, stopping once the bar reaches
    // its maximum.
    for (int i = 0; i < 60 && scroll->verticalScrollBar()->value() < scroll->verticalScrollBar()->maximum(); ++i) {
        passedOver = passedOver || focus::isOrInside(user::widgetUnder(scroll->viewport(), pointer), slider);
        user::wheel(scroll->viewport(), -40, pointer);
    }
    EXPECT_TRUE(passedOver);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum());
    EXPECT_EQ(slider->value(), 5);
    // Runs pending deferred deletions before the file is read, so any write they would trigger has
    // already happened.
    drainDeferredDeletes();
    EXPECT_EQ(storedPreferences().value(QStringLiteral("refresh_interval")).toInt(), 5);

    // A wheel right over the unfocused slider scrolls the page too.
    scroll->ensureWidgetVisible(slider);
    const int top = scroll->verticalScrollBar()->value();
    // +120 is one notch up. The unfocused slider leaves it to the page, which scrolls up from top.
    user::wheel(slider, 120, slider->stopPosition(5).toPoint());
    EXPECT_EQ(slider->value(), 5);
    EXPECT_LT(scroll->verticalScrollBar()->value(), top);

    // Once the slider holds the focus (a click on its thumb), the wheel turns it
    // and the new interval is stored; the page stays where it is.
    scroll->ensureWidgetVisible(slider);
    // Clicking the thumb at its current stop gives the slider focus without changing its value.
    user::click(slider, slider->stopPosition(5).toPoint());
    ASSERT_TRUE(slider->hasFocus());
    ASSERT_EQ(slider->value(), 5);
    const int still = scroll->verticalScrollBar()->value();
    // Now the notch moves the slider one stop, from 5 to 6, and the page offset stays at still.
    user::wheel(slider, 120, slider->stopPosition(5).toPoint());
    EXPECT_EQ(slider->value(), 6);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), still);
    ASSERT_TRUE(runUntil([&] { return storedPreferences().value(QStringLiteral("refresh_interval")).toInt() == 6; }));
}

TEST_F(SettingsScreenTest, TabWalksThePageInReadingOrderWithTheRingOnEachControl) {
    open();
    ASSERT_TRUE(runUntil([&] { return screen->refreshSlider()->isEnabled(); }));
    // Clicking the app bar puts the focus at the top of the screen, so Tab starts from the page's
    // beginning.
    user::click(screen->appBar());
    for (int i = 0; i < 30 && focus::current() != screen->languageTile(); ++i) {
        user::key(host.get(), Qt::Key_Tab);
    }
    ASSERT_EQ(focus::current(), screen->languageTile());
    // The walk is the language row followed by 14 more stops. Each stop must stay inside the
    // screen.
    const QList<QWidget *> order = QList<QWidget *>{screen->languageTile()} + focus::tabWalk(host.get(), 14);
    for (QWidget *w : order) {
        ASSERT_NE(w, nullptr) << focus::describe(order);
        ASSERT_TRUE(screen->isAncestorOf(w)) << focus::describe(order);
    }
    // The walk reaches the language row, the switches and the slider, in the
    // order they are read (the page scrolls along with the focus).
    auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("settingsList"));
    // Keeps only the stops inside the list's content, with repeats removed, in the order they were
    // reached.
    const QList<QWidget *> inPage = focus::distinctInside(order, scroll->widget());
    auto *darkModeRow = screen->findChild<ListTile *>(QStringLiteral("settingsDarkMode"));
    for (QWidget *expected : std::initializer_list<QWidget *>{screen->languageTile(), darkModeRow, screen->refreshSlider()}) {
        EXPECT_TRUE(inPage.contains(expected)) << focus::describe(order);
    }
    // A switch's row is its one stop, and Space on it flips the switch.
    EXPECT_FALSE(inPage.contains(screen->darkModeSwitch())) << focus::describe(order);
    EXPECT_TRUE(focus::inReadingOrder(inPage, scroll->widget())) << focus::describe(inPage);
    // Shift+Tab walks the same stops backwards.
    for (int i = 0; i < 30 && focus::current() != inPage.last(); ++i) {
        user::key(host.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    }
    ASSERT_EQ(focus::current(), inPage.last());
    // From the last stop, size minus one Shift+Tabs visit the rest backwards. Reversed, they must
    // equal the forward order.
    QList<QWidget *> back = QList<QWidget *>{inPage.last()} + focus::tabWalk(host.get(), int(inPage.size()) - 1, true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, inPage) << focus::describe(back);

    // Each control the walk stops at shows the ring (text fields show their own border).
    user::click(screen->appBar());
    // Eight Tabs from the app bar. Each focused control must draw the focus ring.
    for (int i = 0; i < 8; ++i) {
        user::key(host.get(), Qt::Key_Tab);
        QWidget *w = focus::current();
        ASSERT_NE(w, nullptr);
        if (qobject_cast<ValueSlider *>(w)) {
            // For the slider, the ring is looked for in a 28 by 28 box centred on the thumb at its
            // current value, not around the whole widget.
            const QPoint thumb = static_cast<ValueSlider *>(w)->stopPosition(static_cast<ValueSlider *>(w)->value()).toPoint();
            EXPECT_TRUE(focus::ringShown(w, QRect(thumb.x() - 14, thumb.y() - 14, 28, 28)));
        } else {
            EXPECT_TRUE(focus::ringShown(w)) << focus::describe({w});
        }
    }
}

TEST_F(SettingsScreenTest, SpaceAndEnterOnASwitchRowFlipTheSwitch) {
    open();
    auto *row = screen->findChild<ListTile *>(QStringLiteral("settingsReadAloud"));
    // The switch is enabled only once preferences have loaded. Before that, Space would do
    // nothing.
    ASSERT_TRUE(runUntil([&] { return screen->readAloudSwitch()->isEnabled(); }));
    user::click(screen->appBar());
    for (int i = 0; i < 30 && focus::current() != row; ++i) {
        user::key(host.get(), Qt::Key_Tab);
    }
    ASSERT_EQ(focus::current(), row);
    const bool before = screen->readAloudSwitch()->isChecked();
    // Space flips the switch at once, before the write reaches the file.
    user::key(host.get(), Qt::Key_Space);
    EXPECT_NE(screen->readAloudSwitch()->isChecked(), before);
    // toBool(before) makes a missing key read as unchanged, so only a stored opposite value
    // passes.
    ASSERT_TRUE(runUntil([&] { return storedPreferences().value(QStringLiteral("tts_enabled")).toBool(before) != before; }));
    // Return flips the switch back, and the focus stays on the row.
    user::key(host.get(), Qt::Key_Return);
    EXPECT_EQ(screen->readAloudSwitch()->isChecked(), before);
    EXPECT_EQ(focus::current(), row);
}

TEST_F(SettingsScreenTest, TheLanguageDialogTakesTheFocusAndEscapeGivesItBackToTheRow) {
    open();
    ListTile *row = screen->languageTile();
    user::click(screen->appBar());
    for (int i = 0; i < 10 && focus::current() != row; ++i) {
        user::key(host.get(), Qt::Key_Tab);
    }
    ASSERT_EQ(focus::current(), row);
    // Return on the row opens the language dialog as the only overlay.
    user::key(host.get(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 1; }));
    OverlayEntry *dialog = host->overlays->top();
    // Opening the dialog moves the focus inside it.
    ASSERT_TRUE(focus::isOrInside(focus::current(), dialog)) << focus::describe({focus::current()});
    // Tab stays inside the dialog.
    for (QWidget *w : focus::tabWalk(host.get(), 6)) {
        EXPECT_TRUE(focus::isOrInside(w, dialog)) << focus::describe({w});
    }
    EXPECT_TRUE(focus::ringShown(focus::current()));
    user::key(host.get(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 0; }));
    // Escape closes the dialog and gives the focus back to the row that opened it, with the ring
    // shown.
    EXPECT_EQ(focus::current(), row);
    EXPECT_TRUE(focus::ringShown(row));
}

// The dialog opens on the language in use (scrolled into sight, its ring
// shown), and Up and Down go from row to row instead of scrolling the list.
TEST_F(SettingsScreenTest, TheLanguageDialogOpensOnTheLanguageInUseAndTheArrowsMoveBetweenRows) {
    writePreferences(R"({"app_locale": "ru"})");
    open();
    ListTile *tile = screen->languageTile();
    ASSERT_TRUE(runUntil([&] { return tile->isEnabled(); }));
    user::click(screen->appBar());
    // Tab to the row (past it and back: the keys are in use).
    user::key(host.get(), Qt::Key_Tab);
    // Shift+Tab back toward the tile, at most 10 presses.
    for (int i = 0; i < 10 && focus::current() != tile; ++i) {
        user::key(host.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    }
    ASSERT_EQ(focus::current(), tile);
    user::key(host.get(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 1; }));
    OverlayEntry *dialog = host->overlays->top();
    QList<RadioRow *> rows = dialog->findChildren<RadioRow *>();
    // findChildren does not follow screen order, so the rows are sorted by their y position.
    std::sort(rows.begin(), rows.end(), [](const RadioRow *a, const RadioRow *b) { return a->y() < b->y(); });
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [](const RadioRow *r) { return r->objectName() == u"settingsLanguageRow_ru"; });
    ASSERT_NE(at, rows.end());
    RadioRow *russian = *at;
    ASSERT_TRUE(russian->isChecked());
    auto *scroll = qobject_cast<QScrollArea *>(dialog->findChild<QScrollArea *>());
    ASSERT_TRUE(scroll);
    // Compares both rectangles in host coordinates. A row counts as in sight only when it lies
    // wholly inside the viewport.
    const auto inSight = [&](const QWidget *row) {
        const QRect area(scroll->viewport()->mapTo(host.get(), QPoint(0, 0)), scroll->viewport()->size());
        return area.contains(QRect(row->mapTo(host.get(), QPoint(0, 0)), row->size()));
    };
    EXPECT_EQ(focus::current(), russian) << focus::describe({focus::current()});
    EXPECT_TRUE(runUntil([&] { return inSight(russian); }));
    EXPECT_TRUE(focus::ringShown(russian));

    // index is the Russian row's place in the sorted list. The arrow checks use index - 1 and
    // index + 1.
    const qsizetype index = at - rows.begin();
    const int scrolled = scroll->verticalScrollBar()->value();
    user::key(host.get(), Qt::Key_Up);
    // Up moves to the row just above. This needs index >= 1, which holds since the system-default
    // row comes first.
    EXPECT_EQ(focus::current(), rows.at(index - 1)) << focus::describe({focus::current()});
    user::key(host.get(), Qt::Key_Down);
    // Two Downs from index - 1 land on index + 1.
    user::key(host.get(), Qt::Key_Down);
    ASSERT_GT(rows.size(), index + 1);
    EXPECT_EQ(focus::current(), rows.at(index + 1)) << focus::describe({focus::current()});
    EXPECT_TRUE(inSight(rows.at(index + 1)));
    // At the first row Up stays there; the list scrolls only to keep the
    // focused row in sight.
    for (int i = 0; i < rows.size() + 2; ++i) {
        // rows.size() + 2 presses are more than enough to reach the first row from any row, and
        // the extra presses must keep it there.
        user::key(host.get(), Qt::Key_Up);
    }
    EXPECT_EQ(focus::current(), rows.first()) << focus::describe({focus::current()});
    EXPECT_TRUE(inSight(rows.first()));
    // The list may scroll up to keep the focused row in sight, but never further down than it was.
    EXPECT_LE(scroll->verticalScrollBar()->value(), scrolled);
    // Space chooses the focused row: the system default.
    user::key(host.get(), Qt::Key_Space);
    ASSERT_TRUE(runUntil([&] { return host->overlays->count() == 0; }));
    EXPECT_TRUE(runUntil([&] { return !storedPreferences().contains(QStringLiteral("app_locale")); }));
}

// The export sheet opened from the keyboard starts on its first control and
// Tab reads it as it is shown: the agents, the projects, the servers, each
// "Select all" row above its list, then the button. The lists load only once
// the sheet is open.
TEST_F(SettingsScreenTest, TheExportSheetOpensOnItsFirstControlAndTabFollowsWhatIsShown) {
    // The context is built directly instead of by open(), so the agents and projects exist before
    // the screen shows.
    context = std::make_unique<AppContext>(options);
    for (const QString &name : {QStringLiteral("Alpha"), QStringLiteral("Beta")}) {
        addAgent(name);
        Project project;
        project.name = name + QStringLiteral(" project");
        project.createdAt = project.updatedAt = Timestamp::now();
        awaitFuture(context->projectRepoProvider().insert(project));
    }
    ASSERT_NO_FATAL_FAILURE(showScreen(QSize(800, 900)));

    ConfigurationExportSheet *sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openExportSheetByKeys(sheet));
    // Waits for both lists and the projects' select-all row. The lists load only after the sheet
    // opens.
    ASSERT_TRUE(runUntil([&] {
        return sheet->agentRows().size() == 2 && sheet->serverSection()->rows().size() == 2 &&
               sheet->projectsSelectAll()->isVisible();
    }));

    const QList<RadioRow *> servers = sheet->serverSection()->rows();
    // The expected order: agents' select-all, 2 agents, projects' select-all, 2 projects, 2
    // servers. That makes 8 stops.
    QList<QWidget *> shown{sheet->agentsSelectAll()->row()};
    for (CheckRow *row : sheet->agentRows()) {
        shown.append(row);
    }
    shown.append(sheet->projectsSelectAll()->row());
    for (CheckRow *row : sheet->findChildren<CheckRow *>(QStringLiteral("transferProjectRow"))) {
        shown.append(row);
    }
    shown.append({servers[0], servers[1]});
    ASSERT_EQ(shown.size(), 8) << focus::describe(shown);
    ASSERT_TRUE(runUntil([&] { return focus::current() == shown.first(); })) << focus::describe({focus::current()});
    EXPECT_TRUE(focus::ringShown(shown.first()));

    // A server chosen, the button takes part too.
    user::click(servers[1]);
    ASSERT_TRUE(sheet->exportButton()->isEnabled());
    shown.append(sheet->exportButton());
    // Two clicks turn select-all on and back off, leaving the selection unchanged and the focus on
    // the first row.
    user::click(sheet->agentsSelectAll()->row());
    user::click(sheet->agentsSelectAll()->row());
    ASSERT_EQ(focus::current(), shown.first());
    QList<QWidget *> walk{shown.first()};
    // shown.size() Tabs go once around, so the walk has one more entry than shown and its last
    // entry wraps to the first stop.
    walk.append(focus::tabWalk(host.get(), static_cast<int>(shown.size())));
    EXPECT_EQ(walk.mid(0, shown.size()), shown) << focus::describe(walk);
    EXPECT_EQ(walk.last(), shown.first()) << focus::describe(walk);
    // Nine Shift+Tabs from the first stop visit every stop backwards and end on it again.
    // Reversed, they equal shown.
    QList<QWidget *> back = focus::tabWalk(host.get(), static_cast<int>(shown.size()), true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, shown) << focus::describe(back);
}

// The sheet's lists load in either order. Projects shown first take the
// focus; agents that come above them take it over while the user has not
// moved it, and once the user has, rows that come elsewhere leave it where
// it is.
TEST_F(SettingsScreenTest, RowsThatComeAboveTheExportSheetsFirstFocusTakeItOver) {
    context = std::make_unique<AppContext>(options);
    Project project;
    project.name = QStringLiteral("Web");
    project.createdAt = project.updatedAt = Timestamp::now();
    // Only a project exists at first, so the projects' rows are the first to appear.
    awaitFuture(context->projectRepoProvider().insert(project));
    ASSERT_NO_FATAL_FAILURE(showScreen(QSize(800, 900)));
    ConfigurationExportSheet *sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openExportSheetByKeys(sheet));
    // With no agents, the projects' select-all row is the first control and takes the focus.
    ASSERT_TRUE(runUntil([&] { return focus::current() == sheet->projectsSelectAll()->row(); }))
        << focus::describe({focus::current()});

    addAgent(QStringLiteral("Alpha"));
    ASSERT_TRUE(runUntil([&] { return sheet->agentRows().size() == 1 && sheet->agentRows()[0]->isVisible(); }));
    // The agent rows come above it, and the user has not moved the focus, so their select-all
    // takes the focus over.
    EXPECT_TRUE(runUntil([&] { return focus::current() == sheet->agentsSelectAll()->row(); }))
        << focus::describe({focus::current()});
    EXPECT_TRUE(focus::ringShown(sheet->agentsSelectAll()->row()));

    // The user's own choice stays.
    user::key(host.get(), Qt::Key_Tab);
    // QPointer turns null if the row is destroyed, which the later comparison would reveal.
    QPointer<QWidget> chosen = focus::current();
    ASSERT_EQ(chosen.data(), sheet->agentRows().value(0)) << focus::describe({chosen.data()});
    Project second;
    second.name = QStringLiteral("Api");
    second.createdAt = second.updatedAt = Timestamp::now();
    awaitFuture(context->projectRepoProvider().insert(second));
    // The project list is told directly, since only the agent list is invalidated by addAgent.
    context->projectListProvider().invalidate();
    ASSERT_TRUE(runUntil([&] {
        return sheet->findChildren<CheckRow *>(QStringLiteral("transferProjectRow")).size() == 2;
    }));
    // A project row arriving after the user's Tab leaves the focus on the chosen agent row.
    EXPECT_EQ(focus::current(), chosen.data()) << focus::describe({focus::current()});
}

// A change to the agents while the export sheet is open (one renamed, one
// added) keeps the focus on the row the user is on, in the agents' list and
// in the server's, and each row shows its agent as it is now.
TEST_F(SettingsScreenTest, AChangeToTheAgentsKeepsTheFocusOnTheExportSheetsRow) {
    context = std::make_unique<AppContext>(options);
    // Alpha's id is kept, so changeAgents can fetch and rename that exact record.
    const qint64 alpha = addAgent(QStringLiteral("Alpha"));
    ASSERT_NO_FATAL_FAILURE(showScreen(QSize(800, 900)));
    ConfigurationExportSheet *sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openExportSheetByKeys(sheet));
    ASSERT_TRUE(runUntil([&] { return sheet->agentRows().size() == 1 && sheet->serverSection()->rows().size() == 1; }));

    // Renames Alpha, adds a new agent, then waits until both lists have the same length and the
    // new name appears.
    const auto changeAgents = [&](const QString &renamed, const QString &added) {
        Agent agent = awaitFuture(context->agentRepoProvider().getById(alpha)).value();
        agent.name = renamed;
        awaitFuture(context->agentRepoProvider().update(agent));
        addAgent(added);
        ASSERT_TRUE(runUntil([&] {
            const QList<CheckRow *> rows = sheet->agentRows();
            return rows.size() == sheet->serverSection()->rows().size() &&
                   std::any_of(rows.begin(), rows.end(),
                               [&](const CheckRow *row) { return row->titleLabel()->text() == added; });
        }));
        // A never-true predicate runs the event loop for 50 ms, so any trailing refresh lands
        // before the focus is checked.
        runUntil([] { return false; }, std::chrono::milliseconds(50));
    };

    // On the agent's tick row.
    for (int i = 0; i < 10 && focus::current() != sheet->agentRows().value(0); ++i) {
        user::key(host.get(), Qt::Key_Tab);
    }
    const QPointer<QWidget> tickRow = focus::current();
    ASSERT_EQ(tickRow.data(), sheet->agentRows().value(0)) << focus::describe({tickRow.data()});
    ASSERT_NO_FATAL_FAILURE(changeAgents(QStringLiteral("Alpha, renamed"), QStringLiteral("Beta")));
    // The QPointer is still set, so the row widget survived the refresh instead of being rebuilt.
    ASSERT_TRUE(tickRow);
    EXPECT_EQ(focus::current(), tickRow.data()) << focus::describe({focus::current()});
    // The surviving row shows the agent's new name.
    EXPECT_EQ(static_cast<CheckRow *>(tickRow.data())->titleLabel()->text(), QStringLiteral("Alpha, renamed"));
    EXPECT_TRUE(sheet->agentRows().contains(static_cast<CheckRow *>(tickRow.data())));

    // On the agent's server row; choosing it afterwards chooses the agent as
    // it is now.
    RadioRow *serverRow = nullptr;
    // Finds the server row by its current title, which is unique at this point.
    for (RadioRow *row : sheet->serverSection()->rows()) {
        if (row->titleLabel()->text() == QStringLiteral("Alpha, renamed")) {
            serverRow = row;
        }
    }
    ASSERT_NE(serverRow, nullptr);
    for (int i = 0; i < 20 && focus::current() != serverRow; ++i) {
        user::key(host.get(), Qt::Key_Tab);
    }
    const QPointer<QWidget> radio = focus::current();
    ASSERT_EQ(radio.data(), serverRow) << focus::describe({radio.data()});
    ASSERT_NO_FATAL_FAILURE(changeAgents(QStringLiteral("Alpha, again"), QStringLiteral("Gamma")));
    ASSERT_TRUE(radio);
    EXPECT_EQ(focus::current(), radio.data()) << focus::describe({focus::current()});
    EXPECT_EQ(serverRow->titleLabel()->text(), QStringLiteral("Alpha, again"));
    // Space chooses the focused server row, which enables the export button.
    user::key(host.get(), Qt::Key_Space);
    EXPECT_TRUE(runUntil([&] { return serverRow->isChecked() && sheet->exportButton()->isEnabled(); }));
    // Alpha, Beta and Gamma give three server rows.
    EXPECT_EQ(sheet->serverSection()->rows().size(), 3);
}

// The rows' texts start at one left edge, whether a row has an icon (the
// language, the links) or a switch, and the refresh interval's with them.
TEST_F(SettingsScreenTest, EveryRowsTextStartsAtOneLeftEdge) {
    for (const char *language : {"de", "ru", "ja"}) {
        SCOPED_TRACE(language);
        // Builds {"app_locale": "<code>"}, so each pass lays out the page with another language's
        // texts.
        writePreferences(QByteArray(R"({"app_locale": ")") + language + R"("})");
        open();
        auto left = [&](const QWidget *w) { return w->mapTo(host.get(), QPoint(0, 0)).x(); };
        auto *languageRow = screen->findChild<ListTile *>(QStringLiteral("settingsLanguage"));
        ASSERT_NE(languageRow, nullptr);
        // Uses the language row's title as the reference edge, which every other row title must
        // match.
        const int edge = left(languageRow->titleLabel());
        for (const char *name : {"settingsDarkMode", "settingsReadAloud", "settingsNoHardwareBackspace",
                                 "settingsPortForwards", "settingsSetupWizard", "settingsLogTraffic",
                                 "settingsSessionLogs", "settingsDeleteAllLogs"}) {
            auto *row = screen->findChild<ListTile *>(QString::fromLatin1(name));
            ASSERT_NE(row, nullptr) << name;
            EXPECT_EQ(left(row->titleLabel()), edge) << name;
        }
        auto *refresh = screen->findChild<QWidget *>(QStringLiteral("settingsRefreshInterval"));
        ASSERT_NE(refresh, nullptr);
        const QList<TextLabel *> texts = refresh->findChildren<TextLabel *>();
        ASSERT_FALSE(texts.isEmpty());
        for (TextLabel *text : texts) {
            // The value label is excluded, since it sits at the far side of its row.
            if (text->objectName() != QStringLiteral("settingsRefreshIntervalValue")) {
                EXPECT_EQ(left(text), edge) << text->text().toStdString();
            }
        }
        // The host is reset before the context, since the screen was built on the context. The
        // next pass opens fresh ones.
        host.reset();
        context.reset();
    }
}
