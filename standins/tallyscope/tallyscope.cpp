/*
 * Looks up GetClientStaticInfo among the process's global symbols when the library loads. If the
 * symbol is there, it starts a thread that reads a zeroed record, with its leading bytes marked,
 * through that export: once at the start and then every second until the library unloads. The
 * exported functions read the count and a copy of the last record under the sampler's single
 * mutex.
 */
#include "tallyscope.h"

#include <dlfcn.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../client/ClientStaticInfo.h"

namespace {

// The first bytes of the record belong to the caller: the module marks
// them and expects them back unchanged.
const char kMark[8] = {'t', 'a', 'l', 'l', 'y', 's', 'c', 'p'};

class Sampler {
public:
	Sampler()
	{
		_read = (GetClientStaticInfoFn)dlsym(RTLD_DEFAULT, "GetClientStaticInfo");
		// Without the export no thread starts, and the count stays 0.
		if (!_read) return;
		// Sampling starts on the module's own thread, not under the loader.
		_thread = std::thread(&Sampler::Run, this);
	}
	// Setting _stop under the lock before notifying means a wake cannot slip between the thread's
	// check and its wait.
	~Sampler()
	{
		{
			std::lock_guard<std::mutex> guard(_lock);
			_stop = true;
		}
		_wake.notify_all();
		if (_thread.joinable()) _thread.join();
	}

	int count()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _count;
	}
	int last(void *record, int size)
	{
		std::lock_guard<std::mutex> guard(_lock);
		if (_count == 0 || !record || size < (int)sizeof(ClientStaticInfo)) return 0;
		memcpy(record, &_last, sizeof(_last));
		return 1;
	}

private:
	void Sample()
	{
		ClientStaticInfo info;
		memset(&info, 0, sizeof(info));
		memcpy(info.callerOwned, kMark, sizeof(kMark));
		_read(&info);
		std::lock_guard<std::mutex> guard(_lock);
		_last = info;
		_count++;
	}
	void Run()
	{
		Sample();
		std::unique_lock<std::mutex> lock(_lock);
		while (!_stop) {
			_wake.wait_for(lock, std::chrono::seconds(1));
			if (_stop) break;
			// Sample takes _lock itself, so the loop releases the lock around the call.
			lock.unlock();
			Sample();
			lock.lock();
		}
	}

	GetClientStaticInfoFn _read = nullptr;
	std::mutex _lock;
	std::condition_variable _wake;
	bool _stop = false;
	int _count = 0;
	ClientStaticInfo _last;
	std::thread _thread;
};

Sampler g_sampler;

}  // namespace

TALLYSCOPE_API int tallyscope_sample_count(void)
{
	return g_sampler.count();
}

TALLYSCOPE_API int tallyscope_last_sample(void *record, int size)
{
	return g_sampler.last(record, size);
}
