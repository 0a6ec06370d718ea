/*
 * Sets up the launcher's application: the identity constants, command-line parsing and the file
 * log, an optional crash-dump library loaded at run time with dlopen, and the style, icon and
 * translations in InitApp. InitApp loads the dumper first and unloads it on aboutToQuit.
 * Application's two slots work as a pair on a window's destroyed signal: checkQuitFlag quits when
 * the flag is set, and restoreQuitFlag sets the flag back afterwards.
 */
#include "application.h"

#include "component/applog.h"
#include "platform/osutil.h"
#include "platform/webpageopener.h"
#include "ui/launcherresources.h"

#include "linux/qttheme.h"

#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

#include <dlfcn.h>

#include <cstring>

// Passed to the dumper's extended init, stored as the application version, and used elsewhere by
// the settings store and the update check.
const char kAppVersion[] = "0.0.986";
const char kAppName[] = "Nimbra";
const char kSingleInstanceMutexName[] = "NimbraMutex";

namespace {

// Looked up in the folder of the real executable, not the current directory.
const char kDumperLibrary[] = "libDumper.so";
const char kDumperProject[] = "RUZORAZUZIVEDADIV";
const char kDumperProduct[] = "NimbraLauncher";

using InitDumperExFn = int (*)(const char*, const char*, const char*);
using InitDumperFn = int (*)(const char*);
using UnInitDumperFn = int (*)();

}  // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{}

void Application::restoreQuitFlag()
{
    // The flag is reset only once control is back in the event loop, after every handler of the
    // current signal, including checkQuitFlag, has seen the cleared value.
    QTimer::singleShot(0, this, [this] { quitFlag = true; });
}

void Application::checkQuitFlag()
{
    // Quitting is deferred with a zero timer, so the remaining handlers of the destroyed signal
    // still run first.
    if (quitFlag)
        QTimer::singleShot(0, this, &QCoreApplication::quit);
}

void initLogAndArguments(Application& app, bool* checkUpdates)
{
    QCommandLineParser parser;
    const QCommandLineOption console(QStringLiteral("c"), QStringLiteral("print debug info to console"));
    const QCommandLineOption noUpdates(QStringLiteral("u"), QStringLiteral("do not check for updates"));
    parser.addOption(console);
    parser.addOption(noUpdates);
    // QCommandLineParser::process exits the program on an unknown option.
    parser.process(app);

    if (!parser.isSet(console)) {
        // The file logger and its thread start once the first window shows;
        // until then the lines wait in memory.
        deferLogger(OSUtil::appDir() + QStringLiteral("TaviLauncher.log"));
        // The message handler is installed only when output goes to the log file; with "-c",
        // messages keep Qt's default console output.
        qInstallMessageHandler(qtMessageHandler);
    }
    // A null pointer is accepted for callers that do not need the update setting.
    if (checkUpdates)
        *checkUpdates = !parser.isSet(noUpdates);

    QStringList args = app.arguments();
    // takeFirst removes the program path from the copy; the other arguments are not used.
    const QString program = args.isEmpty() ? QString() : args.takeFirst();
    qDebug() << "arguments:" << program;
}

void* initCrashDumper(const QString& appDir)
{
    // The current directory becomes the program's folder, so relative paths used by the dumper or
    // later code resolve there.
    QDir::setCurrent(appDir);

    // /proc/self/exe resolves to the running program's real path. A result without '/' means the
    // link could not be resolved, and the dumper is skipped.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!self.contains('/'))
        return nullptr;
    const QString path = QFileInfo(self).absolutePath() + '/' + QLatin1String(kDumperLibrary);
    // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the library's symbols out
    // of the global lookup.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        APP_LOG_CRITICAL() << path;
        return nullptr;
    }

    // The extended entry point is preferred. It receives zeroed, writable buffers of fixed size,
    // and strncpy with size - 1 keeps each one terminated.
    if (auto initEx = reinterpret_cast<InitDumperExFn>(::dlsym(module, "InitDumperEx"))) {
        char project[260] = {};
        char product[260] = {};
        char version[64] = {};
        std::strncpy(project, kDumperProject, sizeof(project) - 1);
        std::strncpy(product, kDumperProduct, sizeof(product) - 1);
        std::strncpy(version, kAppVersion, sizeof(version) - 1);
        qDebug() << "Dumperex:" << initEx(project, product, version);
    } else if (auto init = reinterpret_cast<InitDumperFn>(::dlsym(module, "InitDumper"))) {
        qDebug() << "Dumper:" << init(kDumperProject);
    } else {
        // When neither entry point exists, the failure is logged but the module stays loaded and
        // is returned, so uninitCrashDumper still closes it.
        APP_LOG_CRITICAL();
    }
    return module;
}

void uninitCrashDumper(void* module)
{
    if (!module)
        return;
    // UnInitDumper is optional; the library is closed either way.
    if (auto uninit = reinterpret_cast<UnInitDumperFn>(::dlsym(module, "UnInitDumper")))
        uninit();
    ::dlclose(module);
}

void InitApp(Application& app)
{
    void* dumper = initCrashDumper(QCoreApplication::applicationDirPath());
    // The handle is captured by value, so aboutToQuit unloads exactly the module loaded here, or
    // does nothing when it is null.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [dumper] { uninitCrashDumper(dumper); });

    (new WebPageOpener(&app))->install();

    OSUtil::setAppIdentity();
    app.setApplicationVersion(QLatin1String(kAppVersion));
    app.setWindowIcon(launcherIcon());
    // Closing the last window does not quit; quitting is decided by the quit flag and CMain.
    app.setQuitOnLastWindowClosed(false);

    // The suite's base sheet and font, then the launcher's own sheet: the
    // windows ask for "黑体", which resolves to the suite's family.
    QFile qss(QStringLiteral(":/def.qss"));
    // A missing sheet is only logged; theme::apply is still called with the name.
    if (!qss.exists())
        APP_LOG_CRITICAL() << "no style sheet" << qss.fileName();
    theme::apply(app, qss.fileName());

    // Each translator that loads is installed; one that fails stays as an unused child of the
    // application.
    for (const char* file : {"://i18n/zh_cn.qm", "://i18n/qt_zh_CN.qm"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QLatin1String(file)))
            QCoreApplication::installTranslator(translator);
    }

    // The display name is translated only after the translators are installed, so the translated
    // text is used.
    QApplication::setApplicationDisplayName(QCoreApplication::translate("CMain", "Nimbra"));

    qDebug() << "version:" << kAppVersion;
    qDebug() << "temp dir:" << OSUtil::tempDir();
    for (QScreen* screen : QGuiApplication::screens())
        qDebug() << "screen" << screen->name() << screen->devicePixelRatio();
}
