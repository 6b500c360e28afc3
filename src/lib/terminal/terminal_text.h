#pragma once

#include <QString>
#include <QStringView>

// A text from outside (an error message) made safe to write into the
// terminal: tab, line feed, vertical tab, form feed and carriage return become
// spaces; every other control character (C0, DEL and C1) is removed, so the
// text cannot start an escape sequence or move the cursor.
QString stripControlChars(QStringView text);
