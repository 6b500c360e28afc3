/*
 * Checks plural selection for each catalogue language against rules written out by hand. Those
 * rules are first compared with ICU's plural data and with the app's pluralCategory. Then
 * pluralForm's choice among the forms a text supplies is compared with expectedForm, which prefers
 * an explicit zero and one, then the category, then "other". Finally the generated count methods
 * of each catalogue are called through a member-pointer table. Their output must equal the JSON
 * text for the expected form with its placeholders filled in, including texts with two counts.
 */
#include "catalogue_data.h"

#include "l10n/app_localizations.h"
#include "l10n/plural.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <QJsonObject>

#include <memory>
#include <string>

namespace {

using l10n::detail::PluralForm;

// The plural category of a whole number n >= 0, written out from the
// language's rules as the catalogue expects them.
std::string expectedCategory(const QString &language, qint64 n)
{
    // "million" is a nonzero multiple of 1000000: 2000000 counts, 1000001 and 0 do not.
    const bool million = n != 0 && n % 1000000 == 0;
    const qint64 last = n % 10, lastTwo = n % 100;
    // "few" is a last digit of 2 to 4 outside 12 to 14. 22 has last digit 2 and last two digits
    // 22, so it is few, while 12 is excluded by its last two digits.
    const bool few = last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14);
    if (language == u"de" || language == u"en" || language == u"nl")
        return n == 1 ? "one" : "other";
    if (language == u"es" || language == u"it")
        return n == 1 ? "one" : million ? "many" : "other";
    if (language == u"fr" || language == u"pt")
        return n == 0 || n == 1 ? "one" : million ? "many" : "other";
    if (language == u"pl")
        return n == 1 ? "one" : few ? "few" : "many";
    if (language == u"ru")
        return last == 1 && lastTwo != 11 ? "one" : few ? "few" : "many";
    return "other"; // ja, ko, zh, zh_Hant
}

// One PluralRules object per language is kept in a static map and built on first use, so the loops
// over ten thousand counts do not rebuild it.
std::string icuCategory(const QString &language, qint64 n)
{
    UErrorCode status = U_ZERO_ERROR;
    static std::map<QString, std::unique_ptr<icu::PluralRules>> rules;
    auto &r = rules[language];
    if (!r)
        r.reset(icu::PluralRules::forLocale(icu::Locale(language.toUtf8().constData()), status));
    std::string out;
    r->select(double(n)).toUTF8String(out);
    return out;
}

// The forms a plural text supplies in a language (without "zero").
unsigned formsOf(const QString &language)
{
    using namespace l10n::detail;
    // A bit mask of the forms the catalogue's plural texts give. "other" is always assumed and has
    // no bit.
    if (language == u"pl" || language == u"ru")
        return HasOne | HasFew | HasMany;
    if (language == u"ja" || language == u"ko" || language.startsWith(u"zh"))
        return 0;
    return HasOne;
}

// Two maps to "two" for completeness. None of the rules in expectedCategory yields it.
std::string categoryName(PluralCategory category)
{
    switch (category) {
    case PluralCategory::Zero: return "zero";
    case PluralCategory::One: return "one";
    case PluralCategory::Two: return "two";
    case PluralCategory::Few: return "few";
    case PluralCategory::Many: return "many";
    case PluralCategory::Other: break;
    }
    return "other";
}

const char *formName(PluralForm form)
{
    switch (form) {
    case PluralForm::Zero: return "zero";
    case PluralForm::One: return "one";
    case PluralForm::Few: return "few";
    case PluralForm::Many: return "many";
    case PluralForm::Other: break;
    }
    return "other";
}

// The form that should be chosen: explicit zero and one first, then the
// category, falling back to "other" where the form is not supplied.
std::string expectedForm(const QString &language, qint64 n, bool hasZero)
{
    // Example: "fr" with n = 1000000 and no zero form. The category is "many", but "fr" supplies
    // only HasOne, so the result is "other", as the NamedCounts case expects.
    const unsigned forms = formsOf(language);
    // An explicit zero form beats the category, even where 0 is "one" (fr, pt) or "many" (ru, pl).
    if (n == 0 && hasZero)
        return "zero";
    // Exactly 1 takes the "one" form whenever it is supplied, before any category rule.
    if (n == 1 && (forms & l10n::detail::HasOne))
        return "one";
    const std::string category = expectedCategory(language, n);
    if (category == "one" && (forms & l10n::detail::HasOne))
        return "one";
    if (category == "few" && (forms & l10n::detail::HasFew))
        return "few";
    if (category == "many" && (forms & l10n::detail::HasMany))
        return "many";
    return "other";
}

// Splits "zh_Hant" into language "zh" and script "Hant". parts.value(1) gives an empty script for
// names without '_'.
std::unique_ptr<AppL10n> catalogueFor(const QString &language)
{
    const auto parts = language.split(u'_');
    return lookupAppL10n(LocaleTag(parts[0], parts.value(1)));
}

} // namespace

// The platform's plural data gives the categories the catalogue is written for.
TEST(Plural, IcuCategoriesMatchTheLanguageRules)
{
    // Both ICU and the app's pluralCategory must agree with the hand-written rules for every count
    // from 0 to 10000. ASSERT stops the language at the first mismatch.
    for (const QString &language : catalogueLanguages()) {
        SCOPED_TRACE(language.toStdString());
        for (qint64 n = 0; n <= 10000; ++n) {
            ASSERT_EQ(icuCategory(language, n), expectedCategory(language, n)) << n;
            ASSERT_EQ(categoryName(pluralCategory(language, n)), expectedCategory(language, n)) << n;
        }
        // Counts past 10000 test "many" for millions: 1000001 is not a multiple of a million,
        // while 21000000 is.
        for (qint64 n : {1000000LL, 2000000LL, 1000001LL, 21000000LL}) {
            EXPECT_EQ(icuCategory(language, n), expectedCategory(language, n)) << n;
            EXPECT_EQ(categoryName(pluralCategory(language, n)), expectedCategory(language, n)) << n;
        }
    }
}

TEST(Plural, SelectionOverTenThousandCounts)
{
    for (const QString &language : catalogueLanguages()) {
        SCOPED_TRACE(language.toStdString());
        for (const bool hasZero : {false, true}) {
            // Each language is run with its own forms, once without and once with a zero form
            // added to the mask.
            const unsigned forms = formsOf(language) | (hasZero ? l10n::detail::HasZero : 0u);
            for (qint64 n = 0; n <= 10000; ++n)
                ASSERT_EQ(formName(l10n::detail::pluralForm(language, n, forms)), expectedForm(language, n, hasZero))
                    << n << (hasZero ? " with a zero form" : "");
        }
    }
}

TEST(Plural, NamedCounts)
{
    struct Case {
        const char *language;
        qint64 n;
        const char *form;
    };
    // Russian and Polish differ at 21 ("one" against "many"). 0 is "one" in fr and pt. A million
    // falls back to "other" because those languages supply no "many" form.
    const Case cases[] = {
        {"ru", 0, "many"}, {"ru", 1, "one"}, {"ru", 2, "few"}, {"ru", 5, "many"}, {"ru", 11, "many"},
        {"ru", 12, "many"}, {"ru", 21, "one"}, {"ru", 22, "few"}, {"ru", 25, "many"}, {"ru", 111, "many"},
        {"ru", 112, "many"},
        {"pl", 0, "many"}, {"pl", 1, "one"}, {"pl", 2, "few"}, {"pl", 5, "many"}, {"pl", 11, "many"},
        {"pl", 12, "many"}, {"pl", 21, "many"}, {"pl", 22, "few"}, {"pl", 25, "many"}, {"pl", 111, "many"},
        {"pl", 112, "many"},
        {"fr", 0, "one"}, {"fr", 1, "one"}, {"pt", 0, "one"}, {"pt", 1, "one"},
        {"fr", 1000000, "other"}, {"es", 1000000, "other"}, {"it", 2000000, "other"}, {"pt", 1000000, "other"},
        {"en", 0, "other"}, {"en", 1, "one"}, {"en", 2, "other"}, {"en", 1000000, "other"},
        {"ja", 1, "other"}, {"ko", 1, "other"}, {"zh", 1, "other"}, {"zh_Hant", 1, "other"},
        // Beyond 2^53 no digit is lost: the last two digits are 01.
        {"ru", 9007199254741001LL, "one"},
        {"ru", std::numeric_limits<qint64>::max(), "many"},
    };
    for (const Case &c : cases) {
        const QString language = QString::fromLatin1(c.language);
        EXPECT_STREQ(formName(l10n::detail::pluralForm(language, c.n, formsOf(language))), c.form)
            << c.language << " " << c.n;
    }
    // With a zero form supplied, 0 selects it in every language, whatever the category of 0.
    for (const QString &language : catalogueLanguages()) {
        const unsigned forms = formsOf(language) | l10n::detail::HasZero;
        EXPECT_STREQ(formName(l10n::detail::pluralForm(language, 0, forms)), "zero") << language.toStdString();
    }
}

// Through the generated methods: each count method of each language returns
// the form of its data file that the rules choose, with the count filled in.
TEST(Plural, GeneratedMethodsChooseTheirDataForms)
{
    // Maps each single-count message key to a pointer to its AppL10n member function. There must
    // be 16 of them.
    const auto &methods = appL10nCountMethods();
    EXPECT_EQ(methods.size(), 16);
    for (const QString &language : catalogueLanguages()) {
        SCOPED_TRACE(language.toStdString());
        const auto l10n = catalogueFor(language);
        const QJsonObject texts = catalogueTexts(language);
        // Looks up the key's JSON forms, picks the expected form, taking a zero form into account
        // only if the JSON has one, and fills {count} in it. The generated method must return that
        // same text.
        const auto check = [&](const QString &key, qint64 n) {
            const QJsonObject forms = texts.value(key).toObject();
            const std::string form = expectedForm(language, n, forms.contains(u"zero"));
            const QString want = filled(forms.value(QString::fromStdString(form)).toString(),
                                        QStringLiteral("count"), QString::number(n));
            // Calls the member through the pointer from the table on the language's catalogue
            // object.
            return ((*l10n).*methods.value(key))(n) == want;
        };
        // jobCount is checked for every count up to 10000, the other keys only for sampled counts.
        for (qint64 n = 0; n <= 10000; ++n)
            ASSERT_TRUE(check(QStringLiteral("jobCount"), n)) << n;
        for (auto it = methods.cbegin(); it != methods.cend(); ++it) {
            // The samples hit the rule boundaries: teens 11 to 14, 21 and 22 (ru one/few, pl
            // many/few), hundreds 101 to 112 and whole millions.
            for (qint64 n : {0, 1, 2, 3, 5, 11, 12, 14, 21, 22, 25, 101, 111, 112, 1000000, 2000000})
                EXPECT_TRUE(check(it.key(), n)) << it.key().toStdString() << " " << n;
        }
        // configExported has a second argument beside its count.
        const QJsonObject exported = texts.value(u"configExported").toObject();
        for (qint64 n : {0, 1, 2, 5, 21, 22}) {
            // The form is chosen with no zero form. Then {count} is filled, followed by {server},
            // with the fixed argument "build".
            const QString want = filled(filled(exported.value(QString::fromStdString(expectedForm(language, n, false)))
                                                   .toString(),
                                               QStringLiteral("count"), QString::number(n)),
                                        QStringLiteral("server"), QStringLiteral("build"));
            EXPECT_EQ(l10n->configExported(n, QStringLiteral("build")), want) << n;
        }
    }
}

// Both texts with two choices pick each part by its own count.
TEST(Plural, TwoChoiceKeysInEveryLanguage)
{
    for (const QString &language : catalogueLanguages()) {
        SCOPED_TRACE(language.toStdString());
        const auto l10n = catalogueFor(language);
        const QJsonObject texts = catalogueTexts(language);
        for (const QString &key : {QStringLiteral("restoreBackupContents"), QStringLiteral("wizardReadySummary")}) {
            const QJsonObject value = texts.value(key).toObject();
            // Builds one part, "agents" or "projects", by choosing its form from its own count and
            // filling that part's count placeholder.
            const auto part = [&](const char *name, const char *count, qint64 n) {
                const QJsonObject forms = value.value(QLatin1String(name)).toObject();
                return filled(forms.value(QString::fromStdString(expectedForm(language, n, false))).toString(),
                              QLatin1String(count), QString::number(n));
            };
            for (qint64 agents : {0, 1, 2, 5, 21, 22}) {
                for (qint64 projects : {0, 1, 3, 11, 24}) {
                    // The outer "text" template gets both parts in turn, so a wrong count routed
                    // to either part changes the result.
                    QString want = value.value(u"text").toString();
                    want = filled(want, QStringLiteral("agents"), part("agents", "agentCount", agents));
                    want = filled(want, QStringLiteral("projects"), part("projects", "projectCount", projects));
                    const QString actual = key == u"restoreBackupContents"
                                               ? l10n->restoreBackupContents(agents, projects)
                                               : l10n->wizardReadySummary(agents, projects);
                    EXPECT_EQ(actual, want) << key.toStdString() << " " << agents << " " << projects;
                }
            }
        }
        // With counts 3 and 4 both parts appear, and the text must contain this separator in every
        // language.
        EXPECT_TRUE(l10n->restoreBackupContents(3, 4).contains(QStringLiteral(" \u00B7 ")));
    }
}
