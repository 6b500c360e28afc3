/*
 * Holds the fixed list of selectable languages with their endonyms, and derives from it a lookup
 * by locale and the subset that AppL10n supports. The list is built once on first call and shared
 * by reference; both other functions walk it in its own order.
 */
#include "l10n/supported_locales.h"

#include "l10n/app_localizations.h"

#include <QSet>

const QList<SupportedLanguage> &supportedLanguages()
{
    // A function-local static is initialised once, on first call, and the returned reference stays
    // valid for the rest of the program.
    static const QList<SupportedLanguage> entries{
        {LocaleTag(u"de"), QStringLiteral("Deutsch")},
        {LocaleTag(u"en"), QStringLiteral("English")},
        {LocaleTag(u"es"), QStringLiteral("Espa\u00F1ol")},
        {LocaleTag(u"fr"), QStringLiteral("Fran\u00E7ais")},
        {LocaleTag(u"it"), QStringLiteral("Italiano")},
        {LocaleTag(u"nl"), QStringLiteral("Nederlands")},
        {LocaleTag(u"pl"), QStringLiteral("Polski")},
        {LocaleTag(u"pt"), QStringLiteral("Portugu\u00EAs (Brasil)")},
        {LocaleTag(u"ru"), QStringLiteral("\u0420\u0443\u0441\u0441\u043A\u0438\u0439")},
        {LocaleTag(u"zh"), QStringLiteral("\u7B80\u4F53\u4E2D\u6587")},
        {LocaleTag(u"zh", u"Hant"), QStringLiteral("\u7E41\u9AD4\u4E2D\u6587")},
        {LocaleTag(u"ja"), QStringLiteral("\u65E5\u672C\u8A9E")},
        {LocaleTag(u"ko"), QStringLiteral("\uD55C\uAD6D\uC5B4")},
    };
    return entries;
}

std::optional<QString> endonymFor(const LocaleTag &locale)
{
    // Linear scan in list order, so the first matching entry wins.
    for (const SupportedLanguage &entry : supportedLanguages()) {
        if (entry.locale == locale)
            return entry.endonym;
    }
    return std::nullopt;
}

QList<SupportedLanguage> availableLanguages()
{
    const QList<LocaleTag> &supported = AppL10n::supportedLocales();
    // The set makes each membership test a hash lookup; the output still follows the order of
    // supportedLanguages(), and a supported locale that has no entry here is dropped.
    const QSet<LocaleTag> set(supported.begin(), supported.end());
    QList<SupportedLanguage> out;
    for (const SupportedLanguage &entry : supportedLanguages()) {
        if (set.contains(entry.locale))
            out.append(entry);
    }
    return out;
}
