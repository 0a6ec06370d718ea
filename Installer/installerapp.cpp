#include "installerapp.h"

#include "osutil.h"

#include "linux/programstart.h"
#include "linux/qttheme.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMutex>
#include <QTranslator>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QFile* g_log = nullptr;
QMutex g_logLock;

void qtMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    static const char* const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
    const QByteArray line = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz ").toUtf8() +
                            kinds[type <= QtInfoMsg ? type : 0] + ' ' + msg.toUtf8() + '\n';
    QMutexLocker lock(&g_logLock);
    if (g_log && g_log->isOpen()) {
        g_log->write(line);
        g_log->flush();
    }
}

}  // namespace

int checkStartWithoutArguments(const char* program, const char* usage, int argc, char* argv[])
{
    if (platform::askedForHelp(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "%s: unexpected argument \"%s\"\n%s", program, argv[1], usage);
        return 2;
    }
    return platform::haveDisplay(program) ? -1 : 1;
}

void initInstallerResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(installer);
#ifdef INSTALLER_I18N
        Q_INIT_RESOURCE(zh_CN_i18n);
#endif
#ifdef INSTALLER_QT_I18N
        Q_INIT_RESOURCE(qtbase_zh_CN_i18n);
#endif
        return true;
    }();
    Q_UNUSED(registered);
}

void initInstallerApp(const QString& logName)
{
    initInstallerLook();
    openInstallerLog(logName);
}

void initInstallerLook()
{
    initInstallerResources();
    OSUtil::setAppIdentity();
    qApp->setWindowIcon(QIcon("://app.ico"));
    // The suite's look with the installer's own sheet on top; it also sets
    // the one font family of the suite.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme::apply(*app, QStringLiteral(":/def.css"));
    // The installer's own texts, and Qt's for the dialogs it borrows (the
    // folder chooser).
    for (const char* file : {"://zh_CN.qm", "://qtbase_zh_CN.qm"}) {
        auto* translator = new QTranslator(qApp);
        if (translator->load(file))
            qApp->installTranslator(translator);
        else
            delete translator;
    }
}

void openInstallerLog(const QString& logName)
{
    const QString logPath = OSUtil::tempDir() + logName;
    QFile::remove(logPath);
    g_log = new QFile(logPath);
    g_log->open(QIODevice::WriteOnly | QIODevice::Append);
    qInstallMessageHandler(qtMessageHandler);
}

bool isOwnSetupFolder(const QString& folder)
{
    const QString dir = QFileInfo(folder).canonicalFilePath();
    if (dir.isEmpty() || dir == "/" || dir == QFileInfo(QDir::homePath()).canonicalFilePath())
        return false;
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return QFileInfo(program).absolutePath() == dir && QFileInfo(dir + "/tavi.7z").isFile();
}

namespace {

// The canonical form of a path that may not exist yet: its deepest existing
// ancestor resolved, the rest appended.
QString canonicalOrPlanned(const QString& path)
{
    QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString tail;
    while (!QFileInfo::exists(head)) {
        const int cut = head.lastIndexOf('/');
        if (cut <= 0)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        tail = head.mid(cut) + tail;
        head = head.left(cut);
    }
    return QDir::cleanPath(QFileInfo(head).canonicalFilePath() + tail);
}

}  // namespace

namespace {

struct ServedFile
{
    QByteArray name;
    int fd;
};

QMutex g_servedLock;
QList<ServedFile> g_served;

// Closes every descriptor but those kept (sorted), after a fork.
void closeAllBut(const std::vector<int>& kept)
{
    int from = 3;
    for (int fd : kept) {
        if (fd > from && ::syscall(SYS_close_range, unsigned(from), unsigned(fd - 1), 0u) != 0) {
            for (int i = from; i < fd; ++i)
                ::close(i);
        }
        from = std::max(from, fd + 1);
    }
    if (::syscall(SYS_close_range, unsigned(from), ~0u, 0u) != 0) {
        for (int i = from; i < 65536; ++i)
            ::close(i);
    }
}

}  // namespace

void noteServedSetupFile(const QString& name, int fd)
{
    QMutexLocker lock(&g_servedLock);
    g_served.append({QFile::encodeName(name), fd});
}

bool rmOpeningFolder(const QString& folder, const QString& installFolder)
{
    const QString dir = QFileInfo(folder).canonicalFilePath();
    if (dir.isEmpty())
        return false;
    if (!isOwnSetupFolder(dir)) {
        qInfo() << "rmOpeningFolder: not a setup folder, kept" << dir;
        return false;
    }
    if (!installFolder.isEmpty()) {
        const QString dest = canonicalOrPlanned(installFolder);
        if (dest == dir || dest.startsWith(dir + '/')) {
            qInfo() << "rmOpeningFolder: install folder inside, kept" << dir << dest;
            return false;
        }
    }
    // The folder is the player's (downloads, desktop): only the setup files
    // that served go. The running program is the file it was started from.
    QList<ServedFile> served;
    {
        QMutexLocker lock(&g_servedLock);
        served = g_served;
    }
    const int program = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (program >= 0)
        served.append({QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()), program});
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The remover learns that this process has ended when the pipe's other
    // end closes; nothing started from here holds that end.
    static int ends[2] = {-1, -1};
    if (dirFd < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        qCritical("%s:%d %s: cannot prepare the removal of %s", "Installer/installerapp.cpp", __LINE__, Q_FUNC_INFO,
                  qPrintable(dir));
        return false;
    }
    QStringList names;
    std::vector<int> kept{ends[0], dirFd};
    for (const ServedFile& f : served) {
        kept.push_back(f.fd);
        names << QFile::decodeName(f.name);
    }
    std::sort(kept.begin(), kept.end());
    qInfo() << "rmOpeningFolder:" << dir << names;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after a fork from here on.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        closeAllBut(kept);
        char byte;
        for (ssize_t n; (n = ::read(ends[0], &byte, 1)) != 0;) {
            if (n < 0 && errno != EINTR)
                break;
        }
        for (const ServedFile& f : served) {
            struct stat named, held;
            if (::fstatat(dirFd, f.name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(f.fd, &held) == 0 &&
                S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                ::unlinkat(dirFd, f.name.constData(), 0);
        }
        ::_exit(0);
    }
    ::close(ends[0]);
    ::close(dirFd);
    if (child < 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
