/*
 * Drives the updater process from its arguments file: readArgFile gives the job lines, and run
 * picks check or update mode. Check mode hands the local version and the document URL to an
 * UpdateChecker and exits with its result code. Update mode ends the launcher and streaming client
 * in the installation folder, then shows a MainWnd whose worker does the update. Success starts
 * the launcher; the retry button builds a fresh window for the same folder. The copy helpers serve
 * the handover to a temporary copy in main, before run is called.
 */
#include "cmain.h"

#include "applog.h"
#include "mainwnd.h"
#include "platform/osutil.h"
#include "updatechecker.h"
#include "utilities.h"

#include "linux/qttheme.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QThread>
#include <QTimer>

const char kLauncherProgram[] = "Nimbra";
const char kStreamingProgram[] = "playwire";

namespace {

// Ends the event loop with code once it runs.
void exitLater(int code)
{
    // Deferred because run is called before app.exec(): QCoreApplication::exit does nothing while
    // no event loop runs, so the zero-delay timer fires only once exec has started.
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

QString programFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

}  // namespace

QString argFilePath()
{
    return OSUtil::tempDir() + "tavi_updater_args.txt";
}

QStringList readArgFile()
{
    QFile file(argFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        UPDATER_CRITICAL() << file.errorString();
        return QStringList();
    }
    QStringList values;
    // A trailing CR is chopped after splitting on LF, so LF and CR LF files give the same values;
    // lines of only spaces are skipped, but kept lines are not trimmed.
    for (QString line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            values << line;
    }
    return values;
}

void initUpdaterApp()
{
    Q_INIT_RESOURCE(updater);
    initLogger(OSUtil::tempDir() + "TaviUpdater.log");
    qInstallMessageHandler(qtMessageHandler);
    // The suite's look and its one font family.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme::apply(*app);
    QCoreApplication::setApplicationVersion("0.0.1");
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8("Nimbra在线更新器"));
    QCoreApplication::setApplicationName("NimbraUpdater");
    QApplication::setWindowIcon(QIcon(":/app.ico"));
}

bool isRunningFromTemp()
{
    // Compared as resolved paths: the program's own folder comes resolved,
    // while the temporary folder may be named through a link or with extra
    // slashes. A wrong "no" would make the copy remove its own folder.
    const QString app = QFileInfo(OSUtil::appDir()).canonicalFilePath();
    const QString temp = QFileInfo(OSUtil::tempDir()).canonicalFilePath();
    if (app.isEmpty() || temp.isEmpty())
        return false;
    // The slash on both sides keeps a sibling folder from matching: with temp /tmp/a, the folder
    // /tmp/a/NimbraUpdater gives "/tmp/a/NimbraUpdater/" and counts, while /tmp/ab gives
    // "/tmp/ab/" and does not.
    return (app + '/').startsWith(temp + '/', Qt::CaseSensitive);
}

QString relaunchDir()
{
    return OSUtil::tempDir() + QCoreApplication::applicationName() + "/";
}

QString copySelfToTemp(QStringList files, QString destination)
{
    if (destination.isEmpty())
        destination = relaunchDir();
    const QString src = OSUtil::appDir();
    qDebug() << "src" << src;
    // The destination is emptied first, so files from an earlier copy do not linger; mkpath then
    // recreates it.
    qDebug() << "rm" << QDir(destination).removeRecursively() << destination;
    qDebug() << "mkpath" << QDir().mkpath(destination) << destination;
    files << programFileName();
    for (const QString& entry : qAsConst(files)) {
        // Only the first path segment is created as a folder, e.g. "lib" for "lib/x.so".
        const QStringList parts = entry.split('/');
        if (parts.size() > 1) {
            const QString path = destination + parts.first();
            qDebug() << "make path" << QDir().mkpath(path) << path;
        }
        qDebug() << "copy" << QFile::copy(src + entry, destination + entry) << src + entry << destination + entry;
    }
    QThread::msleep(2000);
    return destination + programFileName();
}

CMain::CMain()
    : QObject(nullptr)
{
}

void CMain::run(const QStringList& values)
{
    // A missing or non-numeric first line gives 0, which matches neither mode and ends in
    // BadArguments.
    m_mode = values.value(0).toInt();
    if (m_mode == ModeCheck) {
        if (values.size() != 3) {
            UPDATER_CRITICAL() << "arg_t err" << values;
            exitLater(BadArguments);
            return;
        }
        const QVersionNumber local = parseVersion(values.at(1));
        if (local.isNull()) {
            exitLater(BadArguments);
            return;
        }
        qDebug() << "check updates";
        auto* checker = new UpdateChecker(this);
        // The check's UpdateCheckResult code becomes the process exit code.
        connect(checker, &UpdateChecker::sigResult, this, [this](int code, const QVersionNumber& version) {
            qDebug() << "check result" << version;
            if (m_mode == ModeCheck)
                QCoreApplication::exit(code);
        });
        checker->run(local, values.at(2));
        return;
    }
    if (m_mode == ModeUpdate) {
        if (values.size() != 2) {
            UPDATER_CRITICAL() << "arg_t err" << values;
            exitLater(BadArguments);
            return;
        }
        QString folder = values.at(1);
        qDebug() << "exe location" << folder;
        // Backslashes become slashes and a trailing slash is added, so "dir\sub" turns into
        // "dir/sub/" and program names can be appended directly.
        folder.replace('\\', '/');
        if (!folder.endsWith('/'))
            folder += '/';
        startUpdate(folder);
        return;
    }
    exitLater(BadArguments);
}

void CMain::startUpdate(const QString& installDir)
{
    m_installDir = installDir;
    // Runs again on every retry, before the new window and worker start.
    Utilities::killAllProcesses({kLauncherProgram, kStreamingProgram}, installDir);
    auto* wnd = new MainWnd();
    m_wnd = wnd;
    // The window has no parent; closing it when this object is destroyed, after app.exec returns
    // in main, keeps it from outliving the controller.
    connect(this, &QObject::destroyed, wnd, &QWidget::close);
    connect(wnd, &MainWnd::sigQuit, this, &CMain::onQuit);
    connect(wnd, &MainWnd::sigUpdateFinished, this, &CMain::onUpdateFinished);
    wnd->show();
    wnd->startWork(installDir);
}

void CMain::startLauncher()
{
    // An argument vector, never a command line for a shell.
    const QString program = m_installDir + kLauncherProgram;
    if (!QProcess::startDetached(program, QStringList()))
        UPDATER_CRITICAL() << "cannot start" << program;
}

void CMain::onQuit(bool start_app)
{
    if (m_wnd) {
        m_wnd->hide();
        m_wnd->deleteLater();
    }
    if (start_app)
        startLauncher();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void CMain::onUpdateFinished(bool is_success)
{
    if (m_wnd) {
        m_wnd->hide();
        m_wnd->deleteLater();
    }
    if (is_success) {
        startLauncher();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    }
    const QString folder = m_installDir;
    // A failed run (the retry button) opens a new window for the same folder on the next loop
    // turn; folder is copied because startUpdate assigns m_installDir from its argument.
    QTimer::singleShot(0, this, [this, folder] { startUpdate(folder); });
}
