// The linkprobe program: its command line, output lines and exit codes,
// alone, against its own server and through a shaped link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fakes/UdpRelay.h"
#include "support/ports.h"
#include "tools/BandWidthDetect.h"

namespace {

const char *const kProgram = NC_BIN_DIR "/linkprobe";

// A child running linkprobe with its standard output on a pipe; a
// real-time one runs first-in-first-out at the lowest real-time priority
// where the system allows it (as root), at the usual priority elsewhere.
class Program {
public:
	explicit Program(const std::vector<std::string> &args, const char *path = kProgram, bool realtime = false)
	{
		// built before fork: other threads may hold the allocator's lock
		std::vector<char *> argv;
		argv.push_back(const_cast<char *>(path));
		for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		int out[2];
		if (pipe(out) != 0) return;
		pid_ = fork();
		if (pid_ == 0) {
			if (realtime) {
				sched_param priority = {};
				priority.sched_priority = 1;
				sched_setscheduler(0, SCHED_FIFO, &priority);
			}
			dup2(out[1], STDOUT_FILENO);
			close(out[0]);
			close(out[1]);
			execv(path, argv.data());
			_exit(127);
		}
		close(out[1]);
		fd_ = out[0];
	}
	~Program()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		if (fd_ >= 0) close(fd_);
	}

	// Reads until a line ends or the output closes; "" after wait_ms.
	std::string ReadLine(int wait_ms)
	{
		std::string line;
		char c;
		while (true) {
			pollfd p = {fd_, POLLIN, 0};
			if (poll(&p, 1, wait_ms) <= 0 || read(fd_, &c, 1) != 1) return line;
			line += c;
			if (c == '\n') return line;
		}
	}

	// Waits for the end; returns the exit code and the whole output.
	int Finish(std::string *output)
	{
		char buf[4096];
		ssize_t n;
		while ((n = read(fd_, buf, sizeof(buf))) > 0) output->append(buf, n);
		int status = 0;
		waitpid(pid_, &status, 0);
		pid_ = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	void Stop()
	{
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
	}

private:
	pid_t pid_ = -1;
	int fd_ = -1;
};

const auto FreePort = support::FreeUdpPort;

const char kUsage[] =
	"usage: BandWidthSensor <operation> {options}\n"
	"operations:\n"
	"    BandWidthSensor -s {port} [address] - run as server\n"
	"    BandWidthSensor -c {port} {address} - run as client\n"
	"    BandWidthSensor -c {port} {address} {-rtt}\n";

// Parses the client's output: bandwidth and, when present, round trip.
std::vector<int> Numbers(const std::string &output)
{
	std::vector<int> values;
	size_t start = 0;
	for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
		values.push_back(std::atoi(output.substr(start, end - start).c_str()));
	return values;
}

// Two private network namespaces joined by a veth pair, the server's end
// shaped by a token bucket; removed again (with the pair) on destruction.
class ShapedLink {
public:
	static constexpr const char *kServerIp = "10.213.0.1";
	static constexpr const char *kClientIp = "10.213.0.2";

	explicit ShapedLink(int mbit)
	{
		std::string tag = std::to_string(getpid()) + "_" + std::to_string(mbit);
		server_ns_ = "ncprobe_s" + tag;
		client_ns_ = "ncprobe_c" + tag;
		if (!Run("ip netns add " + server_ns_)) {
			reason_ = "cannot make a network namespace here (needs root)";
			server_ns_.clear();
			return;
		}
		if (!Run("ip netns add " + client_ns_)) {
			reason_ = "cannot make a second network namespace";
			client_ns_.clear();
			return;
		}
		const std::string s = "ip -n " + server_ns_ + " ", c = "ip -n " + client_ns_ + " ";
		bool linked = Run(s + "link add ncps type veth peer name ncpc netns " + client_ns_) &&
			Run(s + "addr add " + kServerIp + "/30 dev ncps") &&
			Run(c + "addr add " + kClientIp + "/30 dev ncpc") &&
			Run(s + "link set lo up") && Run(c + "link set lo up") &&
			Run(s + "link set ncps up") && Run(c + "link set ncpc up");
		if (!linked) {
			reason_ = "cannot join the namespaces with a veth pair";
			return;
		}
		if (!Run("tc -n " + server_ns_ + " qdisc add dev ncps root tbf rate " +
				std::to_string(mbit) + "mbit burst 16kb latency 100ms")) {
			reason_ = "no token bucket filter (sch_tbf) here";
			return;
		}
		ready_ = true;
	}
	~ShapedLink()
	{
		if (!client_ns_.empty()) Run("ip netns del " + client_ns_);
		if (!server_ns_.empty()) Run("ip netns del " + server_ns_);
	}

	bool ready() const { return ready_; }
	const std::string &reason() const { return reason_; }
	// linkprobe with the arguments, run in the server's or the client's namespace
	std::vector<std::string> In(bool server, const std::vector<std::string> &args) const
	{
		std::vector<std::string> all = {"netns", "exec", server ? server_ns_ : client_ns_, kProgram};
		all.insert(all.end(), args.begin(), args.end());
		return all;
	}

private:
	static bool Run(const std::string &command)
	{
		return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
	}
	std::string server_ns_, client_ns_, reason_;
	bool ready_ = false;
};

const char *const kIp = "/sbin/ip";

}  // namespace

TEST(LinkprobeProgram, UsageForIncompleteOrUnknownCommands)
{
	const std::vector<std::vector<std::string>> cases = {
		{},
		{"-x"},
		{"-c", "7000"},
		{"-s"},
		{"-c"},
		{"-S", "7000"},
	};
	for (const auto &args : cases) {
		SCOPED_TRACE(args.empty() ? "no argument" : args[0] + " ...");
		Program program(args);
		std::string output;
		EXPECT_EQ(program.Finish(&output), 0);
		EXPECT_EQ(output, kUsage);
	}
}

TEST(LinkprobeProgram, ServerReportsBindFailure)
{
	int held = 0;
	int fd = support::BoundUdpSocket(&held, INADDR_ANY);
	ASSERT_GE(fd, 0);
	std::string port = std::to_string(held);
	// also text that is no address: it must not be bound to every interface
	for (const char *address : {"127.0.0.1", "*", "999.1.1.1", "zz::q"}) {
		SCOPED_TRACE(address);
		Program server({"-s", port, address});
		std::string output;
		EXPECT_EQ(server.Finish(&output), 1);
		EXPECT_EQ(output, "error: failed to bind to address\n");
	}
	close(fd);
}

TEST(LinkprobeProgram, NoServerGivesMinusOneAndTheStartingRoundTrip)
{
	// Run side by side: each waits out the 3 s give-up time.
	std::string port = std::to_string(FreePort());
	struct Case {
		std::vector<std::string> args;
		const char *output;
	} cases[] = {
		{{"-c", port, "127.0.0.1"}, "-1\n"},
		{{"-c", port, "127.0.0.1", "-rtt"}, "-1\n40\n"},
		{{"-c", port, "127.0.0.1", "-rt"}, "-1\n"},
		{{"-c", port, "127.0.0.1", "-rtt", "extra"}, "-1\n40\n"},
	};
	std::vector<Program *> runs;
	for (const Case &c : cases) runs.push_back(new Program(c.args));
	for (size_t i = 0; i < runs.size(); i++) {
		SCOPED_TRACE(cases[i].output);
		std::string output;
		EXPECT_EQ(runs[i]->Finish(&output), 0);
		EXPECT_EQ(output, cases[i].output);
		delete runs[i];
	}
}

TEST(LinkprobeProgram, ClientMeasuresItsOwnServerOnLoopback)
{
	std::unique_ptr<Program> server;
	std::string port;
	for (int attempt = 0; attempt < 5 && !server; attempt++) {
		port = std::to_string(FreePort());
		server.reset(new Program({"-s", port, "127.0.0.1"}));
		if (server->ReadLine(10000) != "running\n") server.reset();
	}
	ASSERT_TRUE(server);

	Program client({"-c", port, "127.0.0.1", "-rtt"});
	std::string output;
	EXPECT_EQ(client.Finish(&output), 0);
	std::vector<int> values = Numbers(output);
	ASSERT_EQ(values.size(), 2u) << output;
	// A loaded machine may lose datagrams on loopback, so only the range
	// is certain: something was measured, capped at the top rate.
	EXPECT_GT(values[0], 0);
	EXPECT_LE(values[0], 4096);
	EXPECT_GE(values[1], 0);
	EXPECT_LT(values[1], 1000);
	server->Stop();
}

TEST(LinkprobeProgram, MeasuresTheRateAndDelayOfAShapedLink)
{
	Brumeway::BandWidthDetect server;
	int server_port = -1;
	for (int attempt = 0; attempt < 5 && server_port < 0; attempt++) {
		int port = FreePort();
		if (server.ServiceStart(port, "127.0.0.1")) server_port = port;
	}
	ASSERT_GT(server_port, 0);

	const double rate_kb = 600;
	const int delay_ms = 40;
	fakes::UdpRelay relay(7);
	fakes::LinkShape down;
	down.rate = rate_kb * 1024;
	down.queue_bytes = static_cast<int>(down.rate * 0.03);  // 30 ms of queue
	down.delay_ms = delay_ms;
	fakes::LinkShape up;
	up.delay_ms = delay_ms;
	relay.SetShape(fakes::UdpRelay::ToClient, down);
	relay.SetShape(fakes::UdpRelay::ToServer, up);
	ASSERT_TRUE(relay.Start("127.0.0.1", server_port));

	Program client({"-c", std::to_string(relay.Port()), "127.0.0.1", "-rtt"});
	std::string output;
	EXPECT_EQ(client.Finish(&output), 0);
	std::vector<int> values = Numbers(output);
	ASSERT_EQ(values.size(), 2u) << output;

	// The printed bandwidth counts 42 bytes more per 1024-byte datagram
	// (+4 %); a late client's window runs a little longer.
	EXPECT_GE(values[0], rate_kb * 0.75) << output;
	EXPECT_LE(values[0], rate_kb * 1.25) << output;
	// Round trip: both delays plus up to the 30 ms of queue, smoothed.
	EXPECT_GE(values[1], 2 * delay_ms - 10) << output;
	EXPECT_LE(values[1], 2 * delay_ms + 150) << output;
	relay.Stop();
	server.ServiceStop();
}

// Through a token bucket with 100 ms of queue, the previous step's datagrams
// still queued when a step starts must not be counted in its window: the
// figure is the shaped rate (the bucket and the figure both count the
// datagram with its 42 bytes of headers).
//
// Both ends run at a real-time priority: they are the instrument. On a
// machine whose processors other programs keep busy, a sender left waiting
// leaves the link idle inside the window (with both ends at nice 15 beside
// busy loops on two processors the figure fell to 370-430 KB/s of 610), and
// a client left waiting closes its window late; the figure then says how
// busy the machine was, which the bounds are not about. Given the processor
// when they ask for it, the figure stays within the bounds (621-623 KB/s of
// 610 under the same load).
//
// What no priority of theirs covers can still stop the link for a moment:
// the bucket's timer work run on an ordinary kernel thread, a virtual
// machine's processor taken away by its host. A figure outside the bounds
// is therefore measured again, on a new link with a new server, up to three
// times. What the test is there for is outside them every time: a window
// that counts datagrams from before it (1,618-1,629 KB/s of 1,465), or one
// that misses some.
//
// Whether this machine can make the links at all is asked once, before any
// figure: a link that cannot be made later is a failure, or a figure
// already outside the bounds could end as a skip.
TEST(LinkprobeProgram, MeasuresATokenBucketLinkWithinFivePercent)
{
	if (access(kIp, X_OK) != 0) GTEST_SKIP() << "no " << kIp << " (iproute2)";
	for (int mbit : {5, 12}) {
		ShapedLink link(mbit);
		if (!link.ready()) GTEST_SKIP() << link.reason();
	}
	for (int mbit : {5, 12}) {
		SCOPED_TRACE(std::to_string(mbit) + " Mbit/s");
		const double shaped_kb = mbit * 1000000.0 / 8 / 1024;
		std::string figures;  // every figure measured, for the failure
		bool within = false;
		for (int attempt = 0; attempt < 3 && !within; attempt++) {
			ShapedLink link(mbit);
			ASSERT_TRUE(link.ready()) << link.reason() << "; measured before (KB/s):" << figures;

			const std::string port = "7101";
			Program server(link.In(true, {"-s", port, ShapedLink::kServerIp}), kIp, true);
			ASSERT_EQ(server.ReadLine(10000), "running\n");
			Program client(link.In(false, {"-c", port, ShapedLink::kServerIp}), kIp, true);
			std::string output;
			EXPECT_EQ(client.Finish(&output), 0);
			std::vector<int> values = Numbers(output);
			ASSERT_EQ(values.size(), 1u) << output;
			figures += " " + std::to_string(values[0]);
			within = values[0] >= shaped_kb * 0.95 && values[0] <= shaped_kb * 1.05;
			server.Stop();
		}
		EXPECT_TRUE(within) << "measured (KB/s):" << figures << "; shaped: " << shaped_kb;
	}
}
