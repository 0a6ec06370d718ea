// Linux forms of the updater's operating-system helpers: processes through
// the shared /proc walk.
#include "platform/osutil.h"

#include "linux/proclist.h"

#include <QFile>

#include <signal.h>
#include <unistd.h>

namespace OSUtil {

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

}  // namespace OSUtil
