/*
 * Checks the generated localization classes against the catalogue data. Lookup picks a class by
 * language and script and throws for unsupported locales, and the supported locales come in a
 * fixed order. Every getter in every language must return its JSON text unchanged, and keys.json
 * must hold each key exactly once. Parameterized English methods are checked for plural choice and
 * edge values, and their arguments must be inserted literally in a single pass. Each lookupAppL10n
 * call returns its own owned object, which english() wraps for the English cases.
 */
#include "catalogue_data.h"

#include "l10n/app_localizations.h"
#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_es.h"
#include "l10n/app_localizations_fr.h"
#include "l10n/app_localizations_it.h"
#include "l10n/app_localizations_ja.h"
#include "l10n/app_localizations_ko.h"
#include "l10n/app_localizations_nl.h"
#include "l10n/app_localizations_pl.h"
#include "l10n/app_localizations_pt.h"
#include "l10n/app_localizations_ru.h"
#include "l10n/app_localizations_zh.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

#include <functional>
#include <typeindex>
#include <typeinfo>

namespace {

// Script and country default to empty, so tag(u"de") means plain German.
LocaleTag tag(const char16_t *language, const char16_t *script = u"", const char16_t *country = u"")
{
    return LocaleTag(language, script, country);
}

std::unique_ptr<AppL10n> english()
{
    return lookupAppL10n(tag(u"en"));
}

} // namespace

TEST(Catalogue, LookupChoosesTheClassByLanguageAndScriptOnly)
{
    struct Case {
        LocaleTag locale;
        std::type_index type;
        const char *canonical;
    };
    // Country never changes the class: de_AT gives AppL10nDe with canonical name "de". Only the
    // script Hant selects the traditional class, while zh with Hans, or with TW and no script,
    // stays with zh.
    const Case cases[] = {
        {tag(u"de"), typeid(AppL10nDe), "de"},
        {tag(u"de", u"", u"AT"), typeid(AppL10nDe), "de"},
        {tag(u"en", u"", u"US"), typeid(AppL10nEn), "en"},
        {tag(u"es"), typeid(AppL10nEs), "es"},
        {tag(u"fr", u"", u"CA"), typeid(AppL10nFr), "fr"},
        {tag(u"it"), typeid(AppL10nIt), "it"},
        {tag(u"ja"), typeid(AppL10nJa), "ja"},
        {tag(u"ko"), typeid(AppL10nKo), "ko"},
        {tag(u"nl"), typeid(AppL10nNl), "nl"},
        {tag(u"pl"), typeid(AppL10nPl), "pl"},
        {tag(u"pt"), typeid(AppL10nPt), "pt"},
        {tag(u"pt", u"", u"PT"), typeid(AppL10nPt), "pt"},
        {tag(u"ru"), typeid(AppL10nRu), "ru"},
        {tag(u"zh"), typeid(AppL10nZh), "zh"},
        {tag(u"zh", u"", u"TW"), typeid(AppL10nZh), "zh"},
        {tag(u"zh", u"Hans"), typeid(AppL10nZh), "zh"},
        {tag(u"zh", u"Hant"), typeid(AppL10nZhHant), "zh_Hant"},
        {tag(u"zh", u"Hant", u"TW"), typeid(AppL10nZhHant), "zh_Hant"},
    };
    for (const Case &c : cases) {
        // Names the locale of a failing case in the output.
        SCOPED_TRACE(c.locale.toString().toStdString());
        const auto l10n = lookupAppL10n(c.locale);
        ASSERT_TRUE(l10n);
        // typeid of the dereferenced object gives its dynamic type, so this checks the concrete
        // class that was chosen, not the AppL10n base.
        EXPECT_EQ(std::type_index(typeid(*l10n)), c.type);
        EXPECT_EQ(l10n->canonicalLocaleName(), QString::fromLatin1(c.canonical));
    }
    // Traditional Chinese is a kind of simplified Chinese that overrides texts.
    EXPECT_NE(dynamic_cast<AppL10nZh *>(lookupAppL10n(tag(u"zh", u"Hant")).get()), nullptr);
}

TEST(Catalogue, UnsupportedLocaleFailsWithItsName)
{
    // Covers a language alone, a language with country, and a tag with script and country. Each
    // name is the underscore-joined form the error must quote.
    for (const auto &[locale, name] : {std::pair{tag(u"sv"), "sv"}, std::pair{tag(u"sv", u"", u"SE"), "sv_SE"},
                                       std::pair{tag(u"sr", u"Latn", u"RS"), "sr_Latn_RS"}}) {
        try {
            lookupAppL10n(locale);
            ADD_FAILURE() << name << " was looked up";
        } catch (const UnsupportedLocaleError &error) {
            const std::string text = error.what();
            // Only the first sentence must match exactly; a second sentence must follow (more than
            // 20 further characters) and end with a full stop.
            const std::string start =
                std::string("AppL10n.delegate failed to load unsupported locale \"") + name + "\". ";
            EXPECT_EQ(text.substr(0, start.size()), start);
            EXPECT_GT(text.size(), start.size() + 20) << "the second sentence is missing";
            EXPECT_EQ(text.back(), '.');
        }
    }
}

TEST(Catalogue, IsSupportedLooksAtTheLanguageOnly)
{
    // Only the language decides: zh_Latn and de_AT count as supported, while sv and an empty
    // language do not.
    EXPECT_TRUE(isSupported(tag(u"zh")));
    EXPECT_TRUE(isSupported(tag(u"zh", u"Hant")));
    EXPECT_TRUE(isSupported(tag(u"zh", u"Hans", u"CN")));
    EXPECT_TRUE(isSupported(tag(u"zh", u"Latn")));
    EXPECT_TRUE(isSupported(tag(u"pt", u"", u"PT")));
    EXPECT_TRUE(isSupported(tag(u"de", u"", u"AT")));
    EXPECT_FALSE(isSupported(tag(u"sv")));
    EXPECT_FALSE(isSupported(tag(u"")));
    // Every locale the catalogue lists must also pass isSupported.
    for (const LocaleTag &locale : AppL10n::supportedLocales())
        EXPECT_TRUE(isSupported(locale)) << locale.toString().toStdString();
}

TEST(Catalogue, SupportedLocalesInTheCatalogueOrder)
{
    QStringList names;
    for (const LocaleTag &locale : AppL10n::supportedLocales())
        names << locale.toString();
    // The same order as catalogueLanguages in catalogue_data.h, with zh_Hant last.
    EXPECT_EQ(names.join(u' '), QStringLiteral("de en es fr it ja ko nl pl pt ru zh zh_Hant"));
}

// Every getter of every language returns exactly the text of its data file,
// which proves the generated literals (escapes, non-Latin scripts, quotes) and
// that traditional Chinese inherits the shared texts correctly.
TEST(Catalogue, EveryGetterReturnsItsDataText)
{
    // Each entry maps a key name to a pointer-to-member getter. The count of 271 matches the
    // getter entries in keys.json checked below.
    const auto &getters = appL10nGetters();
    EXPECT_EQ(getters.size(), 271);
    for (const QString &language : catalogueLanguages()) {
        SCOPED_TRACE(language.toStdString());
        const QJsonObject texts = catalogueTexts(language);
        ASSERT_FALSE(texts.isEmpty());
        // "zh_Hant" splits into language zh and script Hant; parts.value(1) gives an empty script
        // for single-part names.
        const auto parts = language.split(u'_');
        const auto l10n = lookupAppL10n(LocaleTag(parts[0], parts.value(1)));
        for (auto it = getters.cbegin(); it != getters.cend(); ++it) {
            const AppL10n &catalogue = *l10n;
            // Calls the getter through its member pointer on the looked-up catalogue object.
            QString text = (catalogue.*it.value())();
            // A key absent from the data file yields an undefined value whose toString() is empty,
            // so that getter is compared against an empty string.
            EXPECT_EQ(text, texts.value(it.key()).toString()) << it.key().toStdString();
            // A getter hands out its constant text; nothing is allocated.
            EXPECT_FALSE(text.data_ptr().isMutable()) << it.key().toStdString();
        }
        // The product title is the same text in every language.
        EXPECT_EQ(l10n->appTitle(), QStringLiteral("Quorvane"));
    }
}

// keys.json is an array of entries with "key" and "kind"; every kind other than "getter" counts as
// a method.
TEST(Catalogue, KeyListHasEveryKeyOnce)
{
    QFile file(catalogueDataDir() + QStringLiteral("/keys.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray keys = QJsonDocument::fromJson(file.readAll()).array();
    int getters = 0, methods = 0;
    QSet<QString> names;
    for (const QJsonValue &entry : keys) {
        names.insert(entry[u"key"].toString());
        (entry[u"kind"].toString() == u"getter" ? getters : methods)++;
    }
    // 320 entries with 320 distinct names means no key appears twice, and 271 getters plus 49
    // methods makes up all 320.
    EXPECT_EQ(keys.size(), 320);
    EXPECT_EQ(names.size(), 320);
    EXPECT_EQ(getters, 271);
    EXPECT_EQ(methods, 49);
}

// Each method's English text with its arguments, edge cases included.
TEST(Catalogue, EnglishMethods)
{
    const auto en = english();
    const AppL10n &l = *en;
    // A 5000-character tail checks that long arguments are not shortened.
    const QString longUrl = QStringLiteral("https://example.com/") + QString(5000, u'a');
    // Each pair holds a call's result and the expected text. Plural choice varies by key:
    // jobCount(0) gives "0 jobs", but settingsDeleteAllLogsDone(0) has its own zero text.
    // restoreBackupContents pluralizes its two parts separately, so (2, 1) gives "2 agents · 1
    // project".
    const std::pair<QString, const char *> cases[] = {
        {l.errorWithDetail(QStringLiteral("boom")), "Error: boom"},
        {l.errorWithDetail(QString()), "Error: "},
        {l.credentialsFileMovedAside(QStringLiteral("/h/.config/quorvane/credentials.json.corrupt-20261217-101500")),
         "The credentials file could not be read and was kept as "
         "/h/.config/quorvane/credentials.json.corrupt-20261217-101500. Saved passwords and keys need to be entered "
         "again."},
        {l.terminalCopiedUrl(QStringLiteral("https://x.test/a?b=c")), "Copied: https://x.test/a?b=c"},
        {l.agentPasteForwardsAdded(1), "1 port forward added"},
        {l.agentPasteForwardsAdded(3), "3 port forwards added"},
        {l.sshAuthenticationFor(l.agentHostPrimary()), "Primary Authentication"},
        {l.sshAuthenticationFor(QStringLiteral(" odd  label")), " odd  label Authentication"},
        {l.sshKeyExchangeFailed(QString()), "Key exchange failed: "},
        {l.sshKeyExchangeFailed(QStringLiteral("denied")), "Key exchange failed: denied"},
        {l.sshPasswordPromptMessage(QStringLiteral("me@host:22")),
         "No password or SSH key is saved for me@host:22 on this device. Enter the password to connect "
         "\u2014 it is stored securely on this device only."},
        {l.jobCount(1), "1 job"},
        {l.jobCount(0), "0 jobs"},
        {l.jobCount(2), "2 jobs"},
        {l.updatedRelative(l.relativeMinutesAgo(5)), "updated 5m ago"},
        {l.projectJobsLoadError(QStringLiteral("x")), "Error loading jobs: x"},
        {l.projectDeleteBody(QStringLiteral("Site")), "Delete \"Site\"? This cannot be undone."},
        {l.projectAgentsLoadError(QStringLiteral("x")), "Error loading agents: x"},
        {l.projectCreateJobFailed(QStringLiteral("x")), "Failed to create job: x"},
        {l.relativeMinutesAgo(1), "1m ago"},
        {l.relativeHoursAgo(3), "3h ago"},
        {l.relativeDaysAgo(1), "1d ago"},
        {l.relativeMonthsAgo(11), "11mo ago"},
        {l.jobElapsedSeconds(5), "5s"},
        {l.jobElapsedMinutes(59), "59m"},
        {l.jobElapsedHours(100), "100h"},
        {l.logViewerTitle(QStringLiteral("build")), "build \u2014 Logs"},
        {l.logViewerTitle(QString()), " \u2014 Logs"},
        {l.logViewerSessionOf(1, 1), "Session 1 of 1"},
        {l.logViewerSessionOf(3, 12), "Session 3 of 12"},
        {l.logViewerUnknownProject(42), "Unknown project (42)"},
        {l.logViewerUnknownProject(qint64(-7)), "Unknown project (-7)"},
        {l.logViewerUnknownProject(QStringLiteral("abc")), "Unknown project (abc)"},
        {l.logViewerDeleteSessionMessage(QStringLiteral("2024-05-01 10:00")),
         "This removes the session recorded at 2024-05-01 10:00 from this agent's log file. It cannot be undone."},
        {l.settingsLogTrafficLocation(QStringLiteral("/home/u/.quorvane/logs")),
         "Saved in /home/u/.quorvane/logs"},
        {l.settingsDeleteAllLogsDone(0), "No logs to delete"},
        {l.settingsDeleteAllLogsDone(1), "Deleted 1 log file"},
        {l.settingsDeleteAllLogsDone(2), "Deleted 2 log files"},
        {l.configExportCount(1), "Export 1 item"},
        {l.configExportCount(0), "Export 0 items"},
        {l.configExporting(QStringLiteral("build")), "Exporting to build\u2026"},
        {l.configExported(1, QStringLiteral("build")), "Exported 1 item to build."},
        {l.configExported(4, QStringLiteral("build")), "Exported 4 items to build."},
        {l.configFetching(QStringLiteral("build")), "Fetching configuration from build\u2026"},
        {l.configFromServer(QStringLiteral("build")), "From: build"},
        {l.configImportCount(2), "Import 2 items"},
        {l.configImporting(1), "Importing 1 item\u2026"},
        {l.configImporting(7), "Importing 7 items\u2026"},
        {l.configImported(1), "Imported 1 item successfully."},
        {l.configImported(9), "Imported 9 items successfully."},
        {l.restoreBackupContents(1, 0), "1 agent \u00B7 0 projects"},
        {l.restoreBackupContents(2, 1), "2 agents \u00B7 1 project"},
        {l.restoreBackupContents(1, 1), "1 agent \u00B7 1 project"},
        {l.restoreFailed(QStringLiteral("bad file")), "Restore failed: bad file"},
        {l.wizardImportAgents(1), "Import 1 agent"},
        {l.wizardImportAgents(2), "Import 2 agents"},
        {l.wizardFoundProjects(0), "Found 0 projects on the host."},
        {l.wizardFoundProjects(1), "Found 1 project on the host."},
        {l.wizardImportProjects(1), "Import 1 project"},
        {l.wizardImportProjects(5), "Import 5 projects"},
        {l.wizardReadySummary(1, 2), "1 agent and 2 projects are ready."},
        {l.wizardReadySummary(2, 1), "2 agents and 1 project are ready."},
        {l.wizardReadySummary(0, 0), "0 agents and 0 projects are ready."},
        {l.forwardConflictOtherAgent(QStringLiteral("web")),
         "Also forwarded by web. Whichever session connects first gets the port."},
        {l.forwardConflictOtherAgent(QString()),
         "Also forwarded by . Whichever session connects first gets the port."},
        {l.forwardsConflictBanner(1), "1 forward is defined on more than one agent, or cannot be bound."},
        {l.forwardsConflictBanner(2), "2 forwards are defined on more than one agent, or cannot be bound."},
        {l.forwardStatusInUse(QStringLiteral("web")), "In use by web"},
        {l.forwardStatusInUse(QString()), "In use by "},
    };
    // The expected literals are narrow strings holding UTF-8 escapes such as the em dash, so they
    // are decoded with fromUtf8.
    for (const auto &[actual, expected] : cases)
        EXPECT_EQ(actual, QString::fromUtf8(expected));
    // Kept apart from the table because the expected text is built at run time.
    EXPECT_EQ(l.terminalCopiedUrl(longUrl), QStringLiteral("Copied: ") + longUrl);
}

// Arguments go in as they are: a value that looks like a placeholder is not
// filled again, and numbers have plain digits.
TEST(Catalogue, ArgumentsAreInsertedInOnePass)
{
    const auto en = english();
    // Text that looks like a placeholder stays literal: "%1 {error} %2" comes back unchanged after
    // "Error: ", so the inserted value is never scanned for placeholders again.
    EXPECT_EQ(en->errorWithDetail(QStringLiteral("%1 {error} %2")), QStringLiteral("Error: %1 {error} %2"));
    EXPECT_EQ(en->configExported(2, QStringLiteral("{count}%1")), QStringLiteral("Exported 2 items to {count}%1."));
    // Numbers use plain digits with no group separators: 1234567 stays 1234567.
    EXPECT_EQ(en->logViewerSessionOf(10000, 1234567), QStringLiteral("Session 10000 of 1234567"));
    EXPECT_EQ(en->logViewerUnknownProject(QStringLiteral("{projectId}")), QStringLiteral("Unknown project ({projectId})"));
    EXPECT_EQ(en->jobCount(10000), QStringLiteral("10000 jobs"));
    EXPECT_EQ(en->jobElapsedSeconds(-5), QStringLiteral("-5s"));
    // The qint64 extremes are printed in full, minus sign included.
    EXPECT_EQ(en->jobElapsedHours(std::numeric_limits<qint64>::min()), QStringLiteral("-9223372036854775808h"));
    EXPECT_EQ(en->logViewerUnknownProject(std::numeric_limits<qint64>::max()),
              QStringLiteral("Unknown project (9223372036854775807)"));
    EXPECT_EQ(en->settingsLogTrafficLocation(QStringLiteral("/tmp/%1 \u00e9")), QStringLiteral("Saved in /tmp/%1 \u00e9"));
}
