// The Qt application the launcher tests run under (offscreen), made on
// first use and kept for the process.
#ifndef TESTS_LAUNCHER_LAUNCHER_APP_H
#define TESTS_LAUNCHER_LAUNCHER_APP_H

// The updater's tests share this app but not the launcher's resources.
#if __has_include("ui/launcherresources.h")
#include "ui/launcherresources.h"
#define LAUNCHER_TEST_RESOURCES 1
#endif
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <cstdlib>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

inline QCoreApplication* launcherTestApp()
{
    if (QCoreApplication::instance())
        return QCoreApplication::instance();
    static int argc = 1;
    static char name[] = "test_launcher";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef __SANITIZE_ADDRESS__
    // The offscreen platform plugin never frees its screen.
    __lsan::ScopedDisabler disabler;
#endif
    static QApplication* app = new QApplication(argc, argv);
#ifdef LAUNCHER_TEST_RESOURCES
    initLauncherResources();
#endif
    return app;
}

// Runs the event loop until done() holds or the safety limit passes;
// returns done(). Deferred deletions made meanwhile are carried out.
template <class Pred>
bool spinUntil(Pred done, int limitMs = 15000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QDeadlineTimer deadline(limitMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return done();
}

// Collects the Qt log lines written while it exists.
class LogCapture
{
public:
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handle); current() = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    QStringList lines;
    bool contains(const QString& text) const
    {
        for (const QString& line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        if (current())
            current()->lines << msg;
    }
    QtMessageHandler previous = nullptr;
};

#endif  // TESTS_LAUNCHER_LAUNCHER_APP_H
