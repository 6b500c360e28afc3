#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>

#include <initializer_list>

// The canonical form of a locale name ("en-US" gives "en_US", "zh_Hant" stays).
QString canonicalizeLocaleName(const QString &name);

// The CLDR cardinal plural category of a whole number for a locale name.
enum class PluralCategory { Zero, One, Two, Few, Many, Other };
PluralCategory pluralCategory(const QString &localeName, qint64 n);

// Helpers of the generated catalogue code.
namespace l10n::detail {

// The forms a plural text can supply besides "other".
enum class PluralForm { Zero, One, Few, Many, Other };
enum : unsigned { HasZero = 1u, HasOne = 2u, HasFew = 4u, HasMany = 8u };

// The form a plural text with the given forms (a mask of Has*) takes for n:
// an explicit "zero" for 0 and "one" for 1 first, then the locale's category
// (two counts as few); a category whose form is not supplied takes "other".
PluralForm pluralForm(const QString &localeName, qint64 n, unsigned supplied);

// n in decimal digits, "-" when negative, no grouping.
QString decimal(qint64 n);

// The text form of a value: a text unchanged, a whole number in decimal.
QString valueText(const QVariant &value);

// The pieces joined in one pass.
QString concat(std::initializer_list<QStringView> pieces);

} // namespace l10n::detail
