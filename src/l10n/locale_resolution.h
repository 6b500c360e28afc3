#pragma once

#include "l10n/locale_tag.h"

#include <QList>

#include <optional>

// The supported locale that best serves a list of preferred locales, best
// first. For each preferred locale in turn: an exact match; then the same
// language and script (a locale without a script counts with its likely
// script, so zh-TW meets zh-Hant); then the same language and country; a match
// of the language alone is taken at once for the first preferred locale
// (unless the next one has the same language and may match better), else it
// is remembered and returned when the next preferred locale has no better
// match. With no match at all, or an empty list, `fallback` when given, else
// the first supported locale.
LocaleTag resolveLocale(const QList<LocaleTag> &preferred, const QList<LocaleTag> &supported,
                        const std::optional<LocaleTag> &fallback = std::nullopt);

// The user's preferred locales from the environment, best first, read as the
// C library reads them for messages: LANGUAGE, a colon-separated list of POSIX
// locale names, unless the locale of messages (the first of LC_ALL,
// LC_MESSAGES and LANG that is set) is the C locale; else that locale. The C
// locale ("C" or "POSIX" with any codeset, or nothing set at all) shows
// untranslated messages and so reads as English.
QList<LocaleTag> systemPreferredLocales();

// The catalogue locale in force: the one the user chose when there is one,
// else the system's preferred locales, matched against the supported list.
// What matches none of the supported languages gets English.
LocaleTag resolveAppLocale(const std::optional<LocaleTag> &chosen,
                           const QList<LocaleTag> &systemPreferred);
