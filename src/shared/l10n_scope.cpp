/*
 * Keeps one locale and catalogue for the whole process: the constructor resolves the system's
 * preferred locales, setLocale swaps the catalogue and Qt translator, and localeChanged reaches
 * every callback registered through onLocaleChange.
 */
#include "shared/l10n_scope.h"

#include "l10n/locale_resolution.h"
#include "l10n/qt_translations.h"

#include <QCoreApplication>
#include <QLocale>

L10nScope &L10nScope::instance() {
    // Allocated once and never deleted, so connected views can never outlive it.
    static L10nScope *scope = new L10nScope();
    return *scope;
}

L10nScope::L10nScope() {
    _locale = resolveAppLocale(std::nullopt, systemPreferredLocales());
    _catalogue = lookupAppL10n(_locale);
}

void L10nScope::apply(const std::optional<LocaleTag> &chosen) {
    setLocale(resolveAppLocale(chosen, systemPreferredLocales()));
}

void L10nScope::setLocale(const LocaleTag &locale) {
    // The translator check makes the first call install Qt translations even when the locale
    // equals the one chosen by the constructor, which installs none.
    if (locale == _locale && _qtTranslator) {
        return;
    }
    _catalogue = lookupAppL10n(locale);
    _locale = locale;
    if (_qtTranslator) {
        QCoreApplication::removeTranslator(_qtTranslator.get());
    }
    _qtTranslator = std::make_unique<QTranslator>();
    if (loadQtTranslations(*_qtTranslator, _catalogue->canonicalLocaleName())) {
        QCoreApplication::installTranslator(_qtTranslator.get());
    }
    emit localeChanged();
}

const AppL10n &l10n() { return L10nScope::instance().current(); }

void onLocaleChange(QObject *context, std::function<void()> update) {
    update();
    QObject::connect(&L10nScope::instance(), &L10nScope::localeChanged, context, std::move(update));
}
