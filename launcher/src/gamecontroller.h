#pragma once

#include "linux/childprocess.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class WebSocketController;

// One cloud-game launch at a time for the signed-in player: opens the launch
// channel, sends the launch request with the stream settings, relays queue,
// progress and alert events to the windows, starts and watches the
// streaming client, reports the end of a game and reconnects a dropped
// channel. The windows learn everything through the signals. GUI thread.
class GameController : public QObject
{
    Q_OBJECT
public:
    explicit GameController(QObject* parent = nullptr);
    ~GameController() override;

    void launch(const QString& token, const QString& name, const QString& pwd, const QString& uid,
                const QString& enable_bitrate, const QString& bitrate,
                const QString& enable_hardware_speedup);
    // The main window is going away: ends the streaming client (waiting up
    // to 30 s) and closes the channel.
    void forceQuit();
    void switchQualityWhileQueuing(int pq);

    bool isGameRunning() const;
    // -1 when the streaming client is not running.
    qint64 gameProcessId() const;

    // Test hook: the launch server's port (0 restores the service's 8071).
    static void setLaunchServerPortForTesting(quint16 port);

signals:
    void sigUpdateProgressValue(int v);
    void sigCloseProgressDlg();
    void sigShowQueueDlg(int num);
    void sigCloseQueueDlg();
    void sigRestoreMainUI(QString msg = QString());
    void sigHideMainUI();
    void sigDuplicateLogin();
    void sigGameExited(QString msg = QString());
    void sigAlertTime(int sec);
    void sigAlertBalance(bool is_over);
    void sigAlertMsg(QString msg);
    void sigShowPaymentDlg();

public slots:
    void onQueueRequired2Cancel();

private slots:
    void onSocketErr(QAbstractSocket::SocketError error);
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketReconnect();
    void onExeExited();
    void onExeStarted();
    void onExeErr();
    void onQueueQuitted();
    void onQueuedElsewhere();
    void onLaunchLogined();
    void onLaunchDataErr(const QString& message);
    void onLaunchReady2Start(const QString& ip, const QString& rtsp_port, const QString& ctrl_port,
                             const QString& ws_token, const QString& test_port);
    void onDuplicateLogin();
    void onBalanceAlert(bool is_over);
    void onTimeAlert(int second);
    void onServerGameExited();

private:
    void connectSocketSignals();
    void initExeProcess();
    // Sends the next client's standard error to logs/playwire-stderr.log in
    // the program folder (emptied; the null device when it cannot be made).
    void keepErrorOutput();
    // Logs once per client how it ended (exit code, or the signal) and, for
    // an end the launcher did not ask for, its last error output.
    void logClientEnd();
    // Opens the channel to "sys/serverip_ws" with the stored token.
    void openChannel();
    // Ends a running streaming client; its end is then reported as a game
    // end that carries no error.
    void killGame();
    // True once per game, for whichever process signal reports its end
    // first; stops a pending reconnection and reports the end (102).
    bool takeGameEnd();
    void closeChannel();
    QString peerAddressText() const;

    QString m_token;
    QString m_name;
    QString m_pwd;
    QString m_uid;
    QString m_enableBitrate;
    QString m_bitrate;
    QString m_enableHardwareSpeedup;

    QTimer m_reconnectTimer;
    bool m_reconnecting = false;
    int m_reconnectAttempts = 0;
    // Ends with the launcher, a kill included.
    ChildProcess m_exe;
    // The client's arguments as the log shows them.
    QStringList m_shownArguments;
    // The current game's end is reported; true while no game was started.
    bool m_gameEnded = true;
    bool m_killRequested = false;
    bool m_endLogged = false;
    WebSocketController* m_ws = nullptr;
};
