/*
 * Destruction quits the event loop, then blocks until run has returned.
 */
#include "cthread.h"

CThread::CThread(QObject* parent)
    : QThread(parent)
{
}

CThread::~CThread()
{
    quit();
    wait();
}
