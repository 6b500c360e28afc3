#pragma once

#include <QString>

class QWidget;

// "Quorvane v" followed by the trimmed version asset; "Quorvane" when the
// asset cannot be read or is empty.
QString windowTitleFromAsset(const QString &assetPath = QStringLiteral(":/VERSION.txt"));

// Gives a top-level window exactly `title` as the title the window manager
// shows, and makes its native window. Qt appends the application display
// name to every title it hands to the window system ("Quorvane v1.0 —
// Quorvane"); the native window is made and titled while the display name is
// empty, which Qt leaves off, and the display name is put back afterwards for
// everything else that uses it. Call it after the display name is set and
// before the window is shown; a later change of the title would get the
// display name again.
void setExactWindowTitle(QWidget *window, const QString &title);
