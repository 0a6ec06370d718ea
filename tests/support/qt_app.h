// The offscreen Qt application a test program runs under, made on first
// use and kept for the process.
#ifndef TESTS_SUPPORT_QT_APP_H
#define TESTS_SUPPORT_QT_APP_H

#include <stdlib.h>

#include <QApplication>

#include <string>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace support {

// The program's application: the one it has already, else a new one
// named programName on the offscreen platform (unless another is set).
inline QApplication *offscreenTestApp(const char *programName)
{
	if (QCoreApplication::instance())
		return qobject_cast<QApplication *>(QCoreApplication::instance());
	static std::string name = programName;
	static int argc = 1;
	static char *argv[] = {&name[0], nullptr};
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef __SANITIZE_ADDRESS__
	// The offscreen platform plugin never frees its screen.
	__lsan::ScopedDisabler disabler;
#endif
	return new QApplication(argc, argv);
}

}  // namespace support

#endif
