// OwnedThreads: the two shapes of thread the client starts outside the
// engine's own start and stop pairs, each owned by an object that ends and
// joins it, so that nothing runs on once its owner's shutdown has returned.
//
// LoopThread runs one body that waits between rounds through waitFor; stop
// wakes that wait at once, and the body sees false and returns.
//
// WorkerThreads runs one-shot work items, each on a thread of its own.
// Finished ones are joined whenever a new one starts; joinAll waits a bounded
// time for the rest. A worker that is still busy past that bound (a dialog
// nobody answers, a download that hangs) stays owned and is not waited for:
// it must not keep the program from ending.
#ifndef PLAYWIRE_OWNEDTHREADS_H
#define PLAYWIRE_OWNEDTHREADS_H

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class LoopThread {
public:
	LoopThread() = default;
	~LoopThread();
	LoopThread(const LoopThread &) = delete;
	LoopThread &operator=(const LoopThread &) = delete;

	// Starts body on the thread; false (and nothing started) while a body
	// still runs.
	bool start(std::function<void()> body);
	// Asks the body to end, wakes its wait and joins it. Not from the body.
	void stop();
	// The body's pause: waits up to ms, true unless a stop was asked (then
	// it returns false at once).
	bool waitFor(int ms);
	bool running();

private:
	std::mutex _lock;
	std::condition_variable _wake;
	bool _stop = false;
	std::thread _thread;
};

class WorkerThreads {
public:
	WorkerThreads() = default;
	// Joins every worker: an owner that may outlive busy workers is never
	// destroyed (see the file comment).
	~WorkerThreads();
	WorkerThreads(const WorkerThreads &) = delete;
	WorkerThreads &operator=(const WorkerThreads &) = delete;

	// Runs work on a new thread, after joining the workers that are done.
	void start(std::function<void()> work);
	// Waits up to ms for every worker to finish and joins them; the number
	// still busy after that (0 when all ended).
	int joinAll(int ms);
	// Workers started and not yet joined.
	int count();

private:
	struct Worker {
		std::thread thread;
		bool done = false;
	};
	void joinDone(std::unique_lock<std::mutex> &lock);

	std::mutex _lock;
	std::condition_variable _finished;
	std::list<Worker> _workers;
	int _busy = 0;
};

#endif
