// linkprobe: measures downstream bandwidth and round-trip time against a
// probe server (-c), or is that server (-s).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "system/inetbase.h"
#include "testing/help.h"
#include "tools/BandWidthDetect.h"

namespace {

int RunServer(int argc, char *argv[])
{
	Brumeway::BandWidthDetect server;
	if (argc < 3) {
		help();
		return 0;
	}
	int port = atoi(argv[2]);
	const char *address = argc > 3 ? argv[3] : NULL;
	if (!server.ServiceStart(port, address)) {
		printf("error: failed to bind to address\n");
		return 1;
	}
	printf("running\n");
	fflush(stdout);
	// Serves until the process is ended from outside.
	for (;;) isleep(1000);
}

int RunClient(int argc, char *argv[])
{
	Brumeway::BandWidthClient client;
	if (argc < 4) {
		help();
		return 0;
	}
	int port = atoi(argv[2]);
	const char *address = argv[3];
	bool want_rtt = argc > 4 && strcmp(argv[4], "-rtt") == 0;
	if (!client.DetectStart(address, port)) {
		printf("error: failed to connect server\n");
		return 2;
	}
	while (!client.CheckFinish()) client.DetectUpdate(10);
	printf("%d\n", client.GetBandWidth());
	if (want_rtt) printf("%d\n", client.GetRtt());
	return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
	isocket_init();
	if (argc < 2) {
		help();
		return 0;
	}
	if (strcmp(argv[1], "-s") == 0) return RunServer(argc, argv);
	if (strcmp(argv[1], "-c") == 0) return RunClient(argc, argv);
	help();
	return 0;
}
