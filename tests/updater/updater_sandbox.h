// A private temporary folder for one updater test: the updater's
// arguments file, saved version document, log, relaunch and staging folders
// all land in it, both for the updater run as a child process and for the
// updater's classes driven in this process.
#ifndef TESTS_UPDATER_UPDATER_SANDBOX_H
#define TESTS_UPDATER_UPDATER_SANDBOX_H

#include "support/launcher_app.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

#include "support/qt_files.h"

class UpdaterSandbox
{
public:
    UpdaterSandbox()
        : m_oldRuntime(qgetenv("XDG_RUNTIME_DIR"))
        , m_hadRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        launcherTestApp();
        QDir(m_root.path()).mkpath("run");
        QDir(m_root.path()).mkpath("tmp");
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
        QDir().mkpath(tempDir());
        QFile::setPermissions(tempDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_oldName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName("NimbraUpdater");
    }
    ~UpdaterSandbox()
    {
        QCoreApplication::setApplicationName(m_oldName);
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    QString root() const { return m_root.path(); }
    QString runtimeDir() const { return m_root.path() + "/run"; }
    // The updater's private temporary folder, with a trailing "/".
    QString tempDir() const { return runtimeDir() + "/Nimbra/"; }
    QString logText() const { return QString::fromUtf8(readFile(tempDir() + "TaviUpdater.log")); }

    // A fresh folder under the sandbox (not under the temporary folder).
    QString makeDir(const QString& name) const
    {
        QDir(m_root.path()).mkpath(name);
        return m_root.path() + "/" + name + "/";
    }

    void writeArgs(const QByteArray& content) const { writeFile(tempDir() + "tavi_updater_args.txt", content); }

    QProcessEnvironment childEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeDir());
        env.insert("TMPDIR", m_root.path() + "/tmp");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The offscreen platform and the font stack keep one-time
        // allocations until exit.
        const QString supp = m_root.path() + "/lsan.supp";
        writeFile(supp, "leak:libqoffscreen.so\nleak:libfontconfig.so\nleak:libfreetype.so\n");
        env.insert("LSAN_OPTIONS", "suppressions=" + supp);
        return env;
    }

    // Runs the program to its end (extra overriding the environment); the exit code as the program returned it
    // (negative codes included), or 1000 when it did not end in time.
    int run(const QString& program, const QProcessEnvironment& extra = QProcessEnvironment()) const
    {
        QProcess process;
        QProcessEnvironment env = childEnvironment();
        env.insert(extra);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, QStringList());
        if (!process.waitForFinished(90000)) {
            process.kill();
            process.waitForFinished();
            return 1000;
        }
        if (process.exitStatus() != QProcess::NormalExit)
            return 1001;
        const int code = process.exitCode();
        return code > 127 ? code - 256 : code;
    }

    static QByteArray readFile(const QString& path) { return support::readFile(path); }
    static void writeFile(const QString& path, const QByteArray& content)
    {
        ASSERT_TRUE(support::writeFile(path, content)) << qPrintable(path);
    }

private:
    QTemporaryDir m_root;
    QByteArray m_oldRuntime;
    bool m_hadRuntime;
    QString m_oldName;
};

inline QString updaterProgram()
{
    return QStringLiteral(NC_BIN_DIR "/updater");
}

// Polls without an event loop: for what other processes do.
inline bool waitUntil(const std::function<bool()>& done, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Processes whose program file lies below folder.
inline QList<qint64> processesBelow(const QString& folder)
{
    QList<qint64> pids;
    QDirIterator it("/proc");
    while (it.hasNext()) {
        it.next();
        bool numeric = false;
        const qint64 pid = it.fileName().toLongLong(&numeric);
        if (numeric && QFile::symLinkTarget(it.filePath() + "/exe").startsWith(folder))
            pids << pid;
    }
    return pids;
}

#endif  // TESTS_UPDATER_UPDATER_SANDBOX_H
