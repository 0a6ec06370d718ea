#pragma once

#include <QMenu>
#include <QSystemTrayIcon>

// The launcher's notification-area icon, alive for the whole run. It only
// asks: sigShow to see the current window, sigQuit to end the launcher;
// the application controller decides what that means.
class SystemTrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    QMenu* menu() { return &m_menu; }

    // True when the desktop shows tray icons at all; without one a window
    // hidden to the tray could never come back, so it is minimised instead.
    static bool isAvailable();
    // Tests pick the answer: 1 available, 0 not, -1 ask the desktop.
    static void overrideAvailabilityForTesting(int available);

signals:
    void sigShow();
    void sigQuit();

public slots:
    void onClicked(QSystemTrayIcon::ActivationReason r);

private:
    QMenu m_menu;
};
