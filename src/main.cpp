#include "app/window_title.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setOrganizationName(QStringLiteral("quorvane"));

    QMainWindow window;
    window.setWindowTitle(windowTitleFromAsset());
    window.resize(1280, 720);
    window.show();
    return QApplication::exec();
}
