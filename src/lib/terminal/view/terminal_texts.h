#pragma once

#include <QString>

#include <functional>

// The few texts the terminal shows, in the user's language; the host fills
// them from its message catalogue. The defaults are the English texts.
struct TerminalTexts {
    // The PASTE key of the special-keys bar.
    QString keyPaste = QStringLiteral("PASTE");
    // The Copy item of the menu and the selection toolbar.
    QString copy = QStringLiteral("Copy");
    // The Paste item of the menu and the paste prompt.
    QString paste = QStringLiteral("Paste");
    // The notice after a tap copied a link.
    std::function<QString(const QString &url)> copiedUrl = [](const QString &url) {
        return QStringLiteral("Copied: ") + url;
    };
};
