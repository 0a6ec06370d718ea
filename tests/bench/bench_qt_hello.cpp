// bench_qt_hello: the smallest Qt Widgets program that shows a window, the
// anchor bench_rest measures Nimbra's first window against.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
	QApplication app(argc, argv);
	QWidget window;
	window.setWindowTitle("hello");
	window.resize(400, 300);
	window.show();
	return app.exec();
}
