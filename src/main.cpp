#include "app/quorvane_app.h"
#include "app/window_geometry.h"
#include "app/window_title.h"
#include "core/providers/app_context.h"
#include "core/services/preferences_store.h"
#include "lib/async/errors.h"
#include "lib/files/atomic_file.h"
#include "lib/files/home_directory.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>

namespace {

// Temporaries that a write cut short by a crash left beside the files the
// application keeps (credentials, known hosts, preferences).
void removeLeftoverTemporaries() {
    QStringList directories;
    try {
        directories << home_directory::path(home_directory::EmptyHome::UsedAsItIs) + QStringLiteral("/.config/quorvane");
    } catch (const std::exception &error) {
        qDebug() << "home directory:" << errorText(error);
    }
    directories << QFileInfo(PreferencesStore::defaultPath()).absolutePath();
    directories.removeDuplicates();
    for (const QString &directory : directories) {
        try {
            atomic_file::removeLeftovers(directory);
        } catch (const std::exception &error) {
            qDebug() << "removeLeftovers error:" << errorText(error);
        }
    }
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setOrganizationName(QStringLiteral("quorvane"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icons/icon.png")));

    // The title, from the version asset ("Quorvane" when it cannot be read).
    const QString title = windowTitleFromAsset();

    removeLeftoverTemporaries();

    // Settings, records and services, made before the window.
    AppContext context;

    QuorvaneApp root(context);

    // The saved geometry (or 1280 × 720 in the centre) before the window shows.
    QtWindowControl window(&root);
    try {
        restoreWindowGeometry(window, context.preferences());
    } catch (const std::exception &error) {
        qDebug() << "restoreWindowGeometry error:" << errorText(error);
        window.setSize(kDefaultWindowSize);
        window.center();
    }
    setExactWindowTitle(&root, title);
    root.show();
    root.raise();
    root.activateWindow();
    return QApplication::exec();
}
