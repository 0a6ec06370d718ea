/*
 * Prepares the installer's process and routes its Qt messages into a log file. Resources are
 * registered at most once per process, then identity, icon, theme and translators are applied.
 * openInstallerLog creates the shared file that the message handler writes to under one mutex,
 * stamping and flushing every line. checkStartWithoutArguments runs before any window and returns
 * an exit status, or -1 to go on.
 */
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

#include <cstdio>


namespace {

QFile* g_log = nullptr;
QMutex g_logLock;

void qtMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // Indexed by QtMsgType (debug 0, warning 1, critical 2, fatal 3, info 4); any type above info
    // is labelled "debug".
    static const char* const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
    const QByteArray line = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz ").toUtf8() +
                            kinds[type <= QtInfoMsg ? type : 0] + ' ' + msg.toUtf8() + '\n';
    // Messages may come from any thread; the lock keeps lines whole and in order.
    QMutexLocker lock(&g_logLock);
    if (g_log && g_log->isOpen()) {
        g_log->write(line);
        // Flushed at once, so a killed run still leaves its last lines.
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
    // A function-local static runs the lambda only on the first call, however often
    // initInstallerLook is called.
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
        // A translator that fails to load is deleted rather than installed.
        if (translator->load(file))
            qApp->installTranslator(translator);
        else
            delete translator;
    }
}

void openInstallerLog(const QString& logName)
{
    const QString logPath = OSUtil::tempDir() + logName;
    // Removed first, so each run starts an empty log although the file opens in Append mode.
    QFile::remove(logPath);
    g_log = new QFile(logPath);
    g_log->open(QIODevice::WriteOnly | QIODevice::Append);
    // If the open failed, the handler's isOpen check drops every line.
    qInstallMessageHandler(qtMessageHandler);
}
