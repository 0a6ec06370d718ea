/*
 * Prints the usage text to stdout: server mode takes a port and an optional bind address; client
 * mode takes a port and a server address.
 */
#include "testing/help.h"

#include <stdio.h>

void help()
{
	printf("usage: BandWidthSensor <operation> {options}\n");
	printf("operations:\n");
	printf("    BandWidthSensor -s {port} [address] - run as server\n");
	printf("    BandWidthSensor -c {port} {address} - run as client\n");
	// With -rtt, the client prints the round-trip time on a second line after the bandwidth.
	printf("    BandWidthSensor -c {port} {address} {-rtt}\n");
}
