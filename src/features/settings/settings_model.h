#pragma once

#include "l10n/locale_tag.h"
#include "lib/state/async_value.h"

#include <QList>
#include <QString>

#include <optional>

// What the settings screen decides, without widgets.
namespace settings_model {

// The language row's subtitle: the chosen locale's own name, or the system
// default text when none is chosen or the list has no entry for it.
QString languageSubtitle(const std::optional<LocaleTag> &chosen);

// The rows of the language dialog: first the system default (the "und"
// locale), then every language the catalogue offers, in its order.
struct LanguageRow {
    LocaleTag locale;
    QString title;
    bool chosen = false;
};
QList<LanguageRow> languageRows(const std::optional<LocaleTag> &chosen);

// The locale to store for a chosen row: "und" means none (the system's).
std::optional<LocaleTag> localeToStore(const LocaleTag &rowLocale);

// A setting's control: the value it shows (the fallback while loading or
// after a failure) and whether it takes input (not while loading).
template <typename T>
struct ControlState {
    T value;
    bool enabled;
};
template <typename T>
ControlState<T> controlState(const AsyncValue<T> &state, T fallback) {
    if (state.hasError() || !state.hasValue()) {
        return {fallback, !state.isLoading()};
    }
    return {state.value(), !state.isLoading()};
}

// The refresh slider's value: the interval in force, within the slider's
// range.
int refreshSliderValue(const AsyncValue<int> &stored);

// The notice after deleting every log file.
QString deleteAllLogsNotice(std::optional<int> deleted);

} // namespace settings_model
