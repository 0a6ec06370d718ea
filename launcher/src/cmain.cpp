/*
 * Manages the launcher's top-level windows: the login window first, the main window after sign-in,
 * and the login window again on a user switch. setCurWnd records the current window, updates the
 * tray tooltip, and ties the window's destruction to the application's quit-flag slots. Quit
 * requests from the tray, termination signals and the updater all pass through sigQuitRequested to
 * quit(), which deletes the current window; its destruction then ends the program through
 * checkQuitFlag unless a window swap cleared the flag. checkUpdates runs an OnlineUpdate and
 * either starts a mandatory update or asks the user about an optional one.
 */
#include "cmain.h"

#include "application.h"
#include "component/datacollector.h"
#include "component/eventreportcontroller.h"
#include "component/inimanager.h"
#include "onlineupdate/onlineupdate.h"
#include "platform/quitsignal.h"
#include "ui/loginwnd.h"
#include "ui/mainwnd/mainwnd.h"
#include "ui/msgbox.h"
#include "ui/systemtrayicon.h"

#include <QApplication>
#include <QDebug>
#include <QThread>
#include <QTimer>
#include <QWidget>

CMain::CMain(Application* app)
    : QObject(app)
    , m_app(app)
{
    // Records the running version in the common settings at each start.
    IniManager::CommInstance()->setValue(QStringLiteral("app/version"), QLatin1String(kAppVersion));
    // Every source of quitting goes through this one signal, so they all share the path through
    // quit().
    connect(this, &CMain::sigQuitRequested, this, &CMain::quit);
}

CMain::~CMain()
{
    // The tray icon is created without a parent, so it must be deleted here.
    delete m_tray;
}

void CMain::start()
{
    auto* wnd = new LoginWnd();
    setCurWnd(tr("Nimbra"), wnd);
    connect(wnd, &LoginWnd::sigSigninSucceed, this,
            [this, wnd](QString name, QString pwd, QString token, QString uid) {
                // Clearing the flag before closing means the login window's destruction does not
                // end the program; restoreQuitFlag sets it back afterwards.
                m_app->quitFlag = false;
                wnd->close();
                showMainWnd(name, pwd, token, uid);
            });
    wnd->show();
    wnd->activateWindow();
    wnd->raise();
    qDebug() << "show LoginWnd";
}

void CMain::quitOnTerminationSignals()
{
    auto* quit = new QuitSignal(this);
    // A termination signal is turned into an ordinary quit request, so windows are torn down
    // through the event loop.
    connect(quit, &QuitSignal::sigQuitRequested, this, [this](int signal) {
        qDebug() << "quit requested by signal" << signal;
        emit sigQuitRequested();
    });
    if (!quit->install())
        qDebug() << "termination signals keep their default action";
}

void CMain::showMainWnd(QString name, QString pwd, QString token, QString uid)
{
    // Settings are per user, keyed by the lower-cased name, and must be in place before MainWnd is
    // built.
    IniManager::SetupUserInstance(name.toLower(), false);
    auto* wnd = new MainWnd(token, name, pwd, uid, nullptr);
    setCurWnd(QApplication::applicationDisplayName() + QStringLiteral(":") + name, wnd);
    // With the window as the context object, the connection goes away with the window.
    connect(wnd, &MainWnd::sigSwitchUser, wnd, [this, wnd] {
        m_app->quitFlag = false;
        wnd->close();
        // The new login window is created after the main window's close has returned.
        QTimer::singleShot(0, this, &CMain::start);
    });
    wnd->show();
    wnd->activateWindow();
    wnd->raise();

    DataCollector* collector = DataCollector::instance();
    // Records how long the launcher had been running when the main window appeared.
    collector->standingTimeMs = collector->standingTimer.elapsed();
    collector->reportLogin(name, token,
                           IniManager::CommInstance()->value(QStringLiteral("login/keep")).toBool());
    EventReportController::instance()->setAccountId(name);
}

void CMain::setCurWnd(const QString& toolTip, QWidget* wnd)
{
    m_toolTip = toolTip;
    if (m_tray)
        m_tray->setToolTip(toolTip);
    m_curWnd = wnd;
    // checkQuitFlag is connected before restoreQuitFlag, so it reads the flag as it was when the
    // window was destroyed.
    connect(wnd, &QObject::destroyed, m_app, &Application::checkQuitFlag);
    connect(wnd, &QObject::destroyed, m_app, &Application::restoreQuitFlag);
    // Each window answers tray show requests only while it exists, because the window is the
    // lambda's context.
    connect(this, &CMain::sigShowRequested, wnd, [this, wnd] { activateCurWnd(wnd); });
}

void CMain::quit()
{
    // A modal dialog or a menu runs an event loop of its own inside the code
    // of the window that opened it: a window deleted from that loop would be
    // gone when its code resumes. Hiding ends those loops; the window goes
    // once control is back in the main loop (other nested loops end on
    // their own).
    if (QThread::currentThread()->loopLevel() > 1) {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isModal() && w->isVisible())
                w->hide();
        }
        // Retries every 10 ms until the nested loops have ended and control is back in the main
        // loop.
        QTimer::singleShot(10, this, &CMain::quit);
        return;
    }
    // Deleting the current window leads to its destroyed signal, which quits through checkQuitFlag
    // while the flag is set.
    if (m_curWnd)
        m_curWnd->deleteLater();
}

SystemTrayIcon* CMain::trayIcon()
{
    if (!m_tray) {
        // The tray is created on first use and takes the tooltip stored by any earlier setCurWnd
        // call.
        m_tray = new SystemTrayIcon();
        m_tray->setToolTip(m_toolTip);
        connect(m_tray, &SystemTrayIcon::sigShow, this, &CMain::sigShowRequested);
        connect(m_tray, &SystemTrayIcon::sigQuit, this, &CMain::sigQuitRequested);
    }
    return m_tray;
}

void CMain::activateCurWnd(QWidget* wnd)
{
    auto* main = qobject_cast<MainWnd*>(wnd);
    // When the main window has launched something, that launched window is brought forward instead
    // of the main window.
    if (main && main->isLaunched()) {
        main->activateLaunchedWnd();
        qDebug() << "trying to activate mainwnd from system icon when launched: activateLaunchedWnd.";
        return;
    }
    if (!wnd->isVisible())
        wnd->setVisible(true);
    wnd->showNormal();
    wnd->raise();
    wnd->activateWindow();
}

void CMain::checkUpdates()
{
    auto* update = new OnlineUpdate(this);
    connect(update, &OnlineUpdate::sigRequestExit, this,
            [this] { QTimer::singleShot(0, this, [this] { emit sigQuitRequested(); }); });
    connect(update, &OnlineUpdate::sigStartFailed, this, [update] {
        qDebug() << "updates: update err sigStartFailed";
        update->deleteLater();
        // A failed updater start still ends the launcher, because this handler emits
        // sigRequestExit itself.
        emit update->sigRequestExit();
    });
    connect(update, &OnlineUpdate::sigUpdatesFound, this,
            [this, update](QString version, QString url, QString date, bool is_mandatory) {
                onUpdatesFound(update, version, url, date, is_mandatory);
            });
    connect(update, &OnlineUpdate::sigNoUpdates, this, [update] {
        qDebug() << "updates: no found";
        update->deleteLater();
    });
    connect(update, &OnlineUpdate::sigCheckErr, this, [update](QString why) {
        qDebug() << "updates: check err" << why;
        update->deleteLater();
    });
    update->checkUpdates(QLatin1String(kAppVersion),
                         IniManager::CommInstance()->value(QStringLiteral("sys/update_url")).toString());
}

void CMain::onUpdatesFound(OnlineUpdate* update, const QString& version, const QString& url,
                           const QString& date, bool is_mandatory)
{
    qDebug() << "updates: found" << version << date << url << is_mandatory;
    if (is_mandatory) {
        // A mandatory update starts without asking, once the current signal handling has returned.
        QTimer::singleShot(0, update, &OnlineUpdate::startUpdate);
        return;
    }
    QSettings* comm = IniManager::CommInstance();
    // A version the user declined earlier is skipped silently; a different version prompts again.
    if (comm->value(QStringLiteral("app/ignore")).toString() == version) {
        qDebug() << "updates: ignored" << version;
        return;
    }
    MsgBox box(false, nullptr);
    box.setText(tr("A new optional update is available.") + QStringLiteral("\n") + tr("Nimbra %1 is released (you have %2).").arg(version, QLatin1String(kAppVersion)));
    box.setButtonTexts(tr("Update Now"), tr("Ignore"));
    // An exec result of 1 starts the update; any other answer stores this version as ignored.
    if (box.exec() == 1)
        QTimer::singleShot(0, update, &OnlineUpdate::startUpdate);
    else
        comm->setValue(QStringLiteral("app/ignore"), version);
}
