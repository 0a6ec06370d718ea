/*
 * Turns option strings into OptionId/value pairs. ParseOptions cuts the text at ';', ',', CR or
 * LF, splits each piece at its first '=', trims blanks, lowercases the key and looks it up in
 * OPTION_KEYS. Values "true" and "false" become 1 and 0; anything else is read as a number. Pairs
 * are appended in string order.
 */
#include "rudp/options.h"

#include <string.h>

#include <string>

#include "system/imemdata.h"

namespace Rudp {

// Parsing this string yields fec.n=5 before fec.k=4, in that order.
const char *const CLIENT_OPTIONS =
	"session.nodelay=1;arq.interval=1;arq.nodelay=1;arq.resend=2;arq.nc=1;fec.n=5;fec.k=4";

namespace {

struct OptionKey {
	const char *key;
	int id;
};

// Keys are lower case, and lookup by OptionIdOf is exact.
const OptionKey OPTION_KEYS[] = {
	{"session.nodelay", OPT_SESSION_NODELAY},
	{"arq.interval", OPT_ARQ_INTERVAL},
	{"arq.nodelay", OPT_ARQ_NODELAY},
	{"arq.resend", OPT_ARQ_RESEND},
	{"arq.nc", OPT_ARQ_NC},
	{"arq.sndwnd", OPT_ARQ_SNDWND},
	{"arq.rcvwnd", OPT_ARQ_RCVWND},
	{"arq.minrto", OPT_ARQ_MINRTO},
	{"arq.log", OPT_ARQ_LOG},
	{"arq.stream", OPT_ARQ_STREAM},
	{"tcp.nodelay", OPT_TCP_NODELAY},
	{"tcp.bufsize", OPT_TCP_BUFSIZE},
	{"nack.bufsize", OPT_NACK_BUFSIZE},
	{"nack.log", OPT_NACK_LOG},
	{"nack.skipsize", OPT_NACK_SKIPSIZE},
	{"combine.limit", OPT_COMBINE_LIMIT},
	{"combine.period", OPT_COMBINE_PERIOD},
	{"feature.local", OPT_FEATURE_LOCAL},
	{"fec.maxbufsize", OPT_FEC_MAXBUFSIZE},
	{"fec.itemnum", OPT_FEC_ITEMNUM},
	{"fec.maxk", OPT_FEC_MAXK},
	{"fec.enable", OPT_FEC_ENABLE},
	{"fec.sorted", OPT_FEC_SORTED},
	{"fec.lostrate", OPT_FEC_LOSTRATE},
	{"fec.k", OPT_FEC_K},
	{"fec.n", OPT_FEC_N},
	{"fec.dynamic", OPT_FEC_DYNAMIC},
};

bool IsBlank(char c)
{
	return c == '\r' || c == '\n' || c == '\t' || c == ' ';
}

// A string made only of blanks trims to empty.
std::string Trim(const std::string &text)
{
	size_t begin = 0, end = text.size();
	while (begin < end && IsBlank(text[begin])) begin++;
	while (end > begin && IsBlank(text[end - 1])) end--;
	return text.substr(begin, end - begin);
}

bool IsSeparator(char c)
{
	return c == '\n' || c == '\r' || c == ';' || c == ',';
}

}

// Linear search with a case-sensitive comparison; ParseOptions lowercases keys before calling it.
int OptionIdOf(const char *key)
{
	for (const OptionKey &entry : OPTION_KEYS) {
		if (strcmp(entry.key, key) == 0) return entry.id;
	}
	return -1;
}

bool ParseOptions(const char *text, std::vector<int> &ids, std::vector<int> &values)
{
	// Null text adds nothing and still reports success.
	if (text == NULL) return true;
	const char *p = text;
	while (*p) {
		const char *end = p;
		while (*end && !IsSeparator(*end)) end++;
		std::string piece(p, end);
		// Steps past the separator, or stays on the terminating NUL at the end.
		p = *end ? end + 1 : end;

		size_t equal = piece.find('=');
		// Empty pieces such as those between ";;" are skipped, as are pieces without '='. Unknown
		// keys are skipped below.
		if (piece.empty() || equal == std::string::npos) continue;
		std::string key = Trim(piece.substr(0, equal));
		std::string value = Trim(piece.substr(equal + 1));
		for (char &c : key) {
			if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
		}
		int id = OptionIdOf(key.c_str());
		if (id < 0) continue;
		// Only the key is lowercased, so a value of "True" falls through to the numeric
		// conversion.
		int number;
		if (value == "true") number = 1;
		else if (value == "false") number = 0;
		else number = (int)istrtol(value.c_str(), NULL, 0);
		ids.push_back(id);
		values.push_back(number);
	}
	// The result is true in every case; callers learn what was recognised from the vectors.
	return true;
}

}
