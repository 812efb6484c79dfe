// The start-up reference of window_bench: a bare Qt window, linked with Qt Widgets alone, so that
// it loads no more than any Qt program must.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 600);
    window.show();
    return app.exec();
}
