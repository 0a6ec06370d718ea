// A program that has just sent a request over TLS ends cleanly: OpenSSL
// does not free its state from an exit handler while the network manager's
// thread, still ending, frees its own (linux/tlslibrary.h). Under
// AddressSanitizer such an overlap aborts the program; it is rare, but the
// exit-time clean-up it needs shows on every run.
#include <QProcess>

#include "support/test_programs.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkAtExit, ProgramThatJustSentARequestEndsCleanly)
{
    for (int run = 1; run <= 5; run++) {
        SCOPED_TRACE(run);
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setProcessEnvironment(support::testProgramEnvironment());
        program.start(NC_REQUEST_AT_EXIT, QStringList());
        ASSERT_TRUE(program.waitForFinished(60000));
        const QByteArray said = program.readAll();
        ASSERT_EQ(program.exitStatus(), QProcess::NormalExit) << said.constData();
        ASSERT_EQ(program.exitCode(), 0) << said.constData();
        ASSERT_FALSE(said.contains("OpenSSL cleaned up at exit")) << said.constData();
    }
}

}  // namespace
