// The anchor of the start-up benchmark: the least a Qt Widgets program does to put a window of
// the program's size on the screen.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setFixedSize(600, 640);
    window.show();
    return app.exec();
}
