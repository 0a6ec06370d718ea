// The loopback service's own programs end with it, however it ends.
#include "support/ports.h"
#include "support/process_output.h"
#include "support/started_programs.h"
#include "support/wait.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <unistd.h>

namespace {

// A killed service takes its probe server with it: one left behind would
// hold the probe port on that address from the next service.
TEST(LoopbackService, ProbeServerEndsWhenTheServiceIsKilled)
{
	const QString program = QStringLiteral(NC_BIN_DIR "/loopback-service");
	QTemporaryDir tmp;
	ASSERT_TRUE(tmp.isValid());
	QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
	env.insert("XDG_RUNTIME_DIR", tmp.path());
	QProcess service;
	service.setProcessEnvironment(env);
	service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
	service.start(program, {"--nimbra-dir", tmp.path() + "/install", "--probe-port", QString::number(support::FreeUdpPort())});
	const QByteArray said = support::readUntil(service, "\nready\n", 120000);
	ASSERT_TRUE(said.contains("\nready\n")) << said.constData();

	pid_t probe = 0;
	for (const support::StartedProgram &p : support::startedPrograms())
		if (support::runsFile(p.pid, NC_BIN_DIR "/linkprobe"))
			probe = p.pid;
	ASSERT_NE(probe, 0) << "no linkprobe below the service";

	ASSERT_EQ(::kill(pid_t(service.processId()), SIGKILL), 0);
	ASSERT_TRUE(service.waitForFinished(30000));
	EXPECT_TRUE(support::WaitUntil([&] { return !support::running(probe); }, 10000)) << "linkprobe " << probe << " still runs";
}

}  // namespace
