/*
 * Thin pthread and libc wrappers behind the engine's platform calls: threads with a cooperative
 * stop flag, thread names, a manual-reset event, a host lookup and 64-bit byte order. Platform
 * start and clean-up have nothing to do.
 */
#include "PlatformThreads.h"

#include <endian.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "EngineLog.h"

namespace {

struct ThreadParameters {
	PltThreadEntry entry;
	void *context;
	char name[64];
};

void *threadTrampoline(void *arg)
{
	ThreadParameters *params = (ThreadParameters *)arg;
	setThreadName(params->name);
	params->entry(params->context);
	// The new thread owns the parameters and frees them after entry returns. On a failed create,
	// PltCreateThread frees them instead.
	free(params);
	return nullptr;
}

}  // namespace

int PltCreateThread(const char *name, PltThreadEntry entry, PltThread *thread)
{
	ThreadParameters *params = (ThreadParameters *)malloc(sizeof(ThreadParameters));
	if (params == nullptr) return -1;
	params->entry = entry;
	params->context = nullptr;
	// The name is cut to 63 characters here and to 15 by setThreadName.
	snprintf(params->name, sizeof(params->name), "%s", name ? name : "");
	thread->stopFlag.store(0);
	if (pthread_create(&thread->handle, nullptr, threadTrampoline, params) != 0) {
		free(params);
		thread->started = false;
		return -1;
	}
	thread->started = true;
	return 0;
}

void PltInterruptThread(PltThread *thread)
{
	// Only sets the flag; the thread ends when its body polls PltIsThreadInterrupted.
	thread->stopFlag.store(1);
}

bool PltIsThreadInterrupted(PltThread *thread)
{
	return thread->stopFlag.load() != 0;
}

bool PltIsCurrentThread(const PltThread *thread)
{
	return thread->started && pthread_equal(thread->handle, pthread_self());
}

void PltJoinThread(PltThread *thread)
{
	if (thread->started) {
		pthread_join(thread->handle, nullptr);
		// Clearing started makes a second join a no-op.
		thread->started = false;
	}
}

void PltCloseThread(PltThread *thread)
{
	thread->started = false;
}

void setThreadName(const char *name)
{
	// The kernel keeps 15 characters and the terminator.
	char shortName[16];
	snprintf(shortName, sizeof(shortName), "%s", name ? name : "");
	pthread_setname_np(pthread_self(), shortName);
}

void PltManualResetEvent::set()
{
	{
		std::lock_guard<std::mutex> guard(_mutex);
		_signalled = true;
	}
	_cond.notify_all();
}

void PltManualResetEvent::reset()
{
	std::lock_guard<std::mutex> guard(_mutex);
	_signalled = false;
}

void PltManualResetEvent::wait()
{
	std::unique_lock<std::mutex> lock(_mutex);
	// Returns at once while the event is set, and it stays set for every waiter until reset.
	_cond.wait(lock, [this] { return _signalled; });
}

bool PltManualResetEvent::isSet()
{
	std::lock_guard<std::mutex> guard(_mutex);
	return _signalled;
}

int initializePlatform(void)
{
	return 0;
}

void cleanupPlatform(void)
{
}

int resolveHostName(const char *host)
{
	struct addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_DGRAM;
	hints.ai_flags = AI_ADDRCONFIG;
	struct addrinfo *result = nullptr;
	// Only checks that the host resolves. Returns getaddrinfo's error code, -1 for an empty result
	// and 0 otherwise.
	int err = getaddrinfo(host, nullptr, &hints, &result);
	if (err != 0) {
		ENGINE_LOG("getaddrinfo(%s) failed: %d\n", host, err);
		return err;
	}
	if (result == nullptr) {
		ENGINE_LOG("getaddrinfo(%s) returned success without addresses\n", host);
		return -1;
	}
	freeaddrinfo(result);
	return 0;
}

uint64_t byteSwapLongLong(int bufferOrder, uint64_t value)
{
	// Example: on a little-endian host, big order reverses the eight bytes and little order
	// returns the value unchanged.
	return bufferOrder == BYTE_ORDER_BIG ? htobe64(value) : htole64(value);
}
