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

signals:
    void sigShow();
    void sigQuit();

public slots:
    void onClicked(QSystemTrayIcon::ActivationReason r);

private:
    QMenu m_menu;
};
