/*
 * Implements the two thread owners with one mutex each. LoopThread's stop flag and WorkerThreads'
 * busy count change only under that mutex and wake waiters through a condition variable. Threads
 * are joined after the lock is released.
 */
#include "OwnedThreads.h"

#include <chrono>
#include <vector>

LoopThread::~LoopThread()
{
	stop();
}

bool LoopThread::start(std::function<void()> body)
{
	std::lock_guard<std::mutex> guard(_lock);
	if (_thread.joinable()) return false;
	_stop = false;
	_thread = std::thread(std::move(body));
	return true;
}

void LoopThread::stop()
{
	std::thread ending;
	{
		std::lock_guard<std::mutex> guard(_lock);
		if (!_thread.joinable()) return;
		_stop = true;
		// The thread is moved out under the lock and joined outside it, so the body can still take
		// the lock in waitFor on its way out. A second stop finds nothing to join.
		ending.swap(_thread);
	}
	_wake.notify_all();
	ending.join();
}

bool LoopThread::waitFor(int ms)
{
	std::unique_lock<std::mutex> lock(_lock);
	// wait_for with a predicate returns the predicate's value. Negated, the result is true only
	// after a full ms without a stop.
	return !_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _stop; });
}

bool LoopThread::running()
{
	std::lock_guard<std::mutex> guard(_lock);
	return _thread.joinable();
}

WorkerThreads::~WorkerThreads()
{
	std::list<Worker> all;
	{
		std::lock_guard<std::mutex> guard(_lock);
		all.swap(_workers);
	}
	for (Worker &w : all) w.thread.join();
}

void WorkerThreads::joinDone(std::unique_lock<std::mutex> &lock)
{
	std::vector<std::thread> done;
	for (auto it = _workers.begin(); it != _workers.end();) {
		if (it->done) {
			done.push_back(std::move(it->thread));
			it = _workers.erase(it);
		} else {
			++it;
		}
	}
	// A finished worker may still be on its way out of the thread: joined
	// without the lock it took for its last step.
	lock.unlock();
	for (std::thread &t : done) t.join();
	lock.lock();
}

void WorkerThreads::start(std::function<void()> work)
{
	std::unique_lock<std::mutex> lock(_lock);
	joinDone(lock);
	_workers.emplace_back();
	// A std::list keeps this pointer valid while other workers are erased.
	Worker *worker = &_workers.back();
	// The worker counts as busy before its thread exists. If std::thread throws, both the entry
	// and the count are undone.
	_busy++;
	try {
		worker->thread = std::thread([this, worker, work]() {
			work();
			std::lock_guard<std::mutex> guard(_lock);
			worker->done = true;
			_busy--;
			_finished.notify_all();
		});
	} catch (...) {
		_workers.pop_back();
		_busy--;
		throw;
	}
}

int WorkerThreads::joinAll(int ms)
{
	std::unique_lock<std::mutex> lock(_lock);
	_finished.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _busy == 0; });
	joinDone(lock);
	return _busy;
}

int WorkerThreads::count()
{
	std::lock_guard<std::mutex> guard(_lock);
	return (int)_workers.size();
}
