// Programs a Qt test runs: stand-in shell programs, and the real probe
// program's server role on loopback.
#ifndef TESTS_SUPPORT_QT_PROGRAMS_H
#define TESTS_SUPPORT_QT_PROGRAMS_H

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include "support/qt_wait.h"

namespace support {

// A shell program with the given body that only its owner may run (call
// under ASSERT_NO_FATAL_FAILURE).
inline void writeShellProgram(const QString &path, const QString &body)
{
	QFile f(path);
	ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
	f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
	f.close();
	f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts program's probe server role on a loopback port that was free a
// moment ago; the port once it says "running", 0 when it does not.
inline quint16 startProbeServer(QProcess &server, const QString &program)
{
	QUdpSocket probePort;
	if (!probePort.bind(QHostAddress(QHostAddress::LocalHost), 0))
		return 0;
	const quint16 port = probePort.localPort();
	probePort.close();
	server.start(program, {"-s", QString::number(port), "127.0.0.1"});
	if (!server.waitForStarted())
		return 0;
	if (!spinUntil([&] { return server.canReadLine() || server.state() != QProcess::Running; }))
		return 0;
	return server.readLine().trimmed() == "running" ? port : 0;
}

}  // namespace support

#endif
