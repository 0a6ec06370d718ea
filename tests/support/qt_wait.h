// Waiting in Qt tests: the event loop runs until a condition holds.
#ifndef TESTS_SUPPORT_QT_WAIT_H
#define TESTS_SUPPORT_QT_WAIT_H

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Runs the event loop until done() holds or the safety limit passes;
// returns done(). Deferred deletions made meanwhile are carried out.
template <class Pred>
bool spinUntil(Pred done, int limitMs = 15000)
{
	if (done())
		return true;
	QEventLoop loop;
	QTimer poll;
	QDeadlineTimer deadline(limitMs);
	QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
		if (done() || deadline.hasExpired())
			loop.quit();
	});
	poll.start(5);
	loop.exec();
	return done();
}

#endif
