// The thread whose destruction ends its event loop and joins it.
#include "linux/cthread.h"

#include "platform/platform_fixture.h"

#include <QSemaphore>
#include <QTimer>

#include <atomic>

using CThreadTest = PlatformTest;

TEST_F(CThreadTest, DestructionEndsTheLoopAndJoins)
{
	std::atomic<bool> finished{false};
	QSemaphore running;
	auto *thread = new CThread;
	QObject::connect(thread, &QThread::started, [&running] { running.release(); });
	QObject::connect(thread, &QThread::finished, [&finished] { finished = true; });
	thread->start();
	ASSERT_TRUE(running.tryAcquire(1, 5000));
	// Work queued to the thread's loop runs there.
	QObject worker;
	worker.moveToThread(thread);
	QSemaphore ran;
	QTimer::singleShot(0, &worker, [&ran] { ran.release(); });
	EXPECT_TRUE(ran.tryAcquire(1, 5000));
	EXPECT_TRUE(thread->isRunning());
	delete thread;  // neither quit nor wait was called
	EXPECT_TRUE(finished);
}
