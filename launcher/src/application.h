#pragma once

#include <QApplication>
#include <QString>

// The launcher's application. Its quit flag decides whether the
// destruction of the window bound to the tray ends the program: the window
// swaps clear it just before closing a window themselves.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool quitFlag = true;

public slots:
    void restoreQuitFlag();
    void checkQuitFlag();
};

// Launcher identity, shared with the settings store and the update check.
extern const char kAppVersion[];
extern const char kAppName[];
extern const char kSingleInstanceMutexName[];

// Parses "-c" (console output, no log file) and "-u" (no update check),
// sets up the log file and sets *checkUpdates.
void initLogAndArguments(Application& app, bool* checkUpdates);
// Crash dumper, identity, style sheet, font, translators.
void InitApp(Application& app);

// Loads the crash-dump library beside the program; null when it is absent.
void* initCrashDumper(const QString& appDir);
void uninitCrashDumper(void* module);
