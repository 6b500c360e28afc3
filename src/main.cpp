#include "app/quorvane_app.h"
#include "app/window_geometry.h"
#include "app/window_title.h"
#include "core/providers/app_context.h"
#include "lib/async/errors.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setOrganizationName(QStringLiteral("quorvane"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icons/icon.png")));

    // The title, from the version asset ("Quorvane" when it cannot be read).
    const QString title = windowTitleFromAsset();

    // Settings, records and services, made before the window.
    AppContext context;

    QuorvaneApp root(context);
    root.setWindowTitle(title);

    // The saved geometry (or 1280 × 720 in the centre) before the window shows.
    QtWindowControl window(&root);
    try {
        restoreWindowGeometry(window, context.preferences());
    } catch (const std::exception &error) {
        qDebug() << "restoreWindowGeometry error:" << errorText(error);
        window.setSize(kDefaultWindowSize);
        window.center();
    }
    root.show();
    root.raise();
    root.activateWindow();
    return QApplication::exec();
}
