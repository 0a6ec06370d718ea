// Reading what a program a test started prints.
#ifndef TESTS_SUPPORT_PROCESS_OUTPUT_H
#define TESTS_SUPPORT_PROCESS_OUTPUT_H

#include "support/wait.h"

#include <QByteArray>
#include <QProcess>

namespace support {

// The program's standard output until it holds marker or the program has
// ended; the limit only keeps a broken run from hanging.
inline QByteArray readUntil(QProcess &program, const QByteArray &marker, int limitMs)
{
	QByteArray said;
	WaitUntil(
		[&] {
			program.waitForReadyRead(50);
			said += program.readAllStandardOutput();
			return said.contains(marker) || program.state() == QProcess::NotRunning;
		},
		limitMs);
	return said;
}

}  // namespace support

#endif
