#pragma once

#include "linux/qtosutil.h"

#include <QList>
#include <QString>

// The updater's own operating-system helpers; the instance lock and the
// folders it shares with the launcher come from the platform library.
namespace OSUtil {

// A running process of this user, as the /proc walk sees it.
struct ProcessEntry
{
    qint64 pid = 0;
    qint64 parentPid = 0;
    QString exePath;  // "" when it cannot be read
};
// The processes of the current user; ok is false when /proc cannot be read.
QList<ProcessEntry> userProcesses(bool* ok);
// Sends SIGKILL; false when the process could not be signalled.
bool killProcess(qint64 pid);

}  // namespace OSUtil
