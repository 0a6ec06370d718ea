// The offscreen application for tests that show widgets. Fontconfig keeps
// the configuration it loads with the first laid-out text until the process
// ends; loading it here, with leak reports off, keeps that out of the reports.
#ifndef TESTS_SUPPORT_WIDGET_TEST_APP_H
#define TESTS_SUPPORT_WIDGET_TEST_APP_H

#include "support/launcher_app.h"

#include <QFontDatabase>
#include <QFontMetrics>

inline void widgetTestApp()
{
	launcherTestApp();
	static const bool fontsLoaded = [] {
#ifdef __SANITIZE_ADDRESS__
		__lsan::ScopedDisabler disabler;
#endif
		QFontDatabase fonts;
		(void)fonts.families();
		return QFontMetrics(QApplication::font()).horizontalAdvance("Okay") >= 0;
	}();
	(void)fontsLoaded;
}

#endif  // TESTS_SUPPORT_WIDGET_TEST_APP_H
