// The account's install-state lock held by another process, as a run
// stopped with Ctrl-Z holds it, until the test lets it go.
#ifndef TESTS_INSTALLER_HELD_STATE_LOCK_H
#define TESTS_INSTALLER_HELD_STATE_LOCK_H

#include "linux/installstate.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class HeldStateLock
{
public:
    // inHolder runs in the holder before it takes the lock (to start it
    // from another login's environment, say).
    explicit HeldStateLock(const std::function<void()>& inHolder = {})
    {
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
            if (inHolder)
                inHolder();
            InstallStateLock lock;
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        int status = 0;
        while (m_pid > 0 && ::waitpid(m_pid, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        m_held = m_pid > 0 && WIFSTOPPED(status);
    }
    ~HeldStateLock() { letGo(); }
    HeldStateLock(const HeldStateLock&) = delete;
    HeldStateLock& operator=(const HeldStateLock&) = delete;

    // The holder took the lock and is stopped with it.
    bool isHeld() const { return m_held; }
    // Ends the holder, and with it its hold.
    void letGo()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

#endif  // TESTS_INSTALLER_HELD_STATE_LOCK_H
