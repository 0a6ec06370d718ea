// The Qt application the launcher tests run under (offscreen), made on
// first use and kept for the process.
#ifndef TESTS_SUPPORT_LAUNCHER_APP_H
#define TESTS_SUPPORT_LAUNCHER_APP_H

// The updater's tests share this app but not the launcher's resources.
#if __has_include("ui/launcherresources.h")
#include "network/apiendpoint.h"
#include "ui/launcherresources.h"
#define LAUNCHER_TEST_RESOURCES 1
#endif
#include <gtest/gtest.h>
#include <QApplication>
#include <QStringList>

#include "support/qt_app.h"
#include "support/qt_wait.h"

#include <cstdlib>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#ifdef LAUNCHER_TEST_RESOURCES
// The shared network manager goes when the tests end, while the process
// and Qt's own globals are whole: its worker thread may still be busy with
// a request to a fake that has gone, and at exit Qt's network globals are
// destroyed before the launcher's exit handler would run.
class ReleaseSharedNetwork : public ::testing::Environment {
public:
	void TearDown() override { ApiEndpoint::releaseNetwork(); }
};
#endif

inline QCoreApplication *launcherTestApp()
{
	if (QCoreApplication::instance())
		return QCoreApplication::instance();
	QApplication *app = support::offscreenTestApp("test_launcher");
#ifdef LAUNCHER_TEST_RESOURCES
	initLauncherResources();
	::testing::AddGlobalTestEnvironment(new ReleaseSharedNetwork);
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
