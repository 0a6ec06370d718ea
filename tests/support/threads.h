// Counting this process's threads, to see that what a test started has
// been joined, and looking for one by name.
#ifndef TESTS_SUPPORT_THREADS_H
#define TESTS_SUPPORT_THREADS_H

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>

// Threads of this process now.
inline int ProcessThreadCount()
{
	int n = 0;
	if (DIR *dir = opendir("/proc/self/task")) {
		while (struct dirent *entry = readdir(dir)) n += entry->d_name[0] != '.';
		closedir(dir);
	}
	return n;
}

// The count to come back to after a test's threads are joined. A thread
// started and joined first: a sanitizer's runtime starts a helper thread of
// its own with the process's first one.
inline int ThreadBaseline()
{
	std::thread([] {}).join();
	return ProcessThreadCount();
}

// True while a thread of this process has the name.
inline bool ProcessHasThreadNamed(const char *name)
{
	bool found = false;
	if (DIR *dir = opendir("/proc/self/task")) {
		while (struct dirent *entry = readdir(dir)) {
			if (entry->d_name[0] == '.') continue;
			std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
			char comm[32] = {0};
			if (FILE *file = fopen(path.c_str(), "r")) {
				if (fgets(comm, sizeof(comm), file) != nullptr) comm[strcspn(comm, "\n")] = 0;
				fclose(file);
			}
			found = found || strcmp(comm, name) == 0;
		}
		closedir(dir);
	}
	return found;
}

#endif
