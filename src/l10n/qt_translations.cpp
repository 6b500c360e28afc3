/*
 * Maps a catalogue locale name to the base name of Qt's own translation file and loads that file
 * into a translator, from Qt's installed translations path unless a directory is given.
 */
#include "l10n/qt_translations.h"

#include <QLibraryInfo>
#include <QTranslator>

QString qtTranslationsName(const QString &canonicalLocaleName)
{
    QString suffix = canonicalLocaleName;
    // Only these three names are remapped; any other name passes through unchanged, so "de" gives
    // "qtbase_de" and "pt_PT" gives "qtbase_pt_PT".
    if (canonicalLocaleName == u"pt")
        suffix = QStringLiteral("pt_BR");
    else if (canonicalLocaleName == u"zh")
        suffix = QStringLiteral("zh_CN");
    else if (canonicalLocaleName == u"zh_Hant")
        suffix = QStringLiteral("zh_TW");
    return QStringLiteral("qtbase_") + suffix;
}

bool loadQtTranslations(QTranslator &translator, const QString &canonicalLocaleName,
                        const QString &directory)
{
    const QString dir =
        directory.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : directory;
    return translator.load(qtTranslationsName(canonicalLocaleName), dir);
}
