// Test programs that a test starts: this one again on tests of its own, or
// a small test program of the suite. They run every test they are named,
// whatever share of the tests the program that starts them runs.
#ifndef TESTS_SUPPORT_TEST_PROGRAMS_H
#define TESTS_SUPPORT_TEST_PROGRAMS_H

#include <string.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace support {

// gtest's sharding variables. A program that gets them runs only its shard
// of the tests its filter names (none at all on any shard but the first,
// when the filter names one test) and writes to the status file of the run
// that started it.
constexpr const char *kShardVariables[] = {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"};

// True when the environment entry ("NAME=value") sets one of them.
inline bool isShardVariable(const char *entry)
{
	for (const char *name : kShardVariables) {
		const size_t length = strlen(name);
		if (strncmp(entry, name, length) == 0 && entry[length] == '=')
			return true;
	}
	return false;
}

// The environment of a test program that a test starts: env without the
// sharding variables.
inline QProcessEnvironment testProgramEnvironment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
	for (const char *name : kShardVariables)
		env.remove(QString::fromLatin1(name));
	return env;
}

// Starts this test program again on the tests that filter names, with env
// (less the sharding variables).
inline void startThisTestProgram(QProcess &child, const QString &filter,
	const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
	child.setProcessEnvironment(testProgramEnvironment(env));
	child.start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=" + filter});
}

}  // namespace support

#endif
