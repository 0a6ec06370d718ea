// Reading a log that a RepeatedWarning wrote: the first line of each
// period as it was, then "<that line>: N more like it in T ms" for the
// lines only counted.
#ifndef TESTS_SUPPORT_REPEATED_LINES_H
#define TESTS_SUPPORT_REPEATED_LINES_H

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

namespace support {

struct RepeatedLines {
	std::vector<std::string> lines;  // every line holding the marker
	unsigned long long firsts = 0;   // written as they were
	int summaries = 0;
	unsigned long long summarised = 0;   // the counts the summaries carry
	std::vector<std::string> malformed;  // a summary without a count
};

// The lines of the log that hold the marker, told apart and added up.
inline RepeatedLines ReadRepeatedLines(const std::string &log, const std::string &marker)
{
	RepeatedLines found;
	std::istringstream in(log);
	for (std::string line; std::getline(in, line);) {
		if (line.find(marker) == std::string::npos) continue;
		found.lines.push_back(line);
		const size_t tail = line.find(" more like it in");
		if (tail == std::string::npos) {
			found.firsts++;
			continue;
		}
		found.summaries++;
		const size_t count = line.rfind(": ", tail);
		unsigned long long n = 0;
		if (count != std::string::npos && sscanf(line.c_str() + count, ": %llu more like it in", &n) == 1)
			found.summarised += n;
		else
			found.malformed.push_back(line);
	}
	return found;
}

}  // namespace support

#endif
