// The process object the Qt programs start their helper programs with.
#ifndef PLATFORM_LINUX_CHILDPROCESS_H
#define PLATFORM_LINUX_CHILDPROCESS_H

#include <QProcess>

#include <sys/types.h>

// A QProcess whose program gets none of the starting program's files or
// sockets (only its standard input, output and error), and that can be
// made to end with the program that started it.
class ChildProcess : public QProcess
{
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);

    // The signal the program receives when the starting program ends in any
    // way, a kill included; 0 (the default) sends none. Start the program
    // from the thread that lives as long as the program should (the GUI
    // thread), since the kernel watches the thread that forked.
    void setParentDeathSignal(int signal);

protected:
    void setupChildProcess() override;

private:
    int m_deathSignal = 0;
    pid_t m_starter;
};

#endif  // PLATFORM_LINUX_CHILDPROCESS_H
