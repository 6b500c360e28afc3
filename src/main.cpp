#include "app/quorvane_app.h"
#include "app/window_geometry.h"
#include "app/window_title.h"
#include "core/providers/app_context.h"
#include "core/services/preferences_store.h"
#include "lib/async/errors.h"
#include "lib/files/atomic_file.h"
#include "lib/files/home_directory.h"
#include "lib/platform/session_bus_warmup.h"
#include "lib/platform/single_instance.h"
#include "shared/icons.h"
#include "shared/theme_controller.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QImageReader>
#include <QStringList>

#include <cstdio>
#include <memory>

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

// The home's own configuration directory, where the credentials live; the
// copy of the application that runs on this home holds its lock.
QString instanceDirectory() {
    return home_directory::path(home_directory::EmptyHome::UsedAsItIs) + QStringLiteral("/.config/quorvane");
}

// The window icon, read by Qt's own PNG reader. An icon made from the file
// name asks every image-format plugin whether it reads the file, loading
// each of them (and the libraries behind them) before the first frame.
QIcon applicationIcon() {
    QImageReader reader(QStringLiteral(":/assets/icons/icon.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

// What every page's first frame needs of the fonts: the installed fonts
// (fontconfig's configuration and caches), the icon font and the interface
// font at the body size.
void prepareFonts() {
    (void)QFontDatabase::families();
    (void)materialIconFamily();
    (void)QFontMetricsF(currentTheme().text.bodyMedium.font()).height();
}

void bringToFront(QWidget *window) {
    // A window shown for the first time opens on top by itself; raised
    // besides, it would be restacked once the event loop sends the request,
    // after it is on the screen, and could so jump above a window that the
    // user opened meanwhile.
    const bool shownBefore = window->isVisible();
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    if (shownBefore) {
        window->raise();
    }
    window->activateWindow();
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setOrganizationName(QStringLiteral("quorvane"));

    // One copy per home: a second start brings the running window to the
    // front and ends here, before anything of its own is made or shown.
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = std::make_unique<SingleInstance>(instanceDirectory());
        switch (instance->claim()) {
        case SingleInstance::Claim::First:
            break;
        case SingleInstance::Claim::HandedOver:
            return 0;
        case SingleInstance::Claim::NoAnswer:
            std::fprintf(stderr, "Quorvane already runs on this home (%s) but does not answer.\n",
                         qPrintable(instance->lockPath()));
            return 1;
        }
    } catch (const std::exception &error) {
        qDebug() << "single instance:" << errorText(error);
    }

    // The session bus, which the accessibility bridge waits for at the first
    // widget, connects while the window is made.
    const SessionBusWarmUp sessionBus;
    // The icon and the fonts meanwhile, before the first widget waits for
    // the bus.
    QApplication::setWindowIcon(applicationIcon());
    prepareFonts();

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
    bringToFront(&root);
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::raiseRequested, &root, [&root] { bringToFront(&root); });
    }
    return QApplication::exec();
}
