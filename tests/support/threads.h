// Counting this process's threads, to see that what a test started has
// been joined, and looking for one by name.
#ifndef TESTS_SUPPORT_THREADS_H
#define TESTS_SUPPORT_THREADS_H

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>

// True when the kernel has begun ending the thread (PF_EXITING in the flags,
// the ninth field of its stat line), or when it is gone already.
inline bool ThreadEnding(const char *tid)
{
	const std::string path = std::string("/proc/self/task/") + tid + "/stat";
	FILE *file = fopen(path.c_str(), "r");
	if (file == nullptr) return true;
	char line[512];
	const size_t length = fread(line, 1, sizeof(line) - 1, file);
	fclose(file);
	line[length] = 0;
	// The name, in parentheses, may hold spaces and parentheses itself.
	const char *afterName = strrchr(line, ')');
	unsigned long flags = 0;
	if (afterName == nullptr || sscanf(afterName + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) != 1) return false;
	return (flags & 0x4) != 0;
}

// Threads of this process now. One already ending is not counted: its
// pthread_join returns while the kernel still tears it down, and on a busy
// machine it stays in /proc/self/task for a while after its join.
inline int ProcessThreadCount()
{
	int n = 0;
	if (DIR *dir = opendir("/proc/self/task")) {
		while (struct dirent *entry = readdir(dir)) n += entry->d_name[0] != '.' && !ThreadEnding(entry->d_name);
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
