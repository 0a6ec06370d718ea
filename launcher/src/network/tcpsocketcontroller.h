#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QJsonObject;
class QNetworkReply;

// Client of the service's HTTPS API. One object carries one request: the
// window creates it, connects the result signal it needs, calls one request
// operation (on an address from ApiEndpoint) and deletes it from its handler.
// Requests go through the endpoint's shared network manager. Success and failure share the
// signal; a failure carries -1, empty texts or false. GUI thread only.
class TcpSocketController : public QObject
{
    Q_OBJECT
public:
    enum RequestType : qint8 {
        RT_Login = 0,
        RT_WebsiteAccess = 1,
        RT_CloudPonitBalance = 2,
        RT_BandWidthTest = 3,
        RT_BandWidthTestDone = 4,
        RT_GameNotice = 5,
        RT_Purchase = 6,
        RT_PurchaseStatus = 7,
        RT_PurchaseItemStatus = 8,
    };
    Q_ENUM(RequestType)

    explicit TcpSocketController(QObject* parent = nullptr);

    // Set when a request is sent, cleared when its reply is handled.
    bool pending = false;
    // The RequestType of the request sent by this object; -1 before one.
    qint16 requestType = -1;

    void loginUser(const QString& passportId, const QString& password, const QString& deviceId,
                   const QString& version, const QString& appId, const QString& url);
    void requestWebsiteAccess(const QString& url, const QString& token, const QString& redirect_uri);
    void requestCloudPonitBalance(const QString& url, const QString& user, const QString& token);
    void requestBandWidthTest(const QString& url, const QString& user, const QString& token);
    void requestBandWidthTestDone(const QString& url, const QString& user, const QString& token,
                                  const QString& testId, const QString& testResult);
    void requestGameNotice(const QString& url, const QString& token);
    void requestPurchase(const QString& url, const QString& token, const QString& user,
                         const QString& gameId, const QString& productId, const QString& payType,
                         int price, const QString& subject, const QString& phone);
    void requestPurchaseStatus(const QString& url, const QString& user, const QString& token,
                               const QString& orderId);
    void requestPurchaseItemStatus(const QString& url, const QString& user, const QString& token,
                                   const QString& gameId);

    // First IPv4 address of the local host name; "0.0.0.0" when it has none.
    static QString getLocalIp();
    // Connectivity check: true when the check site sent at least one byte
    // within 2,500 ms. Waits in a nested event loop.
    static bool checkNetwork();
    // The plain-HTTP site fetched by checkNetwork (configuration).
    static void setCheckSite(const QUrl& url);
    static QUrl checkSite();

    // The one-line "param" texts of the purchase requests, before encryption.
    static QString orderText(const QString& buyerIp, const QString& user, int price,
                             const QString& subject, const QString& payType,
                             const QString& gameId, const QString& productId,
                             const QString& phone);
    static QString statusText(const QString& user, const QString& orderId);
    static QString itemText(const QString& user, const QString& gameId);

    // The URL as it may be logged: token and password values masked.
    static QString maskedUrl(const QUrl& url);

signals:
    void sigResultWebAccess(QString url);
    void sigResultLogin(bool is_pass, QString msg, QString token = QString(), QString uid = QString());
    void sigResultCloudPoint(int cloudpoint);
    void sigResultBandWidth(QString ip, int port, QString testid, QString max_speed = QString(),
                            QString max_delay = QString(), QString enable_bitrate = QString(),
                            QString bitrate = QString(), QString bitrateConfig = QString(),
                            QString enableHardwareSpeedup = QString());
    void sigResultBandWidthDone();
    void sigResultGameNotice(QString msg);
    void sigResultPurchase(QString data, QString order_id, QString sub_order_id);
    void sigResultPurchaseStatus(int ret, int price, int point_t, int point_ex_t = 0);
    void sigResultPurchaseItemStatus(QStringList items);

public slots:
    void onNwReply(QNetworkReply* reply);

private:
    void sendRequest(const QUrl& url, RequestType type);
    void handleNwReplyErr(const QString& msg, RequestType type);
    void handleSuccess(RequestType type, QJsonObject& reply);
    // The text with the request's URL replaced by its masked form.
    QString scrubbed(const QString& text) const;

    // The URL of the request in flight, for masking it in error texts.
    QUrl requestUrl;
};
