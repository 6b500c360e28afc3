#pragma once

#include <QString>

class QTranslator;

// The file name (without ".qm") of Qt's own translations of its standard
// controls for a catalogue locale name: "qtbase_de", "qtbase_pt_BR" for "pt",
// "qtbase_zh_CN" for "zh", "qtbase_zh_TW" for "zh_Hant".
QString qtTranslationsName(const QString &canonicalLocaleName);

// Loads Qt's translations for the catalogue locale name into the translator
// from the directory (Qt's own translations directory when empty). False when
// no file could be loaded; the translator is then left empty.
bool loadQtTranslations(QTranslator &translator, const QString &canonicalLocaleName,
                        const QString &directory = {});
