// help: the usage text of linkprobe.
#ifndef NETCORE_TESTING_HELP_H
#define NETCORE_TESTING_HELP_H

void help();

#endif
