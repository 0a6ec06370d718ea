// A stand-in for a program that another program starts: it writes the
// descriptors it was started with, and with "--stdin" what arrived on its
// standard input up to its end, into the file named by its first argument.
//
//   fd_report <file> [--stdin]
//
// The file holds "fds:" and the open descriptor numbers in ascending order
// on its first line, then, with "--stdin", the input as it came. It is
// written beside and renamed into place, so a reader never sees half of it.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	const bool withInput = argc > 2 && std::strcmp(argv[2], "--stdin") == 0;

	std::vector<int> open;
	DIR *dir = opendir("/proc/self/fd");
	if (!dir)
		return 3;
	const int own = dirfd(dir);
	while (dirent *entry = readdir(dir)) {
		if (entry->d_name[0] == '.')
			continue;
		const int fd = std::atoi(entry->d_name);
		if (fd != own)
			open.push_back(fd);
	}
	closedir(dir);
	std::sort(open.begin(), open.end());

	std::string text = "fds:";
	for (int fd : open)
		text += " " + std::to_string(fd);
	text += "\n";
	if (withInput) {
		char buffer[4096];
		ssize_t n;
		while ((n = read(0, buffer, sizeof(buffer))) > 0)
			text.append(buffer, size_t(n));
	}

	const std::string part = std::string(argv[1]) + ".part";
	FILE *out = std::fopen(part.c_str(), "wb");
	if (!out)
		return 4;
	const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
	if (std::fclose(out) != 0 || !written)
		return 4;
	return std::rename(part.c_str(), argv[1]) == 0 ? 0 : 4;
}
