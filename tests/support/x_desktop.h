// Windows as an X11 desktop without a compositing manager shows them: an
// Xvfb server of the test's own, this test program run again on it as a Qt
// program on that display, and what the screen shows where a window is.
#ifndef TESTS_SUPPORT_X_DESKTOP_H
#define TESTS_SUPPORT_X_DESKTOP_H

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QStandardPaths>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <string>

#include "linux/x11windows.h"
#include "support/qt_wait.h"
#include "support/test_programs.h"

namespace support {

// Xvfb on a display no other server uses (it picks the number), with a
// white root so that a black pixel is one a window drew. Ends with this.
class XvfbServer {
public:
	// False when Xvfb is not installed or did not come up.
	bool start()
	{
		const QString xvfb = QStandardPaths::findExecutable("Xvfb");
		if (xvfb.isEmpty())
			return false;
		m_server.setProgram(xvfb);
		m_server.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-wr", "-screen", "0", "1280x1024x24"});
		m_server.start();
		if (!m_server.waitForStarted())
			return false;
		QByteArray number;
		while (!number.contains('\n') && m_server.waitForReadyRead(20000))
			number += m_server.readAllStandardOutput();
		if (!number.contains('\n'))
			return false;
		m_display = ":" + QString::fromLatin1(number.trimmed());
		return true;
	}
	QString display() const { return m_display; }
	~XvfbServer()
	{
		if (m_server.state() != QProcess::NotRunning) {
			m_server.kill();
			m_server.waitForFinished();
		}
	}

private:
	QProcess m_server;
	QString m_display;
};

// Runs the test `filter` of this program again on the display, as a Qt
// program on X11, with `variable` set: that test runs only then. Returns its
// exit status (-1 when it did not end); `out` gets what it printed.
inline int runOnDisplay(const QString &display, const QString &filter, const char *variable, QByteArray *out)
{
	QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
	env.insert("DISPLAY", display);
	env.insert("QT_QPA_PLATFORM", "xcb");
	env.insert(QString::fromLatin1(variable), "1");
	// The X11 platform plugin keeps allocations until the process ends.
	env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
	QProcess child;
	child.setProcessChannelMode(QProcess::MergedChannels);
	startThisTestProgram(child, filter, env);
	const bool ended = child.waitForFinished(90000);
	if (!ended) {
		child.kill();
		child.waitForFinished();
	}
	*out = child.readAll();
	return ended && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// Runs the one test `filter` of this program on an Xvfb of its own (see
// runOnDisplay). Empty when it passed; otherwise what it printed. noServer
// tells that no Xvfb could be started.
inline QByteArray failuresOnOwnDisplay(const QString &filter, const char *variable, bool *noServer)
{
	XvfbServer server;
	*noServer = !server.start();
	if (*noServer)
		return QByteArray();
	QByteArray out;
	const int status = runOnDisplay(server.display(), filter, variable, &out);
	return status == 0 && out.contains("[  PASSED  ] 1 test") ? QByteArray() : out;
}

// Shows the window and returns what the screen shows where it is, as the
// X server has it (its see-through pixels included); null when it did not
// appear.
inline QImage shownOnScreen(QWidget *window)
{
	window->show();
	if (!spinUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); }))
		return QImage();
	// Exposed means drawn: Qt paints on the expose and sends the picture on
	// the connection that the grab below uses.
	platform::X11Rect r;
	if (!platform::X11Display().rect(window->winId(), &r))
		return QImage();
	return window->screen()->grabWindow(0, r.x, r.y, r.width, r.height).toImage();
}

// The corners of rect that are black in the picture, as "x,y" words; empty
// when there are none.
inline std::string blackCorners(const QImage &shot, const QRect &rect)
{
	std::string found;
	for (const QPoint &p : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
		const QRgb c = shot.pixel(p);
		if (qRed(c) < 8 && qGreen(c) < 8 && qBlue(c) < 8)
			found += (found.empty() ? "" : " ") + std::to_string(p.x()) + "," + std::to_string(p.y());
	}
	return found;
}

}  // namespace support

#endif
