// A scratch folder per test, environment changes undone at the end of a
// scope, and the application object the Qt-side helpers need.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <cstdlib>
#include <string>

using support::ScopedEnv;

class PlatformTest : public testing::Test {
protected:
	void SetUp() override
	{
		if (!QCoreApplication::instance()) {
			static int argc = 1;
			static char name[] = "test_platform";
			static char *argv[] = {name, nullptr};
			new QCoreApplication(argc, argv);
		}
		ASSERT_TRUE(m_dir.isValid());
	}
	// The scratch folder, without a trailing "/".
	std::string dir() const { return QFile::encodeName(m_dir.path()).toStdString(); }
	std::string path(const char *name) const { return dir() + "/" + name; }

private:
	QTemporaryDir m_dir;
};
