/*
 * Picks the catalogue locale. The preferred list is read from the environment as gettext reads it,
 * then matched against the supported locales through three lookup tables: language and script,
 * language and country, and language alone. ICU's likely subtags give a script to locales that
 * name none.
 */
#include "l10n/locale_resolution.h"

#include "l10n/app_localizations.h"

#include <unicode/uloc.h>

#include <QByteArray>
#include <QHash>
#include <QString>

namespace {

// The script a locale is most likely written in ("zh_TW" gives "Hant").
QString likelyScript(const LocaleTag &locale)
{
    // ICU's likely subtags fill in the script. A failure or a truncated result gives an empty
    // script, and the script step of the match is then skipped.
    if (!locale.script().isEmpty())
        return locale.script();
    const QByteArray in = locale.toString().toUtf8();
    char maximized[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    uloc_addLikelySubtags(in.constData(), maximized, sizeof maximized, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return {};
    char script[ULOC_SCRIPT_CAPACITY];
    const int32_t length = uloc_getScript(maximized, script, sizeof script, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return {};
    return QString::fromLatin1(script, length);
}

// An empty second code still adds the underscore, so supported locales without a script sit under
// keys such as "zh_", which a likely script's key never equals.
QString key(const QString &a, const QString &b)
{
    return a + u'_' + b;
}

QString environment(const char *name)
{
    return qEnvironmentVariable(name);
}

// "C" or "POSIX" with any codeset or modifier ("C.UTF-8", "POSIX"), or no name.
bool isCOrPosixLocale(QStringView name)
{
    if (const qsizetype at = name.indexOf(u'@'); at >= 0)
        name = name.left(at);
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name = name.left(dot);
    return name.isEmpty() || name == u"C" || name == u"POSIX";
}

} // namespace

LocaleTag resolveLocale(const QList<LocaleTag> &preferred, const QList<LocaleTag> &supported,
                        const std::optional<LocaleTag> &fallback)
{
    // With nothing supported, the result is an empty tag whatever the fallback.
    if (supported.isEmpty())
        return {};
    const LocaleTag noMatch = fallback.value_or(supported.first());
    if (preferred.isEmpty())
        return noMatch;

    QHash<QString, LocaleTag> byLanguageAndScript;
    QHash<QString, LocaleTag> byLanguageAndCountry;
    QHash<QString, LocaleTag> byLanguage;
    // Walked backwards so that the first supported locale of each kind wins.
    for (auto it = supported.crbegin(); it != supported.crend(); ++it) {
        byLanguageAndScript[key(it->language(), it->script())] = *it;
        byLanguageAndCountry[key(it->language(), it->country())] = *it;
        byLanguage[it->language()] = *it;
    }

    std::optional<LocaleTag> languageMatch;
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        const LocaleTag &wanted = preferred[i];
        // Equality compares all three normalised codes, so "pt" does not match "pt_BR" here.
        if (supported.contains(wanted))
            return wanted;
        const QString script = likelyScript(wanted);
        if (!script.isEmpty()) {
            if (auto it = byLanguageAndScript.constFind(key(wanted.language(), script));
                it != byLanguageAndScript.constEnd())
                return *it;
        }
        if (!wanted.country().isEmpty()) {
            if (auto it = byLanguageAndCountry.constFind(key(wanted.language(), wanted.country()));
                it != byLanguageAndCountry.constEnd())
                return *it;
        }
        // A language match kept from an earlier preferred locale is returned once this one finds
        // no exact, script or country match. With preferred pt_PT, pt_AO, de and supported de,
        // pt_BR: pt_PT keeps pt_BR because the next entry is Portuguese too, pt_AO matches nothing
        // better, and pt_BR is returned before de is tried.
        if (languageMatch)
            return *languageMatch;
        if (auto it = byLanguage.constFind(wanted.language()); it != byLanguage.constEnd()) {
            languageMatch = *it;
            const bool nextHasSameLanguage =
                i + 1 < preferred.size() && preferred[i + 1].language() == wanted.language();
            if (i == 0 && !nextHasSameLanguage)
                return *languageMatch;
        }
    }
    return languageMatch.value_or(noMatch);
}

QList<LocaleTag> systemPreferredLocales()
{
    // The locale of messages as the C library takes it. With none set at all
    // the program runs in the C locale.
    QString messages;
    // If all three are empty, the name stays empty, which counts as the C locale.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = environment(variable);
        if (!messages.isEmpty())
            break;
    }
    const LocaleTag english(u"en", {}, {});
    // The C locale shows messages untranslated, which are English, and gettext
    // does not read LANGUAGE then.
    if (isCOrPosixLocale(messages))
        return {english};
    QString names = environment("LANGUAGE");
    if (names.isEmpty())
        names = messages;
    QList<LocaleTag> out;
    // Empty entries are skipped, a C or POSIX entry stands for English, unparsable names are
    // dropped and repeats are kept once: "de_DE:C:de_DE" gives de_DE, en.
    for (QStringView name : QStringView(names).split(u':', Qt::SkipEmptyParts)) {
        std::optional<LocaleTag> tag = isCOrPosixLocale(name) ? std::optional(english) : parsePosixLocale(name);
        if (tag && !out.contains(*tag))
            out.append(*tag);
    }
    return out;
}

LocaleTag resolveAppLocale(const std::optional<LocaleTag> &chosen,
                           const QList<LocaleTag> &systemPreferred)
{
    const LocaleTag english(u"en", {}, {});
    // A chosen locale replaces the system list entirely; if it is not supported, a supported
    // locale of its language or else English is used.
    if (chosen)
        return resolveLocale({*chosen}, AppL10n::supportedLocales(), english);
    return resolveLocale(systemPreferred, AppL10n::supportedLocales(), english);
}
