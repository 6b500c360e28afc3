/*
 * Checks locale tags, the choice of the app locale and the loading of Qt's own translations. Tags
 * are parsed from BCP 47 text and POSIX names, then formatted back. resolveLocale and
 * resolveAppLocale match preferred lists against the supported list. systemPreferredLocales builds
 * that list from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, which ScopedEnv sets for each test and
 * restores afterwards. The order and names of the selectable languages, and the Qt catalogue
 * loaded for each supported locale, are pinned down exactly.
 */
#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"
#include "l10n/locale_tag.h"
#include "l10n/qt_translations.h"
#include "l10n/supported_locales.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include <map>

namespace {

// Empty script and country defaults build a tag with only a language, so tag(u"pt", u"", u"BR")
// skips the script and keeps the country.
LocaleTag tag(const char16_t *language, const char16_t *script = u"", const char16_t *country = u"")
{
    return LocaleTag(language, script, country);
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    // A null value unsets the variable. Any other value, including "", sets it. For each name,
    // whether it was set and its old value are recorded before it changes, so the destructor can
    // put it back.
    explicit ScopedEnv(std::map<const char *, const char *> values)
    {
        for (const auto &[name, value] : values) {
            // A std::nullopt marks a variable that was unset, which keeps it apart from one that
            // was set to an empty value. Restoring can then unset it rather than leave it empty.
            _saved.emplace(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }
    // Runs at scope end, even after a failed EXPECT, so one test's environment never leaks into
    // the next.
    ~ScopedEnv()
    {
        for (const auto &[name, value] : _saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    // Keyed by the pointer given to the constructor, with the old value or std::nullopt when the
    // variable was unset.
    std::map<const char *, std::optional<QByteArray>> _saved;
};

// Dereferences each parse result without checking it, so every text passed in must parse to a tag.
QList<LocaleTag> tags(std::initializer_list<const char *> texts)
{
    QList<LocaleTag> out;
    for (const char *text : texts)
        out.append(*parseLocaleTag(QString::fromLatin1(text)));
    return out;
}

} // namespace

// Each case gives the tag parsed from the text and its formatted form. Formatting must parse back
// to the same tag.
TEST(LocaleTag, ParseAndFormat)
{
    struct Case {
        const char *text;
        LocaleTag locale;
        const char *formatted;
    };
    // The "zh-Hant-TW-x-extra" case shows that a private-use suffix is dropped rather than failing
    // the parse. The form "es-419" shows that a numeric region is kept as the country.
    const Case cases[] = {
        {"de", tag(u"de"), "de"},
        {"zh-Hant", tag(u"zh", u"Hant"), "zh-Hant"},
        {"pt-BR", tag(u"pt", u"", u"BR"), "pt-BR"},
        {"zh-Hant-TW", tag(u"zh", u"Hant", u"TW"), "zh-Hant-TW"},
        {"zh-Hant-TW-x-extra", tag(u"zh", u"Hant", u"TW"), "zh-Hant-TW"},
        {"es-419", tag(u"es", u"", u"419"), "es-419"},
        // Codes are normalised: case, and deprecated codes replaced.
        {"ZH-hant-tw", tag(u"zh", u"Hant", u"TW"), "zh-Hant-TW"},
        {"iw", tag(u"he"), "he"},
        {"in-ID", tag(u"id", u"", u"ID"), "id-ID"},
        {"de-DD", tag(u"de", u"", u"DE"), "de-DE"},
    };
    for (const Case &c : cases) {
        const auto parsed = parseLocaleTag(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.locale) << c.text;
        EXPECT_EQ(formatLocaleTag(*parsed), QString::fromLatin1(c.formatted)) << c.text;
        // Round trip: formatting and then parsing again must give back the tag that was parsed
        // first.
        EXPECT_EQ(parseLocaleTag(formatLocaleTag(*parsed)), parsed) << c.text;
    }
    // Empty text gives no tag at all rather than a tag with an empty language.
    EXPECT_FALSE(parseLocaleTag(u""));
    EXPECT_EQ(formatLocaleTag(tag(u"zh", u"Hant")), QStringLiteral("zh-Hant"));
    // toString joins the parts with underscores and leaves out empty ones, so tag "pt", "", "BR"
    // gives "pt_BR" and not "pt__BR".
    EXPECT_EQ(tag(u"zh", u"Hant", u"TW").toString(), QStringLiteral("zh_Hant_TW"));
    EXPECT_EQ(tag(u"pt", u"", u"BR").toString(), QStringLiteral("pt_BR"));
    // No script or country is invented.
    EXPECT_TRUE(tag(u"zh").script().isEmpty());
    EXPECT_TRUE(tag(u"zh").country().isEmpty());
}

TEST(LocaleTag, PosixNames)
{
    // The encoding after '.' and the modifier after '@' are dropped, and '_' separates language
    // from country.
    EXPECT_EQ(parsePosixLocale(u"de_DE.UTF-8"), tag(u"de", u"", u"DE"));
    EXPECT_EQ(parsePosixLocale(u"zh_TW"), tag(u"zh", u"", u"TW"));
    EXPECT_EQ(parsePosixLocale(u"ca_ES@valencia"), tag(u"ca", u"", u"ES"));
    EXPECT_EQ(parsePosixLocale(u"ja"), tag(u"ja"));
    // The C and POSIX locales, with or without an encoding, and a bare encoding name all mean that
    // no locale is given.
    for (const char16_t *none : {u"", u"C", u"C.UTF-8", u"POSIX", u".UTF-8"})
        EXPECT_FALSE(parsePosixLocale(none)) << QString::fromUtf16(none).toStdString();
}

// resolveLocale matches a preferred list against the supported list alone. The cases expect "de",
// the first supported entry, when nothing matches or the list is empty. Regions collapse to the
// supported language, so pt-PT and pt-BR both give "pt". Traditional-script regions such as TW and
// HK, or an explicit Hant, give zh-Hant.
TEST(LocaleResolution, PreferredListsMatchOneSupportedLocale)
{
    const QList<LocaleTag> &supported = AppL10n::supportedLocales();
    struct Case {
        QList<LocaleTag> preferred;
        LocaleTag expected;
    };
    const Case cases[] = {
        {{}, tag(u"de")},                                   // "C": nothing preferred
        {tags({"sv"}), tag(u"de")},                         // unsupported: the first entry
        {tags({"sv-SE", "nb"}), tag(u"de")},
        {tags({"pt-PT"}), tag(u"pt")},
        {tags({"pt-BR"}), tag(u"pt")},
        {tags({"zh-TW"}), tag(u"zh", u"Hant")},
        {tags({"zh-HK"}), tag(u"zh", u"Hant")},
        {tags({"zh-Hant-TW"}), tag(u"zh", u"Hant")},
        {tags({"zh-CN"}), tag(u"zh")},
        {tags({"zh"}), tag(u"zh")},
        {tags({"zh-Hans"}), tag(u"zh")},
        {tags({"en-US"}), tag(u"en")},
        {tags({"ja-JP", "en-US"}), tag(u"ja")},
        {tags({"sv", "fr-CA"}), tag(u"fr")},
        // A language match of a later locale waits for one more locale.
        {tags({"sv-SE", "de-AT", "fr-FR"}), tag(u"de")},
        {tags({"en-GB", "en"}), tag(u"en")},
    };
    // For "sv-SE, de-AT, fr-FR", sv matches nothing, and de-AT matches "de" by language before
    // fr-FR is reached, so the result is "de".
    for (const Case &c : cases) {
        QStringList names;
        for (const LocaleTag &t : c.preferred)
            names << t.toString();
        // The preferred tags are joined into the failure message so a failing case can be found.
        EXPECT_EQ(resolveLocale(c.preferred, supported), c.expected) << names.join(u',').toStdString();
    }
}

// A chosen locale is resolved first, and the system list is used only when none is chosen. A
// chosen "sv" with a "ja" system gives "en" rather than falling through to "ja".
TEST(LocaleResolution, ChosenLocaleWinsOverTheSystem)
{
    EXPECT_EQ(resolveAppLocale(tag(u"pt", u"", u"PT"), tags({"ja"})), tag(u"pt"));
    EXPECT_EQ(resolveAppLocale(tag(u"zh", u"Hant"), tags({"en"})), tag(u"zh", u"Hant"));
    EXPECT_EQ(resolveAppLocale(tag(u"sv"), tags({"ja"})), tag(u"en"));
    EXPECT_EQ(resolveAppLocale(std::nullopt, tags({"ja"})), tag(u"ja"));
    EXPECT_EQ(resolveAppLocale(std::nullopt, {}), tag(u"en"));
}

// A system language that none of the supported ones matches gives English,
// not the first of the list.
TEST(LocaleResolution, AnUnsupportedSystemLanguageGivesEnglish)
{
    // Unlike resolveLocale, resolveAppLocale gives "en" when nothing matches. A supported entry
    // later in the list still wins, as in "fi, ru-RU" giving "ru".
    struct Case {
        QList<LocaleTag> preferred;
        LocaleTag expected;
    };
    const Case cases[] = {
        {tags({"sv-SE"}), tag(u"en")},
        {tags({"cs-CZ"}), tag(u"en")},
        {tags({"tr-TR"}), tag(u"en")},
        {tags({"uk-UA"}), tag(u"en")},
        {tags({"sv-SE", "nb"}), tag(u"en")},
        {tags({"fi", "ru-RU"}), tag(u"ru")},  // a later supported one still counts
        {tags({"uk", "de-AT"}), tag(u"de")},
        {tags({"de-CH"}), tag(u"de")},
        {{}, tag(u"en")},
    };
    for (const Case &c : cases) {
        QStringList names;
        for (const LocaleTag &t : c.preferred)
            names << t.toString();
        EXPECT_EQ(resolveAppLocale(std::nullopt, c.preferred), c.expected) << names.join(u',').toStdString();
    }
    // The same for a chosen locale that is not one of them.
    EXPECT_EQ(resolveAppLocale(tag(u"cs"), tags({"ja"})), tag(u"en"));
}

// LANGUAGE, a colon-separated list, is read in order and wins over LC_ALL. Without LANGUAGE and
// LC_ALL, LC_MESSAGES wins over LANG, and only one locale comes from it.
TEST(LocaleResolution, SystemPreferredLocalesFromTheEnvironment)
{
    {
        const ScopedEnv env({{"LANGUAGE", "fr_CA:fr:en"}, {"LC_ALL", "de_DE.UTF-8"}});
        EXPECT_EQ(systemPreferredLocales(), tags({"fr-CA", "fr", "en"}));
    }
    {
        // Null values unset variables that the host environment may have set, so only LC_MESSAGES
        // and LANG take part.
        const ScopedEnv env({{"LANGUAGE", nullptr}, {"LC_ALL", nullptr}, {"LC_MESSAGES", "zh_TW.UTF-8"},
                             {"LANG", "en_US.UTF-8"}});
        EXPECT_EQ(systemPreferredLocales(), tags({"zh-TW"}));
        EXPECT_EQ(resolveAppLocale(std::nullopt, systemPreferredLocales()), tag(u"zh", u"Hant"));
    }
}

// The C locale means untranslated messages, which are English; so does
// every other language that matches nothing.
TEST(LocaleResolution, TheCLocaleReadsAsEnglish)
{
    // Four environment variables per case, where nullptr means unset, and the locale expected
    // after resolution.
    struct Case {
        const char *language;
        const char *lcAll;
        const char *lcMessages;
        const char *lang;
        LocaleTag expected;
    };
    // The cases show that the first set, non-empty variable among LC_ALL, LC_MESSAGES and LANG
    // decides whether the C locale is in force. When it is, LANGUAGE is ignored. A "C" entry
    // anywhere in LANGUAGE also gives "en", as in "sv:C" and "C:fr".
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "C.UTF-8", tag(u"en")},
        {nullptr, nullptr, nullptr, "C", tag(u"en")},
        {nullptr, nullptr, nullptr, "POSIX", tag(u"en")},
        {nullptr, nullptr, nullptr, "C.utf8", tag(u"en")},
        {nullptr, nullptr, nullptr, nullptr, tag(u"en")},  // nothing set at all
        {"", "", "", "", tag(u"en")},                     // set but empty counts as unset
        {nullptr, "C.UTF-8", nullptr, "ja_JP.UTF-8", tag(u"en")},
        {nullptr, nullptr, "POSIX", "ja_JP.UTF-8", tag(u"en")},
        {nullptr, nullptr, "ja_JP.UTF-8", "C.UTF-8", tag(u"ja")},
        // LANGUAGE counts only outside the C locale.
        {"fr:de", nullptr, nullptr, "C", tag(u"en")},
        {"fr:de", "C.UTF-8", nullptr, "de_DE.UTF-8", tag(u"en")},
        {"fr:de", nullptr, nullptr, "de_DE.UTF-8", tag(u"fr")},
        {"sv:C", nullptr, nullptr, "de_DE.UTF-8", tag(u"en")},
        {"C:fr", nullptr, nullptr, "ja_JP.UTF-8", tag(u"en")},
        // Unmatched languages give English.
        {nullptr, nullptr, nullptr, "sv_SE.UTF-8", tag(u"en")},
        {"sv:nb", nullptr, nullptr, "sv_SE.UTF-8", tag(u"en")},
    };
    for (const Case &c : cases) {
        const ScopedEnv env(
            {{"LANGUAGE", c.language}, {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}});
        // Prints a value in quotes, or the word unset for nullptr, so the message separates unset
        // from empty.
        auto show = [](const char *v) { return v ? std::string("\"") + v + "\"" : std::string("unset"); };
        EXPECT_EQ(resolveAppLocale(std::nullopt, systemPreferredLocales()), c.expected)
            << "LANGUAGE=" << show(c.language) << " LC_ALL=" << show(c.lcAll)
            << " LC_MESSAGES=" << show(c.lcMessages) << " LANG=" << show(c.lang);
    }
}

// availableLanguages must list exactly these endonyms, in this order, joined with '|'.
TEST(SupportedLanguages, EndonymsInTheirOrder)
{
    QStringList endonyms;
    for (const SupportedLanguage &language : availableLanguages())
        endonyms << language.endonym;
    EXPECT_EQ(endonyms.join(u'|'),
              QStringLiteral("Deutsch|English|Espa\u00F1ol|Fran\u00E7ais|Italiano|Nederlands|Polski|"
                             "Portugu\u00EAs (Brasil)|\u0420\u0443\u0441\u0441\u043A\u0438\u0439|"
                             "\u7B80\u4F53\u4E2D\u6587|\u7E41\u9AD4\u4E2D\u6587|\u65E5\u672C\u8A9E|"
                             "\uD55C\uAD6D\uC5B4"));
    // The first entry is "de", the default when nothing matches in resolveLocale. Index 10 is
    // zh-Hant, the eleventh endonym in the joined string.
    EXPECT_EQ(availableLanguages().size(), 13);
    EXPECT_EQ(availableLanguages().first().locale, tag(u"de"));
    EXPECT_EQ(availableLanguages()[10].locale, tag(u"zh", u"Hant"));
}

// endonymFor matches a tag exactly. Tags with an extra region such as en-US or zh-Hant-TW,
// unsupported languages and an empty tag give no name.
TEST(SupportedLanguages, EndonymFor)
{
    EXPECT_EQ(endonymFor(tag(u"zh", u"Hant")), QStringLiteral("\u7E41\u9AD4\u4E2D\u6587"));
    EXPECT_EQ(endonymFor(tag(u"zh")), QStringLiteral("\u7B80\u4F53\u4E2D\u6587"));
    EXPECT_EQ(endonymFor(tag(u"de")), QStringLiteral("Deutsch"));
    EXPECT_EQ(endonymFor(tag(u"pt")), QStringLiteral("Portugu\u00EAs (Brasil)"));
    EXPECT_FALSE(endonymFor(tag(u"en", u"", u"US")));
    EXPECT_FALSE(endonymFor(tag(u"zh", u"Hant", u"TW")));
    EXPECT_FALSE(endonymFor(tag(u"sv")));
    EXPECT_FALSE(endonymFor(LocaleTag()));
}

// Qt's own controls speak the catalogue's language.
TEST(QtTranslations, LoadedForEveryLanguage)
{
    // The canonical locale name of each supported catalogue must load Qt's translations, so Qt's
    // own dialogs follow the app language.
    for (const LocaleTag &locale : AppL10n::supportedLocales()) {
        const QString name = lookupAppL10n(locale)->canonicalLocaleName();
        QTranslator translator;
        EXPECT_TRUE(loadQtTranslations(translator, name)) << name.toStdString();
    }
    // Catalogue names without a region map to a regional Qt file: "pt" to pt_BR, "zh" to zh_CN and
    // "zh_Hant" to zh_TW.
    EXPECT_EQ(qtTranslationsName(QStringLiteral("pt")), QStringLiteral("qtbase_pt_BR"));
    EXPECT_EQ(qtTranslationsName(QStringLiteral("zh")), QStringLiteral("qtbase_zh_CN"));
    EXPECT_EQ(qtTranslationsName(QStringLiteral("zh_Hant")), QStringLiteral("qtbase_zh_TW"));

    QTranslator german;
    ASSERT_TRUE(loadQtTranslations(german, QStringLiteral("de")));
    // Loading is checked through a real lookup of one Qt string, not just the return value.
    EXPECT_EQ(german.translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    QTranslator traditional;
    ASSERT_TRUE(loadQtTranslations(traditional, QStringLiteral("zh_Hant")));
    EXPECT_EQ(traditional.translate("QPlatformTheme", "Cancel"), QStringLiteral("\u53D6\u6D88"));

    QTranslator none;
    // The third argument names the directory to search. When no file is found there, the call
    // returns false and the translator stays empty.
    EXPECT_FALSE(loadQtTranslations(none, QStringLiteral("de"), QStringLiteral("/nonexistent")));
    EXPECT_TRUE(none.isEmpty());
}
