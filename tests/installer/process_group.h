// A program a test starts, in a process group of its own: whatever happens
// to the test's checks, the program and everything it started in turn end
// with the object.
#ifndef TESTS_INSTALLER_PROCESS_GROUP_H
#define TESTS_INSTALLER_PROCESS_GROUP_H

#include <QProcess>

#include <signal.h>
#include <unistd.h>

class GroupProcess : public QProcess
{
public:
    GroupProcess()
    {
        // Kept: once the program has ended its id is gone from QProcess, while
        // what it started may still run in its group.
        QObject::connect(this, &QProcess::started, [this] { m_group = processId(); });
    }
    ~GroupProcess() override
    {
        const qint64 group = m_group > 0 ? m_group : processId();
        if (group > 0)
            ::kill(-pid_t(group), SIGKILL);
        waitForFinished(10000);
    }

protected:
    void setupChildProcess() override { ::setpgid(0, 0); }

private:
    qint64 m_group = 0;
};

#endif  // TESTS_INSTALLER_PROCESS_GROUP_H
