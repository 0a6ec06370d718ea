/*
 * Ends the current user's programs that run from one folder, together with all their descendants.
 * killAllProcesses reads the process list once. It keeps entries whose executable sits directly in
 * the cleaned absolute folder and whose file name is among names, skipping its own process. It
 * then kills each match's tree, children first, and waits for each process to be gone.
 */
#include "utilities.h"

#include "applog.h"
#include "platform/osutil.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <unistd.h>

namespace Utilities {

namespace {

const int kExitWaitMs = 5000;

// The process and all its descendants, children first.
QList<qint64> treeOf(qint64 root, const QList<OSUtil::ProcessEntry>& all)
{
    QList<qint64> out;
    for (const OSUtil::ProcessEntry& p : all) {
        // The pid check stops an entry that names itself as parent from recursing without end.
        if (p.parentPid == root && p.pid != root)
            out << treeOf(p.pid, all);
    }
    out << root;
    return out;
}

}  // namespace

bool killAllProcesses(const QStringList& names, const QString& folder)
{
    bool ok = false;
    const QList<OSUtil::ProcessEntry> all = OSUtil::userProcesses(&ok);
    if (!ok) {
        UPDATER_CRITICAL() << "process list unavailable";
        return false;
    }
    const QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList found;
    QList<qint64> roots;
    for (const OSUtil::ProcessEntry& p : all) {
        if (p.exePath.isEmpty() || p.pid == qint64(::getpid()))
            continue;
        const QFileInfo exe(p.exePath);
        if (QDir::cleanPath(exe.absolutePath()) != dir)
            continue;
        if (!names.contains(exe.fileName(), Qt::CaseInsensitive))
            continue;
        found << exe.fileName();
        roots << p.pid;
    }
    qDebug() << "found running exe" << found;
    for (int i = 0; i < roots.size(); ++i) {
        int failures = 0;
        for (qint64 pid : treeOf(roots.at(i), all)) {
            // Failed kills and waits are only counted for the log; the result stays true.
            if (!OSUtil::killProcess(pid) || !OSUtil::waitProcessGone(pid, kExitWaitMs))
                ++failures;
        }
        qDebug() << "kill" << failures << found.at(i) << roots.at(i);
    }
    return true;
}

}  // namespace Utilities
