// Counting this process's threads, to see that what a test started has
// been joined.
#ifndef TESTS_SUPPORT_THREADS_H
#define TESTS_SUPPORT_THREADS_H

#include <dirent.h>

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

#endif
