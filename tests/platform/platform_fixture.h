// A scratch folder per test, environment changes undone at the end of a
// scope, and the application object the Qt-side helpers need.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/qt_app.h"
#include "support/scoped_env.h"

#include <cstdlib>
#include <string>

using support::ScopedEnv;

class PlatformTest : public testing::Test {
protected:
	void SetUp() override
	{
		// The program's one application, whichever test makes it: the theme
		// tests need it to be a widget application.
		support::offscreenTestApp("test_platform");
		ASSERT_TRUE(m_dir.isValid());
	}
	// The scratch folder, without a trailing "/".
	std::string dir() const { return QFile::encodeName(m_dir.path()).toStdString(); }
	std::string path(const char *name) const { return dir() + "/" + name; }

private:
	QTemporaryDir m_dir;
};
