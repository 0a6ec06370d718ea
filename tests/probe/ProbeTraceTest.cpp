// The probe's trace front end and the warnings its receive loops write.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "source/BrumeBasic.h"
#include "support/ports.h"
#include "tools/BandWidthDetect.h"

using namespace Brumeway;

namespace {

// Everything written into files of the folder, in name order.
std::string ReadFolder(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.') names.push_back(e->d_name);
		closedir(d);
	}
	std::sort(names.begin(), names.end());
	std::string all;
	for (const std::string &n : names) {
		std::ifstream in(dir + "/" + n);
		std::stringstream text;
		text << in.rdbuf();
		all += text.str();
	}
	return all;
}

void RemoveFolder(const std::string &dir)
{
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
		closedir(d);
	}
	rmdir(dir.c_str());
}

// Sends bad datagrams and then a ping to the server; returns once the
// echo is back, so the bad ones have been handled by then.
bool PokeServer(int port)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(static_cast<uint16_t>(port));
	const uint8_t bad[] = {'B', 'A', 'N', 'D', 0x01, 0x20, 1, 2, 3};
	sendto(fd, bad, sizeof(bad), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
	System::ByteArray ping;
	ping.write("BAND", 4);
	MsgPing(1, "").marshal(ping);
	sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
	pollfd p = {fd, POLLIN, 0};
	bool answered = poll(&p, 1, 5000) == 1;
	close(fd);
	return answered;
}

}  // namespace

// One test: the front end is process-wide, so its steps must run in order.
TEST(ProbeTrace, SilentUntilSetUpThenWritesBoundedLinesAndWarnings)
{
	EXPECT_FALSE(TraceCheck(2));
	TraceEnable(2, true);
	EXPECT_FALSE(TraceCheck(2));  // a channel alone has no output
	Trace(2, "dropped %d", 1);

	char dir_template[] = "/tmp/probe-trace-XXXXXX";
	ASSERT_NE(mkdtemp(dir_template), nullptr);
	std::string dir = dir_template;
	TraceSetup((dir + "/probe_").c_str(), false);
	EXPECT_TRUE(TraceCheck(2));
	EXPECT_TRUE(TraceCheck(3));  // shares the bit
	EXPECT_FALSE(TraceCheck(4));

	Trace(4, "closed channel");
	Trace(2, "open channel %s", "two");
	std::string huge(20000, 'x');
	Trace(2, "%s", huge.c_str());
	const uint8_t bytes[20] = {0};
	TraceBinary(2, bytes, sizeof(bytes));

	BandWidthDetect server;
	int port = -1;
	for (int attempt = 0; attempt < 5 && port < 0; attempt++) {
		int candidate = support::FreeUdpPort();
		if (server.ServiceStart(candidate, "127.0.0.1")) port = candidate;
	}
	ASSERT_GT(port, 0);
	EXPECT_TRUE(PokeServer(port));
	server.ServiceStop();

	TraceEnable(2, false);
	EXPECT_FALSE(TraceCheck(2));
	Trace(2, "after close");

	std::string log = ReadFolder(dir);
	RemoveFolder(dir);
	EXPECT_EQ(log.find("dropped"), std::string::npos);
	EXPECT_EQ(log.find("closed channel"), std::string::npos);
	EXPECT_EQ(log.find("after close"), std::string::npos);
	EXPECT_NE(log.find("open channel two"), std::string::npos);
	// the long text was cut, not overrun
	size_t run = log.find('x');
	ASSERT_NE(run, std::string::npos);
	size_t end = log.find_first_not_of('x', run);
	EXPECT_GT(end - run, 4000u);
	EXPECT_LT(end - run, 8192u);
	EXPECT_NE(log.find("0000  00 00"), std::string::npos);
	EXPECT_NE(log.find("0010  00 00 00 00"), std::string::npos);
	EXPECT_NE(log.find("[warning] invalid udp detect packet: ByteArray: require more data"),
		std::string::npos)
		<< log;
}
