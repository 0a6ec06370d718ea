// Linux forms of the updater's operating-system helpers: processes through
// the shared /proc walk.
#include "platform/osutil.h"

#include "linux/proclist.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace OSUtil {

namespace {

bool isGoneOrZombie(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state follows the parenthesised name, which may hold spaces.
    const int close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'Z' ||
           line.at(close + 2) == 'X';
}

}  // namespace

QList<ProcessEntry> userProcesses(bool* ok)
{
    QList<ProcessEntry> out;
    std::vector<platform::ProcessInfo> all;
    *ok = platform::listProcesses(&all) && !all.empty();
    for (const platform::ProcessInfo& p : all) {
        if (p.uid != ::getuid())
            continue;
        ProcessEntry e;
        e.pid = p.pid;
        e.parentPid = p.parentPid;
        e.exePath = QFile::decodeName(p.exePath.c_str());
        out << e;
    }
    return out;
}

bool killProcess(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

bool waitProcessGone(qint64 pid, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!isGoneOrZombie(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace OSUtil
