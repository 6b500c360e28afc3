/*
 * Turns the stored language, refresh interval and log-deletion count into the texts, rows and
 * values the settings screen shows. The "und" tag joins both directions: languageRows lists it as
 * the system default row, and localeToStore turns that row back into no stored locale.
 */
#include "features/settings/settings_model.h"

#include "core/providers/settings_notifiers.h"
#include "l10n/supported_locales.h"
#include "shared/l10n_scope.h"

#include <algorithm>

namespace settings_model {

namespace {

// Built once on first use and returned by reference, so every row list shares the same tag.
const LocaleTag &undetermined() {
    static const LocaleTag tag(QStringLiteral("und"));
    return tag;
}

} // namespace

QString languageSubtitle(const std::optional<LocaleTag> &chosen) {
    if (chosen) {
        if (auto name = endonymFor(*chosen)) {
            return *name;
        }
    }
    return l10n().settingsLanguageSystemDefault();
}

QList<LanguageRow> languageRows(const std::optional<LocaleTag> &chosen) {
    QList<LanguageRow> rows;
    rows.append({undetermined(), l10n().settingsLanguageSystemDefault(), !chosen.has_value()});
    for (const SupportedLanguage &language : availableLanguages()) {
        rows.append({language.locale, language.endonym, chosen && *chosen == language.locale});
    }
    return rows;
}

std::optional<LocaleTag> localeToStore(const LocaleTag &rowLocale) {
    if (rowLocale.language() == u"und") {
        return std::nullopt;
    }
    return rowLocale;
}

int refreshSliderValue(const AsyncValue<int> &stored) {
    // An error is passed on as no stored value, the same as a value not yet loaded; the clamp then
    // keeps the interval within the slider's range even when the stored one lies outside it.
    const std::optional<int> value = stored.hasError() ? std::nullopt : stored.optionalValue();
    return std::clamp(effectiveRefreshInterval(value), RefreshIntervalNotifier::kMinimum,
                      RefreshIntervalNotifier::kMaximum);
}

QString deleteAllLogsNotice(std::optional<int> deleted) {
    return deleted ? l10n().settingsDeleteAllLogsDone(*deleted) : l10n().settingsDeleteAllLogsFailed();
}

} // namespace settings_model
