#pragma once

#include <QJsonObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>

// The launch channel to the service's launch server: JSON envelopes in text
// frames, the inner document enciphered with the payload cipher. Requests
// go out through the operations below; every answer and every push of the
// server comes back as one signal. The channel never touches a window or
// the streaming client. GUI thread only.
class WebSocketController : public QWebSocket
{
    Q_OBJECT
public:
    enum ProgressType : qint8 {
        PT_InitGame = 0,
        PT_UpdateLauncher = 1,
        PT_DownloadGame = 2,
        PT_InstallGame = 3,
        PT_UpdateGame = 4,
    };
    Q_ENUM(ProgressType)

    WebSocketController();
    ~WebSocketController() override;

    // 101: asks the service for a game session with the stream settings.
    void loginGame(const QString& phone, const QString& token, const QString& ip,
                   const QString& appId, const QString& serverIp, const QString& serverType,
                   const QString& videoEncodec, const QString& videoFps, const QString& width,
                   const QString& height, const QString& bitrate, const QString& pictureQuality,
                   const QString& screenWidth, const QString& screenHeight,
                   const QString& mediaProtocol, const QString& rcMode, const QString& gop,
                   const QString& maxQp, const QString& minQp, const QString& controlProtocol,
                   int bitrateAdaptive);
    // 102, only while connected, and not right after a sign-in elsewhere.
    void handleGameExited(const QString& phone, const QString& token, const QString& ip,
                          const QString& appId);
    // 103
    void switchQuality(const QString& phone, const QString& token, const QString& picture);
    // 104
    void requireReconnection(const QString& phone);
    // 105
    void quitQueue(const QString& phone, const QString& token, const QString& ip,
                   const QString& appId, const QString& picture);

    // The inner document of an incoming envelope; empty when "data" does
    // not decipher to a JSON object.
    static QJsonObject decodeData(const QJsonObject& envelope);

signals:
    void sigLaunchDataReceived(QString ip, QString rtsp_port, QString ctrl_port, QString ws_token,
                               QString test_port);
    void sigLaunchDataErr(QString message);
    void sigLaunchDataProgress(WebSocketController::ProgressType type, int percent);
    void sigLaunchLoginSucceed();
    void sigGameLoginedElsewhere();
    void sigNeed2Wait(int cur_queue);
    void sigBalanceAlert(bool is_over, int minutes = 15);
    void sigTimeAlert(int seconds);
    void sigPurchaseRequest();
    void sigQueueExited();
    void sigQueuedElseWhere();
    void sigGameCrashed();
    void sigShowMsgDlg(QString info);

public slots:
    void sendHeartbeat();
    void onTextReceived(const QString& text);

private:
    // Enciphers the inner document and sends the envelope with flag "1".
    void sendRequest(int cmdType, const QString& inner);

    QTimer m_heartbeatTimer;
    bool m_loginedElsewhere = false;
};

// The player's text for an error code of the launch server ("" for 0 and
// for codes it does not know).
QString translateErrorMsg(int code);
