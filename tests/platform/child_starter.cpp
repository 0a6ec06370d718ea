// A program that starts another as a ChildProcess that ends with it, for the
// tests of that: it writes the started program's pid on a line of its
// standard output, then
//   "wait":   waits until it is killed;
//   "early":  kills itself at once, while the started program is still being
//             set up (its set-up is held back a moment before it asks for
//             the signal), so it ends before the program has asked.
//
//   child_starter wait|early <program> [arguments...]
#include "linux/childprocess.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace {

class HeldBackChild : public ChildProcess {
public:
	bool holdBack = false;

protected:
	void setupChildProcess() override
	{
		if (holdBack) {
			const struct timespec moment = {0, 300 * 1000 * 1000};
			::nanosleep(&moment, nullptr);
		}
		ChildProcess::setupChildProcess();
	}
};

}  // namespace

int main(int argc, char **argv)
{
	if (argc < 3 || (std::strcmp(argv[1], "wait") != 0 && std::strcmp(argv[1], "early") != 0)) {
		std::fputs("usage: child_starter wait|early <program> [arguments...]\n", stderr);
		return 2;
	}
	QCoreApplication app(argc, argv);
	const bool early = std::strcmp(argv[1], "early") == 0;
	QStringList arguments;
	for (int i = 3; i < argc; ++i)
		arguments << QString::fromLocal8Bit(argv[i]);
	HeldBackChild child;
	child.holdBack = early;
	child.setParentDeathSignal(SIGKILL);
	child.setProcessChannelMode(QProcess::ForwardedChannels);
	child.start(QString::fromLocal8Bit(argv[2]), arguments);
	if (!early && !child.waitForStarted(30000))
		return 1;
	std::printf("%lld\n", static_cast<long long>(child.processId()));
	std::fflush(stdout);
	if (early)
		::raise(SIGKILL);
	for (;;)
		::pause();
}
