/*
 * Tests a JSON-backed preferences store through its load, set, get, contains and remove calls,
 * each test under a TempHome so that the default path lands in a throwaway config directory. Each
 * setter writes to disk at once, so a second store that loads afterwards sees the change without
 * any save call. Getters throw AppError when the stored JSON type differs from the one asked for.
 * Further cases cover a damaged file moved aside on the next write, a failed write that leaves the
 * file as it was, and writes that keep keys other stores changed, up to two child processes racing
 * on one file.
 */
#include "core/services/preferences_store.h"
#include "lib/async/errors.h"

#include "support/racing_writers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Returns an empty array when the file cannot be opened, so a comparison against expected bytes
// fails instead of throwing.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates parent directories first so tests can plant files under a fresh TempHome; ASSERT_TRUE in
// a void helper only returns from the helper, so the calling test keeps running after a failed
// open.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(PreferencesStore, ValuesKeepTheirTypeAcrossALoad) {
    TempHome home;
    PreferencesStore store;
    // Pins the default path inside the TempHome config directory, which is where the later tests
    // plant files for load to read.
    EXPECT_EQ(store.path(), home.configDir() + "/quorvane/preferences.json");
    store.load();
    // Before any write the file does not exist, and a missing key reads as false instead of
    // throwing.
    EXPECT_FALSE(store.getBool(u"dark_mode"));

    // Writing false explicitly makes the key present, which matters when remove is checked with
    // contains further down.
    store.setBool("dark_mode", false);
    store.setInt("refresh_interval", 7);
    store.setReal("win_w", 900);
    store.setText("app_locale", "zh-Hant-TW");
    // Non-ASCII letters and embedded quotes check that text survives JSON escaping and UTF-8
    // encoding.
    store.setText("name", QString::fromUtf8("\u00fc\u00e9 \"quoted\""));

    // A separate store that only loads from disk proves each setter persisted on its own.
    PreferencesStore again;
    again.load();
    EXPECT_EQ(again.getBool(u"dark_mode"), false);
    EXPECT_EQ(again.getInt(u"refresh_interval"), 7);
    EXPECT_EQ(again.getReal(u"win_w"), 900.0);
    EXPECT_EQ(again.getText(u"app_locale"), "zh-Hant-TW");
    EXPECT_EQ(again.getText(u"name"), QString::fromUtf8("\u00fc\u00e9 \"quoted\""));
    // A real stays a real in the file, so it is not read back as a whole number.
    EXPECT_THROW(again.getInt(u"win_w"), AppError);
    // A whole number may be read as a real.
    EXPECT_EQ(again.getReal(u"refresh_interval"), 7.0);

    // remove writes through too: a third store loaded afterwards lacks that key but keeps the
    // others.
    again.remove("dark_mode");
    PreferencesStore third;
    third.load();
    EXPECT_FALSE(third.contains(u"dark_mode"));
    EXPECT_TRUE(third.contains(u"win_w"));
}

TEST(PreferencesStore, AValueOfAnotherTypeIsAnError) {
    TempHome home;
    // Every key holds a JSON type other than the one its getter below asks for; the last is an
    // unsigned number above the signed 64-bit range.
    writeFile(PreferencesStore::defaultPath(),
              R"({"dark_mode": "yes", "refresh_interval": 5.5, "agent_sort": 3, "list": [1], "big": 18446744073709551615})");
    PreferencesStore store;
    store.load();
    // A type mismatch is not damage: the file parsed, so nothing is flagged.
    EXPECT_FALSE(store.foundDamagedFile());
    try {
        store.getBool(u"dark_mode");
        FAIL();
    } catch (const AppError &e) {
        // The message names the key, the type it holds and the type requested.
        EXPECT_EQ(e.displayText(), "Exception: The preference dark_mode holds a text, not a boolean");
    }
    // 5.5 is not a whole number, 3 is not text, nor is an array, and 2^64-1 does not fit a signed
    // int, so each read throws.
    EXPECT_THROW(store.getInt(u"refresh_interval"), AppError);
    EXPECT_THROW(store.getText(u"agent_sort"), AppError);
    EXPECT_THROW(store.getText(u"list"), AppError);
    EXPECT_THROW(store.getInt(u"big"), AppError);
}

TEST(PreferencesStore, AFailedWriteChangesNothing) {
    TempHome home;
    PreferencesStore store;
    store.load();
    // Gives the default file known bytes so the end of the test can show that the failing store
    // never touched it.
    store.setInt("refresh_interval", 5);
    const QByteArray before = readAll(store.path());

    // A plain file where the directory should be.
    writeFile(home.file("plain"), "x");
    // The parent path is a regular file, so no directory can be made there and every write through
    // this store must fail.
    PreferencesStore noDirectory(home.file("plain/preferences.json"));
    noDirectory.load();
    // The failed setter throws and its value is not kept in memory either, so contains stays
    // false.
    EXPECT_THROW(noDirectory.setBool("dark_mode", true), Error);
    EXPECT_FALSE(noDirectory.contains(u"dark_mode"));

    EXPECT_EQ(readAll(store.path()), before);
}

TEST(PreferencesStore, ADamagedFileIsMovedAsideBeforeTheNextWrite) {
    // Three kinds of damage: a truncated object, valid JSON whose top level is an array, and a
    // short raw byte string.
    for (const QByteArray &content : {QByteArray("{\"win_x\": 10, "), QByteArray("[1, 2]"), QByteArray("\xff\xfe")}) {
        SCOPED_TRACE(content.toStdString());
        TempHome home;
        writeFile(PreferencesStore::defaultPath(), content);
        PreferencesStore store;
        store.load();
        // load flags the damage and starts empty instead of failing, and leaves the bytes on disk
        // untouched until a write.
        EXPECT_TRUE(store.foundDamagedFile());
        EXPECT_FALSE(store.contains(u"win_x"));
        EXPECT_EQ(readAll(store.path()), content); // reading changes nothing

        // The first write renames the damaged file in its directory with a corrupt- suffix;
        // exactly one such copy, holding the original bytes, is expected.
        store.setBool("dark_mode", false);
        const QStringList aside =
            QDir(QFileInfo(store.path()).absolutePath()).entryList({"preferences.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readAll(QFileInfo(store.path()).absolutePath() + "/" + aside.first()), content);
        // A reload then finds a file that parses cleanly and holds only the key just written.
        PreferencesStore again;
        again.load();
        EXPECT_FALSE(again.foundDamagedFile());
        EXPECT_EQ(again.getBool(u"dark_mode"), false);
    }
}

// Two stores on one file, as in two processes that each read it at start:
// a change of one keeps what the other changed meanwhile.
TEST(PreferencesStore, AChangeKeepsTheKeysAnotherWriterChangedMeanwhile) {
    TempHome home;
    PreferencesStore one;
    one.load();
    PreferencesStore other;
    other.load();
    one.setBool("dark_mode", false);
    other.setInt("refresh_interval", 9);
    one.setText("app_locale", "de");
    // other never saw app_locale, and one set it after other loaded; the removal still takes
    // effect, so each write applies only its own key to what the file holds at that moment.
    other.remove("app_locale");
    one.setReal("win_w", 800);

    PreferencesStore fresh;
    fresh.load();
    EXPECT_EQ(fresh.getBool(u"dark_mode"), false);
    EXPECT_EQ(fresh.getInt(u"refresh_interval"), 9);
    EXPECT_FALSE(fresh.contains(u"app_locale"));
    EXPECT_EQ(fresh.getReal(u"win_w"), 800.0);
    // A store answers with what it last wrote, the others' keys included.
    EXPECT_EQ(one.getInt(u"refresh_interval"), 9);
}

namespace {

// Writes per child process; each child writes 150 distinct keys, 300 in all.
constexpr int kRacingRounds = 150;

} // namespace

// The writer half of the race below: its own keys, one write each, from a
// store that read the file once before the race; skipped when run on its own.
TEST(PreferencesRacer, SetsItsShare) {
    // A negative share means the test was not launched by the race harness.
    const int share = racing_writers::share();
    if (share < 0) {
        GTEST_SKIP() << "run by PreferencesStore.WritersOfTwoProcessesKeepEveryKey";
    }
    PreferencesStore store;
    store.load();
    // Both children load before the start signal, so each holds a copy that the other's writes
    // make stale.
    racing_writers::waitForTheStart();
    for (int n = 0; n < kRacingRounds; ++n) {
        store.setInt(QStringLiteral("key_%1_%2").arg(share).arg(n), n);
    }
}

TEST(PreferencesStore, WritersOfTwoProcessesKeepEveryKey) {
    TempHome home;
    PreferencesStore store;
    store.load();
    store.setBool("dark_mode", false);
    // Runs the racer test in two child processes; the reload below expects both to have finished.
    racing_writers::run(QStringLiteral("PreferencesRacer.SetsItsShare"), 2);
    // This store's copy predates every child write, so it must reload before checking.
    store.load();
    QStringList missing;
    for (int share = 0; share < 2; ++share) {
        for (int n = 0; n < kRacingRounds; ++n) {
            const QString key = QStringLiteral("key_%1_%2").arg(share).arg(n);
            // Collects every lost or wrong key so a failure lists them all at once instead of
            // stopping at the first.
            if (!store.contains(key) || store.getInt(key) != n) {
                missing << key;
            }
        }
    }
    EXPECT_EQ(missing.join(u' ').toStdString(), "");
    // The key written before the race must survive all 300 merged writes.
    EXPECT_EQ(store.getBool(u"dark_mode"), false);
}
