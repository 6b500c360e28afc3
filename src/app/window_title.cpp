/*
 * Builds the window title from a version asset, falling back to the bare name when the asset
 * cannot be read or is empty. It also gives a window a title that reaches the window system
 * without Qt's display-name suffix.
 */
#include "app/window_title.h"

#include <QFile>
#include <QGuiApplication>
#include <QWidget>

QString windowTitleFromAsset(const QString &assetPath) {
    const QString fallback = QStringLiteral("Quorvane");
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return fallback;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return fallback;
    }
    // Whitespace around the version, such as a trailing newline, is trimmed, so "1.0\n" gives
    // "Quorvane v1.0".
    const QString version = QString::fromUtf8(bytes).trimmed();
    if (version.isEmpty()) {
        return fallback;
    }
    return QStringLiteral("Quorvane v") + version;
}

void setExactWindowTitle(QWidget *window, const QString &title) {
    const QString displayName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QString());
    window->setWindowTitle(title);
    window->winId();  // the native window, titled now
    QGuiApplication::setApplicationDisplayName(displayName);
}
