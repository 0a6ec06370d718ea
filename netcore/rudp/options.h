// Rudp option keys and the parser of option strings such as
// "session.nodelay=1;arq.interval=1".
#ifndef NETCORE_RUDP_OPTIONS_H
#define NETCORE_RUDP_OPTIONS_H

#include <vector>

namespace Rudp {

enum OptionId {
	OPT_SESSION_NODELAY = 0x1001,
	OPT_ARQ_INTERVAL = 0x1002,
	OPT_ARQ_NODELAY = 0x1003,
	OPT_ARQ_RESEND = 0x1004,
	OPT_ARQ_NC = 0x1005,
	OPT_ARQ_SNDWND = 0x1006,
	OPT_ARQ_RCVWND = 0x1007,
	OPT_ARQ_MINRTO = 0x1008,
	OPT_ARQ_LOG = 0x1009,
	OPT_ARQ_STREAM = 0x100C,
	OPT_TCP_NODELAY = 0x1010,
	OPT_TCP_BUFSIZE = 0x1011,
	OPT_NACK_BUFSIZE = 0x1012,
	OPT_NACK_LOG = 0x1013,
	OPT_NACK_SKIPSIZE = 0x1014,
	OPT_COMBINE_LIMIT = 0x1022,
	OPT_COMBINE_PERIOD = 0x1023,
	OPT_FEATURE_LOCAL = 0x1084,
	OPT_FEC_MAXBUFSIZE = 0x1100,
	OPT_FEC_ITEMNUM = 0x1101,
	OPT_FEC_MAXK = 0x1102,
	OPT_FEC_ENABLE = 0x1103,
	OPT_FEC_SORTED = 0x1104,
	OPT_FEC_LOSTRATE = 0x1107,
	OPT_FEC_K = 0x1108,
	OPT_FEC_N = 0x1109,
	OPT_FEC_DYNAMIC = 0x110A,
};

// the string every client session is configured with
extern const char *const CLIENT_OPTIONS;

// the identifier of a key (exact, lower case), or -1 when unknown
int OptionIdOf(const char *key);

// fills ids and values with the recognised pairs in string order
bool ParseOptions(const char *text, std::vector<int> &ids, std::vector<int> &values);

}

#endif
