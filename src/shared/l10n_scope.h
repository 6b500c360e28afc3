#pragma once

#include "l10n/app_localizations.h"
#include "l10n/locale_tag.h"

#include <QObject>
#include <QTranslator>

#include <functional>
#include <memory>
#include <optional>

// The catalogue in force for the whole interface. The root view sets the
// locale (the user's choice, else the system's preferred locales matched
// against the supported list); every view takes its texts from l10n() and
// renders its texts again when the locale changes. Qt's own controls get
// Qt's translations of the same language.
class L10nScope : public QObject {
    Q_OBJECT
public:
    static L10nScope &instance();

    const AppL10n &current() const { return *_catalogue; }
    const LocaleTag &locale() const { return _locale; }

    // Resolves `chosen` (absent: the system's preferred locales) against the
    // supported locales and installs that catalogue.
    void apply(const std::optional<LocaleTag> &chosen);
    // Installs the catalogue of a supported locale.
    void setLocale(const LocaleTag &locale);

signals:
    void localeChanged();

private:
    L10nScope();
    LocaleTag _locale;
    std::unique_ptr<AppL10n> _catalogue;
    std::unique_ptr<QTranslator> _qtTranslator;
};

// The catalogue of the locale in force.
const AppL10n &l10n();

// Calls `update` now and after every change of locale while `context` lives.
void onLocaleChange(QObject *context, std::function<void()> update);
