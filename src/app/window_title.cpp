#include "app/window_title.h"

#include <QFile>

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
    const QString version = QString::fromUtf8(bytes).trimmed();
    if (version.isEmpty()) {
        return fallback;
    }
    return QStringLiteral("Quorvane v") + version;
}
