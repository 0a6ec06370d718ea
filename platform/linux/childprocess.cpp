#include "childprocess.h"

#include "spawn.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

ChildProcess::ChildProcess(QObject* parent)
    : QProcess(parent)
    , m_starter(::getpid())
{}

void ChildProcess::setParentDeathSignal(int signal)
{
    m_deathSignal = signal;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
void ChildProcess::setupChildProcess()
{
    // Qt's start-up report pipe is close-on-exec too, so it still tells a
    // failed exec.
    platform::keepOnlyStandardDescriptorsOnExec();
    if (m_deathSignal == 0)
        return;
    // The starter's own handler (a quit request) must not catch the signal
    // before the exec resets it.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(m_deathSignal, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, m_deathSignal);
    // The starter may have ended before the request took hold.
    if (::getppid() != m_starter)
        ::raise(m_deathSignal);
}
