/*
 * Tests the per-setting notifiers that sit over a PreferencesStore. Each notifier reads its first
 * state from the store when it is constructed, and set writes the store to its file before
 * publishing the new value to watchers. Each test runs in a temporary home, so the default
 * preferences path points into a fresh directory. Helpers write raw JSON to that path and load a
 * new store from it, to see what actually reached disk. The cases cover defaults, stored names and
 * formats, values of the wrong JSON type, which become error states, and writes that fail.
 */
#include "core/providers/settings_notifiers.h"

#include "core/services/preferences_store.h"
#include "support/event_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Creates the parent directory first, because it may not exist yet in a fresh home. An ASSERT
// inside a void helper returns only from the helper, not from the calling test.
void writePreferences(const QByteArray &json) {
    QDir().mkpath(QFileInfo(PreferencesStore::defaultPath()).absolutePath());
    QFile file(PreferencesStore::defaultPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
}

// A store freshly loaded from disk, so checks see only what was written to the file and not what
// another store holds in memory.
PreferencesStore reloaded() {
    PreferencesStore store;
    store.load();
    return store;
}

// The first state of a notifier, which reads the store without waiting.
template <typename N>
auto firstState(PreferencesStore &store) {
    // The notifier is built and read at once, with no turn of the event loop, so this returns only
    // the state computed during construction.
    N notifier(store);
    return notifier.state();
}

// Members initialise in declaration order, so home exists before store is built, and the store is
// loaded in the constructor body after both are in place.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() { store.load(); }
    TempHome home;
    PreferencesStore store;
};

} // namespace

TEST_F(SettingsTest, EveryDefault) {
    EXPECT_EQ(firstState<ThemeModeNotifier>(store).value(), true);
    EXPECT_EQ(firstState<LocaleNotifier>(store).value(), std::nullopt);
    EXPECT_EQ(firstState<RefreshIntervalNotifier>(store).value(), 5);
    EXPECT_EQ(firstState<LogTrafficNotifier>(store).value(), false);
    EXPECT_EQ(firstState<TtsEnabledNotifier>(store).value(), false);
    EXPECT_EQ(firstState<DeleteDetectionNotifier>(store).value(), true);
    EXPECT_EQ(firstState<FirstRunCompleteNotifier>(store).value(), false);
    EXPECT_EQ(firstState<ProjectSortNotifier>(store).value(), ProjectSort::connectedDesc);
    EXPECT_EQ(firstState<AgentSortNotifier>(store).value(), AgentSort::custom);
    EXPECT_EQ(firstState<ProjectCustomOrderNotifier>(store).value(), QList<qint64>());
}

TEST_F(SettingsTest, ChangesAreStoredThenPublished) {
    struct Case {
        const char *name;
        std::function<void()> change;
        std::function<bool(const PreferencesStore &)> stored;
    };
    ThemeModeNotifier dark(store);
    DeleteDetectionNotifier deleteDetection(store);
    LogTrafficNotifier logTraffic(store);
    TtsEnabledNotifier tts(store);
    FirstRunCompleteNotifier firstRun(store);
    ProjectSortNotifier projectSort(store);
    AgentSortNotifier agentSort(store);
    ProjectCustomOrderNotifier customOrder(store);

    bool storedFirst = false;
    // The watcher reloads the file when it is notified. storedFirst is true only if the file
    // already held the new value at publish time.
    auto watch = dark.watch([&] { storedFirst = reloaded().getBool(u"dark_mode") == dark.state().value(); });
    await(dark.set(false));
    EXPECT_TRUE(storedFirst); // the watcher saw it only once it was in the file
    EXPECT_EQ(dark.state().value(), false);

    await(deleteDetection.set(false));
    await(logTraffic.set(true));
    await(tts.set(true));
    await(firstRun.markComplete());
    await(projectSort.set(ProjectSort::createdAsc));
    await(agentSort.set(AgentSort::typeAsc));
    // The custom order is stored as JSON array text, as the check on project_custom_order below
    // expects.
    await(customOrder.set({3, 1, 2}));
    EXPECT_EQ(customOrder.state().value(), QList<qint64>({3, 1, 2}));

    const PreferencesStore after = reloaded();
    EXPECT_EQ(after.getBool(u"dark_mode"), false);
    EXPECT_EQ(after.getBool(u"delete_detection"), false);
    EXPECT_EQ(after.getBool(u"log_traffic"), true);
    EXPECT_EQ(after.getBool(u"tts_enabled"), true);
    EXPECT_EQ(after.getBool(u"first_run_complete"), true);
    EXPECT_EQ(after.getText(u"project_sort"), "createdAsc");
    EXPECT_EQ(after.getText(u"agent_sort"), "typeAsc");
    EXPECT_EQ(after.getText(u"project_custom_order"), "[3,1,2]");
}

TEST_F(SettingsTest, RefreshIntervalIsClampedWhenSet) {
    RefreshIntervalNotifier interval(store);
    // On set, values below 1 become 1 and values above 15 become 15. The clamped value is both
    // published and stored.
    for (auto [given, expected] : {std::pair{0, 1}, {-4, 1}, {1, 1}, {7, 7}, {15, 15}, {20, 15}}) {
        SCOPED_TRACE(given);
        await(interval.set(given));
        EXPECT_EQ(interval.state().value(), expected);
        EXPECT_EQ(reloaded().getInt(u"refresh_interval"), expected);
    }
    // Clamping happens only in the setter: a file written by other means with 30 reads back as 30.
    writePreferences(R"({"refresh_interval": 30})"); // written by other means
    PreferencesStore other = reloaded();
    EXPECT_EQ(firstState<RefreshIntervalNotifier>(other).value(), 30);
}

TEST_F(SettingsTest, LocaleTags) {
    const struct {
        const char *stored;
        LocaleTag expected;
    } cases[] = {
        {"de", LocaleTag(u"de")},
        {"zh-Hant", LocaleTag(u"zh", u"Hant")},
        {"pt-BR", LocaleTag(u"pt", {}, u"BR")},
        {"zh-Hant-TW", LocaleTag(u"zh", u"Hant", u"TW")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        // A second subtag such as Hant is read as the script and one such as BR as the region. A
        // three-part tag fills language, script and region.
        writePreferences(QByteArray(R"({"app_locale": ")") + c.stored + "\"}");
        PreferencesStore stored = reloaded();
        EXPECT_EQ(firstState<LocaleNotifier>(stored).value(), c.expected);
    }

    LocaleNotifier locale(store);
    await(locale.set(LocaleTag(u"zh", u"Hant")));
    EXPECT_EQ(reloaded().getText(u"app_locale"), "zh-Hant");
    // Setting "iw" stores "he", so the setter writes a normalised tag rather than the given text.
    await(locale.set(LocaleTag(u"iw")));
    EXPECT_EQ(reloaded().getText(u"app_locale"), "he");
    // Clearing removes the key from the file instead of writing an empty value, so the next start
    // follows the system locale.
    await(locale.set(std::nullopt));
    EXPECT_FALSE(reloaded().contains(u"app_locale"));
    EXPECT_EQ(locale.state().value(), std::nullopt);
    PreferencesStore next = reloaded(); // the next start follows the system
    EXPECT_EQ(firstState<LocaleNotifier>(next).value(), std::nullopt);
}

TEST_F(SettingsTest, SortNames) {
    // An unknown stored sort name falls back to the default sort instead of becoming an error,
    // while a known name is read as given.
    writePreferences(R"({"project_sort": "byMood", "agent_sort": "typeAsc"})");
    PreferencesStore stored = reloaded();
    EXPECT_EQ(firstState<ProjectSortNotifier>(stored).value(), ProjectSort::connectedDesc);
    EXPECT_EQ(firstState<AgentSortNotifier>(stored).value(), AgentSort::typeAsc);
    // Every sort kind survives a round trip through its stored name.
    for (ProjectSort sort : kAllProjectSorts) {
        EXPECT_EQ(projectSortFromName(projectSortName(sort)), sort);
    }
    for (AgentSort sort : kAllAgentSorts) {
        EXPECT_EQ(agentSortFromName(agentSortName(sort)), sort);
    }
    EXPECT_EQ(projectSortName(ProjectSort::connectedDesc), "connectedDesc");
}

TEST_F(SettingsTest, AStoredValueOfTheWrongTypeIsAnError) {
    // Each listed key holds a JSON value of the wrong type for its setting.
    writePreferences(R"({"dark_mode": "yes", "refresh_interval": "5", "agent_sort": 2, "app_locale": true,
        "first_run_complete": 1, "project_custom_order": 12})");
    PreferencesStore stored = reloaded();
    // A wrong stored type puts the notifier into an error state, with a message naming the key and
    // both types, instead of falling back to the default.
    EXPECT_EQ(firstState<ThemeModeNotifier>(stored).errorText(),
              "Exception: The preference dark_mode holds a text, not a boolean");
    EXPECT_TRUE(firstState<RefreshIntervalNotifier>(stored).hasError());
    EXPECT_TRUE(firstState<AgentSortNotifier>(stored).hasError());
    EXPECT_TRUE(firstState<LocaleNotifier>(stored).hasError());
    EXPECT_TRUE(firstState<FirstRunCompleteNotifier>(stored).hasError());
    EXPECT_TRUE(firstState<ProjectCustomOrderNotifier>(stored).hasError());
    // The others still work.
    EXPECT_EQ(firstState<DeleteDetectionNotifier>(stored).value(), true);

    // The custom order text must parse as a JSON array of integers. An object, non-JSON text, a
    // string element, a fraction or a null each make the state an error.
    for (const char *order : {"{}", "not json", "[1, \"2\"]", "[1, 2.5]", "[1, null]"}) {
        SCOPED_TRACE(order);
        PreferencesStore custom = reloaded();
        custom.setText("project_custom_order", QString::fromLatin1(order));
        EXPECT_TRUE(firstState<ProjectCustomOrderNotifier>(custom).hasError());
    }
    PreferencesStore fine = reloaded();
    // Duplicates and negative ids are kept exactly as stored.
    fine.setText("project_custom_order", "[5, 5, -1]");
    EXPECT_EQ(firstState<ProjectCustomOrderNotifier>(fine).value(), QList<qint64>({5, 5, -1}));
}

TEST_F(SettingsTest, AFailedWriteLeavesThePublishedValue) {
    QFile plain(home.file("plain"));
    // A plain file named plain stands where the store's directory must go, so every write to the
    // store fails.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly)); // a file where the directory should be
    PreferencesStore broken(home.file("plain/preferences.json"));
    broken.load();
    ThemeModeNotifier dark(broken);
    RefreshIntervalNotifier interval(broken);
    int changes = 0;
    auto watch = dark.watch([&] { ++changes; });
    EXPECT_EQ(dark.state().value(), true);
    // A failed write throws to the caller of set, and the published value and its watchers are
    // left untouched.
    EXPECT_THROW(await(dark.set(false)), Error);
    EXPECT_EQ(dark.state().value(), true);
    EXPECT_EQ(changes, 0);
    EXPECT_THROW(await(interval.set(9)), Error);
    EXPECT_EQ(interval.state().value(), 5);
    // The failed interval write leaves no key in the store's memory either, so memory does not
    // hold a value the file lacks.
    EXPECT_FALSE(broken.contains(u"refresh_interval"));
}

// effectiveRefreshInterval gives the value timers use. An absent value gives 5 and values below 1
// give 1. Larger values run as stored, up to the largest whose product with 1000 still fits an
// int. Anything beyond that gives 15.
TEST(RefreshInterval, TimersRunWithAUsableInterval) {
    const struct {
        std::optional<int> stored;
        int effective;
    } cases[] = {
        {std::nullopt, 5}, {0, 1}, {-3, 1}, {1, 1}, {2, 2}, {15, 15},
        {40, 40}, // a stored value the setter would not write runs as stored
        {std::numeric_limits<int>::max() / 1000, std::numeric_limits<int>::max() / 1000},
        {std::numeric_limits<int>::max() / 1000 + 1, 15},
        {std::numeric_limits<int>::max(), 15},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(effectiveRefreshInterval(c.stored), c.effective) << c.stored.value_or(-999);
    }
}
