// The peer of the real-window benchmarks: a QLabel in a QMainWindow of
// 1280 by 720, linked with Qt Widgets alone.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Quorvane")));
    window.resize(1280, 720);
    window.show();
    return QApplication::exec();
}
