#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread, so that a
// request to end the launcher (kill, Ctrl-C in a terminal) takes its own
// quit path instead of ending the process where it stands. One per process.
class QuitSignal : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignal(QObject* parent = nullptr);
    // Puts the default actions back.
    ~QuitSignal() override;

    // Catches both signals from now on; false when it cannot (then they keep
    // their default action).
    bool install();

signals:
    void sigQuitRequested(int signal);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};
