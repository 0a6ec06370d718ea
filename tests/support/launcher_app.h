// The Qt application the launcher tests run under (offscreen), made on
// first use and kept for the process.
#ifndef TESTS_SUPPORT_LAUNCHER_APP_H
#define TESTS_SUPPORT_LAUNCHER_APP_H

// The updater's tests share this app but not the launcher's resources.
#if __has_include("ui/launcherresources.h")
#include "ui/launcherresources.h"
#define LAUNCHER_TEST_RESOURCES 1
#endif
#include <QApplication>
#include <QStringList>

#include "support/qt_app.h"
#include "support/qt_wait.h"

#include <cstdlib>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

inline QCoreApplication *launcherTestApp()
{
	if (QCoreApplication::instance())
		return QCoreApplication::instance();
	QApplication *app = support::offscreenTestApp("test_launcher");
#ifdef LAUNCHER_TEST_RESOURCES
	initLauncherResources();
#endif
	return app;
}

// Collects the Qt log lines written while it exists.
class LogCapture {
public:
	LogCapture()
	{
		previous = qInstallMessageHandler(&LogCapture::handle);
		current() = this;
	}
	~LogCapture()
	{
		qInstallMessageHandler(previous);
		current() = nullptr;
	}
	QStringList lines;
	bool contains(const QString &text) const
	{
		for (const QString &line : lines) {
			if (line.contains(text))
				return true;
		}
		return false;
	}

private:
	static LogCapture *&current()
	{
		static LogCapture *capture = nullptr;
		return capture;
	}
	static void handle(QtMsgType, const QMessageLogContext &, const QString &msg)
	{
		if (current())
			current()->lines << msg;
	}
	QtMessageHandler previous = nullptr;
};

#endif  // TESTS_SUPPORT_LAUNCHER_APP_H
