// A program whose first thread ends while a second one runs on. The first
// thread of a process stays listed in /proc/self/task after its end, a
// zombie the kernel marks as exiting, until the whole process ends: a thread
// held in its exit for as long as the program wants, which a joined thread
// is only for a moment. The second thread prints what ProcessThreadCount()
// (support/threads.h) counts before and after that end, as "before after",
// and ends the process; it prints "stuck" instead if the first thread was
// not seen to end within a minute.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/threads.h"

namespace {

pid_t g_first;
int g_proceed[2];

// The state letter in the stat line of the first thread: 'Z' once it ended.
char FirstThreadState()
{
	const std::string path = "/proc/self/task/" + std::to_string(g_first) + "/stat";
	FILE *file = fopen(path.c_str(), "r");
	if (file == nullptr) return 0;
	char line[512];
	const size_t length = fread(line, 1, sizeof(line) - 1, file);
	fclose(file);
	line[length] = 0;
	const char *afterName = strrchr(line, ')');
	return afterName != nullptr && afterName[1] == ' ' ? afterName[2] : 0;
}

void *Count(void *)
{
	const int before = ProcessThreadCount();
	// The first thread ends only now: it was counted above as running.
	if (write(g_proceed[1], "x", 1) != 1) _exit(1);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
	while (FirstThreadState() != 'Z') {
		if (std::chrono::steady_clock::now() > deadline) {
			printf("stuck\n");
			fflush(stdout);
			_exit(2);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	printf("%d %d\n", before, ProcessThreadCount());
	fflush(stdout);
	// At once: the first thread, ended, runs no exit handlers.
	_exit(0);
}

}  // namespace

int main()
{
	g_first = getpid();
	if (pipe(g_proceed) != 0) return 1;
	pthread_t counter;
	if (pthread_create(&counter, nullptr, Count, nullptr) != 0) return 1;
	char byte;
	if (read(g_proceed[0], &byte, 1) != 1) return 1;
	pthread_exit(nullptr);
}
