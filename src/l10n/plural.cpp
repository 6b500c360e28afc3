/*
 * Chooses plural forms for messages. ICU's cardinal rules, built once per locale name and cached,
 * give a count's category, and pluralForm maps that onto the forms a message supplies. The
 * remaining helpers format values into text.
 */
#include "l10n/plural.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/uloc.h>

#include <QByteArray>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Rules per locale name, made on first use and kept for the process.
const icu::PluralRules *rulesFor(const QString &localeName)
{
    // The mutex lets any thread ask. Entries are never removed, and a locale whose rules fail is
    // stored as null, so it is never built again and all its counts read as Other.
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<icu::PluralRules>> cache;
    const std::lock_guard lock(mutex);
    auto it = cache.find(localeName);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(localeName.toUtf8().constData());
        std::unique_ptr<icu::PluralRules> rules(
            icu::PluralRules::forLocale(locale, UPLURAL_TYPE_CARDINAL, status));
        if (U_FAILURE(status))
            rules.reset();
        it = cache.emplace(localeName, std::move(rules)).first;
    }
    return it->second.get();
}

// Any keyword but these five, "other" included, gives Other.
PluralCategory categoryOf(const icu::UnicodeString &keyword)
{
    if (keyword == icu::UnicodeString(u"zero"))
        return PluralCategory::Zero;
    if (keyword == icu::UnicodeString(u"one"))
        return PluralCategory::One;
    if (keyword == icu::UnicodeString(u"two"))
        return PluralCategory::Two;
    if (keyword == icu::UnicodeString(u"few"))
        return PluralCategory::Few;
    if (keyword == icu::UnicodeString(u"many"))
        return PluralCategory::Many;
    return PluralCategory::Other;
}

} // namespace

QString canonicalizeLocaleName(const QString &name)
{
    const QByteArray in = name.toUtf8();
    char out[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_canonicalize(in.constData(), out, sizeof out, &status);
    // On failure, or when the result fills the buffer with no room for its terminator, the name
    // comes back unchanged.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return name;
    return QString::fromUtf8(out, length);
}

PluralCategory pluralCategory(const QString &localeName, qint64 n)
{
    const icu::PluralRules *rules = rulesFor(localeName);
    if (!rules)
        return PluralCategory::Other;
    // ICU evaluates the rules on doubles, which hold whole numbers exactly only
    // up to 2^53. The cardinal rules look at a whole number's last six digits
    // at most (n % 10, % 100, % 1000, % 1000000) and otherwise only compare it
    // with small values, so a larger number is replaced by one that keeps its
    // last six digits and stays large.
    constexpr qint64 exact = qint64(1) << 53;
    // For example, n = 2^53 + 21 = 9007199254741013 keeps 741013 and is taken as 1741013; its
    // negative gives the same positive value.
    double value;
    if (n > -exact && n < exact) {
        value = double(n);
    } else {
        const qint64 lastSix = n % 1000000;
        value = double(1000000 + (lastSix < 0 ? -lastSix : lastSix));
    }
    return categoryOf(rules->select(value));
}

namespace l10n::detail {

// Explicit 0 and 1 forms win over the locale's rules when they are supplied, so in English n = 0
// with a zero form picks it although ICU says other. ICU's two shares the Few form, and a category
// whose form is not supplied falls to Other.
PluralForm pluralForm(const QString &localeName, qint64 n, unsigned supplied)
{
    if (n == 0 && (supplied & HasZero))
        return PluralForm::Zero;
    if (n == 1 && (supplied & HasOne))
        return PluralForm::One;
    const auto pick = [supplied](unsigned has, PluralForm form) {
        return (supplied & has) ? form : PluralForm::Other;
    };
    switch (pluralCategory(localeName, n)) {
    case PluralCategory::Zero:
        return pick(HasZero, PluralForm::Zero);
    case PluralCategory::One:
        return pick(HasOne, PluralForm::One);
    case PluralCategory::Two:
    case PluralCategory::Few:
        return pick(HasFew, PluralForm::Few);
    case PluralCategory::Many:
        return pick(HasMany, PluralForm::Many);
    case PluralCategory::Other:
        break;
    }
    return PluralForm::Other;
}

QString decimal(qint64 n)
{
    return QString::number(n);
}

QString valueText(const QVariant &value)
{
    // Integers are formatted through 64 bits, unsigned ones separately so a large unsigned value
    // is not printed negative. A char comes out as its number, not as a character.
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    default:
        return value.toString();
    }
}

// Sums the lengths first so the result is allocated once.
QString concat(std::initializer_list<QStringView> pieces)
{
    qsizetype size = 0;
    for (QStringView piece : pieces)
        size += piece.size();
    QString out;
    out.reserve(size);
    for (QStringView piece : pieces)
        out.append(piece);
    return out;
}

} // namespace l10n::detail
