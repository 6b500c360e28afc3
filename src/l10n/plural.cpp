#include "l10n/plural.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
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
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return name;
    return QString::fromUtf8(out, length);
}

PluralCategory pluralCategory(const QString &localeName, qint64 n)
{
    const icu::PluralRules *rules = rulesFor(localeName);
    if (!rules)
        return PluralCategory::Other;
    // Doubles hold every whole number up to 2^53 exactly; beyond that the
    // number goes through ICU's decimal formatting so no digit is lost.
    constexpr qint64 exact = qint64(1) << 53;
    if (n > -exact && n < exact)
        return categoryOf(rules->select(double(n)));
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale::getRoot())
                               .formatInt(n, status);
    if (U_FAILURE(status))
        return PluralCategory::Other;
    const icu::UnicodeString keyword = rules->select(formatted, status);
    return U_FAILURE(status) ? PluralCategory::Other : categoryOf(keyword);
}

namespace l10n::detail {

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
