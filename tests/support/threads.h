// Counting this process's threads, to see that what a test started has
// been joined.
#ifndef TESTS_SUPPORT_THREADS_H
#define TESTS_SUPPORT_THREADS_H

#include <dirent.h>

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

#endif
