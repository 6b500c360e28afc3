#pragma once

#include <QString>

// "Quorvane v" followed by the trimmed version asset; "Quorvane" when the
// asset cannot be read or is empty.
QString windowTitleFromAsset(const QString &assetPath = QStringLiteral(":/VERSION.txt"));
