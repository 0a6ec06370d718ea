// bench_qt_hello: the smallest Qt Widgets program that shows a window, the
// anchor bench_rest measures Nimbra's first window against. It sets the
// application attributes Nimbra sets before its application exists (high-DPI
// scaling, raster-painted widgets): without the raster one, Qt maps the GL
// driver for the window, which Nimbra never loads.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
	QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
	QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
	QApplication app(argc, argv);
	QWidget window;
	window.setWindowTitle("hello");
	window.resize(400, 300);
	window.show();
	return app.exec();
}
