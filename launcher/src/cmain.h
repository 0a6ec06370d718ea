#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class Application;
class OnlineUpdate;
class QWidget;
class SystemTrayIcon;

// The launcher's top-level controller: the tray icon, the sign-in window,
// its swap for the main window after a sign-in and back on a user switch,
// and the update check.
class CMain : public QObject
{
    Q_OBJECT
public:
    explicit CMain(Application* app);
    ~CMain() override;

    void start();
    void checkUpdates();
    // SIGTERM and SIGINT end the program as the tray's Quit does: the
    // current window goes, and with the main window a running game, whose
    // end the service is told.
    void quitOnTerminationSignals();
    void setCurWnd(const QString& toolTip, QWidget* wnd);

    // The tray icon, made on first use: asking the desktop for its tray
    // takes a while, so the launcher makes it once its first window shows.
    SystemTrayIcon* trayIcon();

signals:
    // The tray's requests, also when they come before the tray is there.
    void sigShowRequested();
    void sigQuitRequested();

public slots:
    void activateCurWnd(QWidget* wnd);
    void showMainWnd(QString name, QString pwd, QString token, QString uid);

private:
    void onUpdatesFound(OnlineUpdate* update, const QString& version, const QString& url,
                        const QString& date, bool is_mandatory);
    // A quit request: the current window goes (its destruction ends the
    // program), from the main event loop.
    void quit();

    Application* m_app;
    SystemTrayIcon* m_tray = nullptr;
    QString m_toolTip;
    QPointer<QWidget> m_curWnd;
};
