#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// A locale as the interface names it: a language code with an optional script
// and an optional country, nothing more (no invented script or territory).
//
// The codes are normalised when the tag is made: the language in lower case,
// the script in title case, the country in upper case, and deprecated codes
// replaced by their current ones ("iw" becomes "he", "DD" becomes "DE").
class LocaleTag {
public:
    LocaleTag() = default;
    explicit LocaleTag(QStringView language, QStringView script = {}, QStringView country = {});

    const QString &language() const { return _language; }
    const QString &script() const { return _script; }
    const QString &country() const { return _country; }
    bool isEmpty() const { return _language.isEmpty(); }

    // The codes joined by "_" ("zh_Hant_TW", "pt_BR", "de").
    QString toString() const;
    // The language tag: the codes joined by "-" ("zh-Hant-TW").
    QString toLanguageTag() const;

    friend bool operator==(const LocaleTag &, const LocaleTag &) = default;

private:
    QString _language;
    QString _script;
    QString _country;
};

size_t qHash(const LocaleTag &tag, size_t seed = 0);

// The locale a stored language tag names, or nothing for an empty text.
// The text is split at "-": one part is a language; with two parts the second
// is a script when it has exactly 4 characters, else a country; with three or
// more the second is the script and the third the country (the rest is ignored).
std::optional<LocaleTag> parseLocaleTag(QStringView text);

// The language tag of a locale: language, script and country joined by "-".
QString formatLocaleTag(const LocaleTag &tag);

// The locale of a POSIX locale name such as "de_DE.UTF-8" or "ca_ES@valencia"
// (encoding and modifier dropped); nothing for an empty name, "C" and "POSIX".
std::optional<LocaleTag> parsePosixLocale(QStringView name);
