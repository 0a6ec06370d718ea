#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class MainWnd;

// Modes named by the first line of the arguments file.
enum UpdaterMode {
    ModeCheck = 1,
    ModeUpdate = 3,
};

// Process exit codes besides the check results.
enum UpdaterExitCode {
    AlreadyRunning = -5,
    BadArguments = -2,
    HandedOver = 0,
};

// Launcher and streaming client, as found in the installation folder.
extern const char kLauncherProgram[];
extern const char kStreamingProgram[];

// The arguments file written by the launcher.
QString argFilePath();
// Its non-blank lines (line ends CR LF or LF), untrimmed; empty when the
// file cannot be opened.
QStringList readArgFile();
// Log, message handler, look (style and font), version, names and window
// icon.
void initUpdaterApp();
// True when the program runs from below the private temporary folder.
bool isRunningFromTemp();
// The folder the updater restarts from in update mode.
QString relaunchDir();
// Copies the program and the runtime files (paths relative to the
// program's folder) into destination (the relaunch folder when empty);
// returns the path of the copied program.
QString copySelfToTemp(QStringList files, QString destination);

// Ties the mode to its work: the check's result ends the process, the
// update window's end starts the launcher again or retries.
class CMain : public QObject
{
    Q_OBJECT
public:
    CMain();

    void run(const QStringList& values);
    void startUpdate(const QString& installDir);

private:
    void onQuit(bool start_app);
    void onUpdateFinished(bool is_success);
    void startLauncher();

    int m_mode = 99;
    QString m_installDir;
    QPointer<MainWnd> m_wnd;
};
