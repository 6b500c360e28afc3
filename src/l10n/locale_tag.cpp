/*
 * Keeps locale codes normalised from construction, so equality, hashing and the joined forms all
 * work on the same case and on current codes. Parsers turn stored language tags and POSIX names
 * into tags.
 */
#include "l10n/locale_tag.h"

#include <QHash>

#include <utility>

namespace {

// Deprecated subtags with the replacements the language subtag registry prefers.
const std::pair<const char16_t *, const char16_t *> kLanguageReplacements[] = {
    {u"in", u"id"}, {u"iw", u"he"}, {u"ji", u"yi"}, {u"jw", u"jv"}, {u"mo", u"ro"},
};
const std::pair<const char16_t *, const char16_t *> kCountryReplacements[] = {
    {u"BU", u"MM"}, {u"DD", u"DE"}, {u"FX", u"FR"}, {u"TP", u"TL"}, {u"YD", u"YE"}, {u"ZR", u"CD"},
};

// The code is case-normalised before the lookup, so the table keys are written in that case. A
// code not in the table is kept.
template <size_t N>
QString replaced(QString code, const std::pair<const char16_t *, const char16_t *> (&table)[N])
{
    for (const auto &[from, to] : table) {
        if (code == QStringView(from))
            return QString::fromUtf16(to);
    }
    return code;
}

// "HANT" and "hant" both give "Hant"; an empty script stays empty.
QString titleCase(QStringView code)
{
    QString out = code.toString().toLower();
    if (!out.isEmpty())
        out[0] = out[0].toUpper();
    return out;
}

// Empty codes are skipped along with their separator: language "pt" and country "BR" give "pt_BR",
// not "pt__BR".
QString joined(const LocaleTag &tag, QChar separator)
{
    QString out = tag.language();
    for (const QString *part : {&tag.script(), &tag.country()}) {
        if (!part->isEmpty()) {
            out += separator;
            out += *part;
        }
    }
    return out;
}

} // namespace

LocaleTag::LocaleTag(QStringView language, QStringView script, QStringView country)
    : _language(replaced(language.toString().toLower(), kLanguageReplacements)),
      _script(titleCase(script)),
      _country(replaced(country.toString().toUpper(), kCountryReplacements))
{
}

QString LocaleTag::toString() const
{
    return joined(*this, u'_');
}

QString LocaleTag::toLanguageTag() const
{
    return joined(*this, u'-');
}

// Hashes the same three fields that operator== compares, so equal tags hash alike.
size_t qHash(const LocaleTag &tag, size_t seed)
{
    return qHashMulti(seed, tag.language(), tag.script(), tag.country());
}

std::optional<LocaleTag> parseLocaleTag(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    // "zh-Hant" gives a script and "pt-BR" a country. The test is only the length, so any
    // four-character second part is taken as a script.
    const QList<QStringView> parts = text.split(u'-');
    if (parts.size() == 1)
        return LocaleTag(parts[0]);
    if (parts.size() == 2) {
        if (parts[1].size() == 4)
            return LocaleTag(parts[0], parts[1]);
        return LocaleTag(parts[0], {}, parts[1]);
    }
    return LocaleTag(parts[0], parts[1], parts[2]);
}

QString formatLocaleTag(const LocaleTag &tag)
{
    return tag.toLanguageTag();
}

// "ca_ES@valencia" gives ca and ES, while a name starting with "_" has no language and gives
// nothing. No script is ever set.
std::optional<LocaleTag> parsePosixLocale(QStringView name)
{
    QStringView rest = name;
    if (const qsizetype at = rest.indexOf(u'@'); at >= 0)
        rest = rest.left(at);
    if (const qsizetype dot = rest.indexOf(u'.'); dot >= 0)
        rest = rest.left(dot);
    if (rest.isEmpty() || rest == u"C" || rest == u"POSIX")
        return std::nullopt;
    QStringView language = rest;
    QStringView country;
    if (const qsizetype underscore = rest.indexOf(u'_'); underscore >= 0) {
        language = rest.left(underscore);
        country = rest.mid(underscore + 1);
    }
    if (language.isEmpty())
        return std::nullopt;
    return LocaleTag(language, {}, country);
}
