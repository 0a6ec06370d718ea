// The starts of a program that end before any window: asking for help, and
// no display to show a window on.
#ifndef TESTS_SUPPORT_EARLY_EXIT_H
#define TESTS_SUPPORT_EARLY_EXIT_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

namespace support {

struct EarlyExitCase {
	const char *name;
	QStringList args;
	bool display;     // false: no display of any kind in the environment
	int code;         // exit code, negative ones as the program returns them
	const char *out;  // what standard output starts with, when given
	const char *err;  // what standard error holds, when given
};

// Takes every kind of display out of env.
inline void removeDisplays(QProcessEnvironment &env)
{
	for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
		env.remove(name);
}

struct EarlyExit {
	QByteArray out;
	QByteArray err;
};

// Checks how a finished program ended against c; with oneLineError the
// standard error must start with c.err and be that one line. Returns what
// the program wrote.
inline EarlyExit expectEarlyExit(QProcess &p, const EarlyExitCase &c, bool oneLineError)
{
	if (p.exitStatus() != QProcess::NormalExit) {
		ADD_FAILURE() << "the program crashed";
		return EarlyExit();
	}
	const int code = p.exitCode() > 127 ? p.exitCode() - 256 : p.exitCode();
	EXPECT_EQ(code, c.code);
	const EarlyExit wrote{p.readAllStandardOutput(), p.readAllStandardError()};
	if (c.out) {
		EXPECT_TRUE(wrote.out.startsWith(c.out)) << wrote.out.constData();
	}
	if (c.err && oneLineError) {
		EXPECT_TRUE(wrote.err.startsWith(c.err)) << wrote.err.constData();
		EXPECT_EQ(wrote.err.count('\n'), 1) << "one line, not Qt's abort";
	} else if (c.err) {
		EXPECT_TRUE(wrote.err.contains(c.err)) << wrote.err.constData();
	}
	return wrote;
}

}  // namespace support

#endif
