// bench_rudp: round-trip time of 64-byte messages through a Rudp client and
// the loopback Rudp server, with a relay dropping datagrams at random, and
// the client's CPU time while idle.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fakes/FakeRudpServer.h"
#include "fakes/UdpRelay.h"
#include "rudp/rudpclient.h"

namespace {

const int kRounds = 300;
const int kIdleSeconds = 2;

double NowMs()
{
	using namespace std::chrono;
	return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuMs()
{
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

bool Establish(Rudp::RudpClient &client, int port)
{
	if (!client.connect("127.0.0.1", port)) return false;
	client.set_options();
	double end = NowMs() + 10000;
	while (NowMs() < end) {
		client.update();
		if (client.state() == Rudp::Session::STATE_ESTABLISHED) return true;
		client.wait(1);
	}
	return false;
}

// one message out, its echo back; -1 when it never came
double RoundTrip(Rudp::RudpClient &client, const std::string &message)
{
	double start = NowMs();
	{
		System::CriticalScope scope(client.lock());
		if (!client.send(message.data(), (int)message.size())) return -1;
	}
	char buffer[Rudp::RudpClient::RECV_LIMIT];
	// Each round gets 10 seconds; anything received that is not this round's ARQ echo is thrown
	// away and polling goes on.
	while (NowMs() - start < 10000) {
		client.update();
		int carrier = 0;
		int size = client.recv(&carrier, buffer);
		if (size == (int)message.size() && carrier == Rudp::Session::CARRIER_ARQ &&
			std::string(buffer, (size_t)size) == message) {
			return NowMs() - start;
		}
		// The loop sleeps only when nothing was read, so datagrams that arrive back to back are
		// drained without a 1 ms pause between them.
		if (size < 0) client.wait(1);
	}
	return -1;
}

double Percentile(std::vector<double> values, double p)
{
	// When every round at a loss level was lost, the table shows 0 rather than indexing an empty
	// vector.
	if (values.empty()) return 0;
	std::sort(values.begin(), values.end());
	// Nearest rank with rounding. With 300 samples, p=0.99 gives 0.99*299+0.5 = 296.51, which is
	// index 296; p=0.5 gives index 150.
	size_t index = (size_t)(p * (double)(values.size() - 1) + 0.5);
	return values[std::min(index, values.size() - 1)];
}

}

int main()
{
	fakes::FakeRudpServer server;
	if (!server.Start()) {
		fprintf(stderr, "bench_rudp: cannot start the server\n");
		return 1;
	}
	printf("Rudp round trip of 64-byte messages (%d each)\n", kRounds);
	printf("%8s %10s %10s %8s\n", "loss", "p50 ms", "p99 ms", "lost");
	const double losses[] = {0.0, 0.05, 0.10, 0.20};
	for (double loss : losses) {
		fakes::UdpRelay relay(17);
		if (!relay.Start("127.0.0.1", server.Port())) {
			fprintf(stderr, "bench_rudp: cannot start the relay\n");
			return 1;
		}
		fakes::LinkShape shape;
		shape.loss = loss;
		relay.SetShape(shape);
		// A new client and relay for each loss level keep retransmission state from one level out
		// of the next.
		Rudp::RudpClient client(&NetKit::Trace::Null);
		if (!Establish(client, relay.Port())) {
			fprintf(stderr, "bench_rudp: no connection at %.0f%% loss\n", loss * 100);
			return 1;
		}
		std::vector<double> times;
		int lost = 0;
		for (int i = 0; i < kRounds; i++) {
			// Each message begins with its round number, so a late echo from an earlier round
			// fails the comparison in RoundTrip and is not counted as this round's answer.
			std::string message = std::to_string(i) + ":";
			message.resize(64, 'r');
			double t = RoundTrip(client, message);
			if (t < 0) lost++;
			else times.push_back(t);
		}
		printf("%7.0f%% %10.2f %10.2f %8d\n", loss * 100, Percentile(times, 0.50),
			Percentile(times, 0.99), lost);
		client.disconnect();
		client.update();
		relay.Stop();
	}

	// idle: the control channel's loop of update and a 1 ms wait
	Rudp::RudpClient client(&NetKit::Trace::Null);
	// The idle run connects straight to the server, with no relay between them.
	if (!Establish(client, server.Port())) {
		fprintf(stderr, "bench_rudp: no connection for the idle run\n");
		return 1;
	}
	// This clock counts only the main thread, where update and wait run; 40 ms of CPU over the 2
	// seconds prints 20.00 ms per second.
	double cpu_start = ThreadCpuMs();
	double end = NowMs() + kIdleSeconds * 1000.0;
	while (NowMs() < end) {
		client.update();
		client.wait(1);
	}
	double cpu = ThreadCpuMs() - cpu_start;
	printf("idle client CPU: %.2f ms per second\n", cpu / kIdleSeconds);
	server.Stop();
	return 0;
}
