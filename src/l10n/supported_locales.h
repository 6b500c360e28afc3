#pragma once

#include "l10n/locale_tag.h"

#include <QList>
#include <QString>

#include <optional>

// One language the user can choose: its locale and its name in itself.
struct SupportedLanguage {
    LocaleTag locale;
    QString endonym;
};

// The 13 entries in the order of the language choice.
const QList<SupportedLanguage> &supportedLanguages();

// The endonym of the first entry whose locale equals the given one (same
// language, script and country), or nothing.
std::optional<QString> endonymFor(const LocaleTag &locale);

// The entries whose locale is one of AppL10n::supportedLocales(), in the
// order of the entries.
QList<SupportedLanguage> availableLanguages();
