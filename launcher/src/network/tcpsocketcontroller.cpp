/*
 * Sends the launcher's API requests and turns each JSON reply into one result signal of that
 * request's kind. Each request method builds a query on the caller's base URL, logs the URL with
 * the token and password masked, and hands it to sendRequest. sendRequest posts an empty body
 * through the shared network manager and records the request's type and URL. When the reply
 * finishes, onNwReply checks the network error, then the JSON, then the "code" member; it passes
 * to handleSuccess, which reads the members for that type, or to handleNwReplyErr, which emits the
 * same signal with failure values. checkNetwork stands apart: it is a blocking GET with a 2.5 s
 * limit.
 */
#include "network/tcpsocketcontroller.h"
#include "network/apiendpoint.h"
#include "network/apitls.h"

#include "component/payloadcipher.h"

#include <QDebug>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>
#include <limits>

// The launcher's critical lines carry their source position in their text.
#define TSC_CRITICAL qCritical().noquote() << __LINE__ << __FILE__ << Q_FUNC_INFO

namespace {

// A function-local static, so the probe address set by setCheckSite is shared by every controller
// and lasts for the program's run.
QUrl& checkSiteUrl()
{
    static QUrl url(QStringLiteral("http://example.com/"));
    return url;
}

// Reading rules of the replies: a missing member or one of another JSON
// type reads as empty text, 0 or an empty object. Members are taken out as
// they are read.
QString takeText(QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.take(key);
    return v.isString() ? v.toString() : QString();
}

// Only a whole JSON number that fits in int is taken. For example, 42 gives 42, while 3.5, 3e10
// and the text "42" all give 0. So a reply without "code" reads as code 0.
int takeInt(QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.take(key);
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

QJsonObject takeObject(QJsonObject& obj, const QString& key)
{
    const QJsonValue v = obj.take(key);
    return v.isObject() ? v.toObject() : QJsonObject();
}

// "data" read as text, decrypted and parsed; a null document when the
// plain text is not JSON.
QJsonDocument takeEncrypted(QJsonObject& obj)
{
    // A missing or non-text "data" reaches decryptString as empty text. Callers test isNull, or
    // call object() or array(), which return empty containers on a null document.
    const QString plain = decryptString(takeText(obj, QStringLiteral("data")));
    return QJsonDocument::fromJson(plain.toUtf8());
}

QString percentEncoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// One-line JSON for the log lines.
QString compactJson(const QJsonObject& obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

}  // namespace

TcpSocketController::TcpSocketController(QObject* parent)
    : QObject(parent)
{
}

void TcpSocketController::loginUser(const QString& passportId, const QString& password,
                                    const QString& deviceId, const QString& version,
                                    const QString& appId, const QString& url)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("passportId"), percentEncoded(passportId));
    // The cipher's Base64 may hold "+" and "/": encode them ourselves.
    query.addQueryItem(QStringLiteral("password"), percentEncoded(encryptString(password)));
    query.addQueryItem(QStringLiteral("deviceId"), deviceId);
    query.addQueryItem(QStringLiteral("version"), version);
    query.addQueryItem(QStringLiteral("appId"), appId);
    // TolerantMode accepts a base URL with stray unencoded characters. setQuery then replaces any
    // query the base URL already had, so only the items built here are sent.
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    // The log shows "***" in place of a non-empty token or password, never their values.
    qDebug().noquote() << "tcp request: loginUser" << maskedUrl(u);
    sendRequest(u, RT_Login);
}

void TcpSocketController::requestWebsiteAccess(const QString& url, const QString& token,
                                               const QString& redirect_uri)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("redirect_uri"), redirect_uri);
    query.addQueryItem(QStringLiteral("token"), token);
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    qDebug().noquote() << "tcp request: requestWebsiteAccess" << maskedUrl(u);
    sendRequest(u, RT_WebsiteAccess);
}

void TcpSocketController::requestCloudPonitBalance(const QString& url, const QString& user,
                                                   const QString& token)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("user"), user);
    query.addQueryItem(QStringLiteral("token"), token);
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    qDebug().noquote() << "tcp request: requestCloudPonitBalance" << maskedUrl(u);
    sendRequest(u, RT_CloudPonitBalance);
}

void TcpSocketController::requestBandWidthTest(const QString& url, const QString& user,
                                               const QString& token)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("user"), user);
    query.addQueryItem(QStringLiteral("token"), token);
    // Both bandwidth requests carry the fixed source "win", as do the three purchase payloads.
    query.addQueryItem(QStringLiteral("source"), QStringLiteral("win"));
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    qDebug().noquote() << "tcp request: requestBandWidthTest" << maskedUrl(u);
    sendRequest(u, RT_BandWidthTest);
}

void TcpSocketController::requestBandWidthTestDone(const QString& url, const QString& user,
                                                   const QString& token, const QString& testId,
                                                   const QString& testResult)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("user"), user);
    query.addQueryItem(QStringLiteral("token"), token);
    query.addQueryItem(QStringLiteral("testId"), testId);
    query.addQueryItem(QStringLiteral("testResult"), testResult);
    query.addQueryItem(QStringLiteral("source"), QStringLiteral("win"));
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    qDebug().noquote() << "tcp request: requestBandWidthTestDone" << maskedUrl(u);
    sendRequest(u, RT_BandWidthTestDone);
}

void TcpSocketController::requestGameNotice(const QString& url, const QString& token)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    qDebug().noquote() << "tcp request: requestGameNotice" << maskedUrl(u);
    sendRequest(u, RT_GameNotice);
}

void TcpSocketController::requestPurchase(const QString& url, const QString& token,
                                          const QString& user, const QString& gameId,
                                          const QString& productId, const QString& payType,
                                          int price, const QString& subject, const QString& phone)
{
    // getLocalIp does a blocking host lookup before the request goes out. The order is built as
    // plain text, encrypted, and sent as "param"; only the token travels beside it in clear.
    const QString order = orderText(getLocalIp(), user, price, subject, payType, gameId,
                                    productId, phone);
    qDebug().noquote() << "++++++++++++++++++++++++++++" << order;

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    query.addQueryItem(QStringLiteral("param"), encryptString(order));
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    qDebug().noquote() << "tcp request: requestPurchase" << maskedUrl(u);
    sendRequest(u, RT_Purchase);
}

void TcpSocketController::requestPurchaseStatus(const QString& url, const QString& user,
                                                const QString& token, const QString& orderId)
{
    QUrlQuery query;
    // The user and order id go encrypted in "param", with the token in clear beside them.
    query.addQueryItem(QStringLiteral("param"), encryptString(statusText(user, orderId)));
    query.addQueryItem(QStringLiteral("token"), token);
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    qDebug().noquote() << "tcp request: requestPurchaseStatus" << maskedUrl(u);
    sendRequest(u, RT_PurchaseStatus);
}

void TcpSocketController::requestPurchaseItemStatus(const QString& url, const QString& user,
                                                    const QString& token, const QString& gameId)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("param"), encryptString(itemText(user, gameId)));
    query.addQueryItem(QStringLiteral("token"), token);
    QUrl u(url, QUrl::TolerantMode);
    u.setQuery(query);
    qDebug().noquote() << "tcp request: requestPurchaseItemStatus" << maskedUrl(u);
    sendRequest(u, RT_PurchaseItemStatus);
}

// The values go in with one multi-argument arg() so that a "%N" inside a
// value is never taken for a later placeholder.
QString TcpSocketController::orderText(const QString& buyerIp, const QString& user, int price,
                                       const QString& subject, const QString& payType,
                                       const QString& gameId, const QString& productId,
                                       const QString& phone)
{
    // The result is one line because simplified() turns the newlines and runs of spaces into
    // single spaces, including runs inside the values. For example, price 300 and subject "two
    // words" give {"buyerIp": "...", ..., "price": 300, "subject": "two words", ...}.
    const QString tmpl = QStringLiteral(
        "{\n"
        "    \"buyerIp\": \"%1\",\n"
        "    \"user\": \"%2\",\n"
        "    \"price\": %3,\n"
        "    \"subject\": \"%4\",\n"
        "    \"payType\": \"%5\",\n"
        "    \"gameId\": \"%6\",\n"
        "    \"productId\": \"%7\",\n"
        "    \"source\": \"%8\",\n"
        "    \"phone\" : \"%9\"\n"
        "}\n");
    // QString::arg takes at most nine string values in one call, which matches %1 to %9 here. The
    // price is turned into text first so it can join them.
    return tmpl.arg(buyerIp, user, QString::number(price), subject, payType, gameId, productId,
                    QStringLiteral("win"), phone)
        .simplified();
}

QString TcpSocketController::statusText(const QString& user, const QString& orderId)
{
    const QString tmpl = QStringLiteral(
        "{\n"
        "    \"user\": \"%1\",\n"
        "    \"orderId\": \"%2\",\n"
        "    \"source\": \"%3\"\n"
        "}\n");
    return tmpl.arg(user, orderId, QStringLiteral("win")).simplified();
}

QString TcpSocketController::itemText(const QString& user, const QString& gameId)
{
    const QString tmpl = QStringLiteral(
        "{\n"
        "    \"user\": \"%1\",\n"
        "    \"gameId\": \"%2\",\n"
        "    \"source\": \"%3\"\n"
        "}\n");
    return tmpl.arg(user, gameId, QStringLiteral("win")).simplified();
}

// Rebuilds the query item by item, keeping their order. A "token" or "password" with a value shows
// "***", while an empty one stays empty so the log still shows it was blank. For example,
// ?user=7&token=abc&password= becomes ?user=7&token=***&password=.
QString TcpSocketController::maskedUrl(const QUrl& url)
{
    QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::PrettyDecoded);
    QUrlQuery masked;
    for (const auto& item : items) {
        const bool secret = item.first == QLatin1String("token") || item.first == QLatin1String("password");
        masked.addQueryItem(item.first, secret && !item.second.isEmpty()
                                            ? QStringLiteral("***")
                                            : item.second);
    }
    QUrl out(url);
    out.setQuery(masked);
    return out.toString();
}

// Network error texts may quote the request address. Each of three spellings of the current
// requestUrl (fully encoded, default, display) is replaced by the masked form. A URL without a
// query holds no token, so the text is returned unchanged.
QString TcpSocketController::scrubbed(const QString& text) const
{
    if (requestUrl.isEmpty() || !requestUrl.hasQuery())
        return text;
    QString out = text;
    const QString masked = maskedUrl(requestUrl);
    for (const QString& form : {requestUrl.toString(QUrl::FullyEncoded),
                                requestUrl.toString(), requestUrl.toDisplayString()})
        out.replace(form, masked);
    return out;
}

void TcpSocketController::sendRequest(const QUrl& url, RequestType type)
{
    // These fields describe only the latest request. onNwReply and scrubbed read them for
    // whichever reply arrives, and pending drops as soon as a reply finishes.
    pending = true;
    requestType = type;
    requestUrl = url;

    QNetworkRequest request(url);
    // All parameters travel in the query string; the posted body is empty.
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    // The configuration is built anew for each request, so a certificate named in "comm.ini" is
    // picked up on the next request.
    request.setSslConfiguration(ApiTls::configuration());
    QNetworkReply* reply = ApiEndpoint::instance().network()->post(request, QByteArray());

    // A request object deleted before its answer takes its reply with it.
    reply->setParent(this);
    // Both lambdas use this controller as their context, so they are disconnected when it is
    // destroyed and never run on a deleted object.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onNwReply(reply); });
    // This handler only logs the error, with the URL's secrets masked. The failure signal itself
    // comes from finished through onNwReply.
    connect(reply, &QNetworkReply::errorOccurred, this, [this, reply, type](QNetworkReply::NetworkError) {
        TSC_CRITICAL << "request type" << static_cast<unsigned>(type) << scrubbed(reply->errorString());
    });
}

void TcpSocketController::onNwReply(QNetworkReply* reply)
{
    if (!reply) {
        TSC_CRITICAL << "no reply to handle";
        return;
    }
    // The reply goes on every path below.
    auto release = qScopeGuard([reply] { reply->deleteLater(); });

    // The type is read from the stored field when the reply finishes; it is not captured at send
    // time.
    const auto type = static_cast<RequestType>(requestType);
    pending = false;

    if (reply->error() != QNetworkReply::NoError) {
        // The player reads a sentence of the interface's language; the
        // system's own text went to the log when the error occurred.
        const QString msg = reply->error() == QNetworkReply::HostNotFoundError
                                ? tr("Host Not Found Error")
                                : tr("Cannot connect to the server. Check your network and try again.");
        handleNwReplyErr(msg, type);
        return;
    }

    const QByteArray body = reply->readAll();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A body that is not JSON ends as a failure. A JSON array does parse, and object() on it gives
    // an empty object, which then reads as code 0 with empty members.
    if (doc.isNull()) {
        TSC_CRITICAL << "reply is not JSON:" << QString::fromUtf8(body) << parseError.errorString();
        handleNwReplyErr(tr("The server's reply could not be read. Please try again later."), type);
        return;
    }

    QJsonObject obj = doc.object();
    // takeInt removes "code", so the object logged and read afterwards holds only the other
    // members.
    const int code = takeInt(obj, QStringLiteral("code"));
    // Non-zero codes are handled by type. A refused sign-in shows the player the decrypted "data"
    // as its message. Bandwidth code 22003 gives port -2 and 22006 gives port -3. Balance code
    // 22005 gives -2. Every other code goes to handleNwReplyErr with empty text.
    if (code != 0) {
        TSC_CRITICAL << "reply" << compactJson(obj) << "code" << code;
        if (type == RT_Login) {
            handleNwReplyErr(decryptString(takeText(obj, QStringLiteral("data"))), type);
        } else if (type == RT_BandWidthTest) {
            // Maintenance codes have forms of their own. Any other refusal is
            // a failure too: the network check waits for an answer.
            if (code == 22003)
                emit sigResultBandWidth(QString(), -2, QString(), QString(), QString(), QString(),
                                        QString(), QString(), QString());
            else if (code == 22006)
                emit sigResultBandWidth(QString(), -3, QString(), QString(), QString(), QString(),
                                        QString(), QString(), QString());
            else
                handleNwReplyErr(QString(), type);
        } else if (type == RT_CloudPonitBalance && code == 22005) {
            emit sigResultCloudPoint(-2);
        } else {
            handleNwReplyErr(QString(), type);
        }
        return;
    }

    handleSuccess(type, obj);
}

// Reads the members each type needs and emits that type's result signal. A sign-in whose payload
// cannot be read still reports success, with an empty token and uid. An unreadable purchase
// payload goes to the failure signal, and an unreadable status payload emits the same -1 values as
// a failure.
void TcpSocketController::handleSuccess(RequestType type, QJsonObject& obj)
{
    switch (type) {
    case RT_Login: {
        // Unreadable cipher text leaves token and uid empty.
        QJsonObject data = takeEncrypted(obj).object();
        const QString uid = takeText(data, QStringLiteral("uid"));
        const QString token = takeText(data, QStringLiteral("token"));
        emit sigResultLogin(true, QString(), token, uid);
        break;
    }
    case RT_WebsiteAccess:
        emit sigResultWebAccess(takeText(obj, QStringLiteral("data")));
        break;
    case RT_CloudPonitBalance: {
        // A decrypted {"coin": 120} gives 120. A missing or fractional coin reads as 0.
        QJsonObject data = takeEncrypted(obj).object();
        emit sigResultCloudPoint(takeInt(data, QStringLiteral("coin")));
        break;
    }
    case RT_BandWidthTest: {
        // This payload is a plain object, not encrypted. Port must be a JSON number and the rest
        // JSON text, so a speed sent as a number reads as empty.
        QJsonObject data = takeObject(obj, QStringLiteral("data"));
        const QString ip = takeText(data, QStringLiteral("ip"));
        const int port = takeInt(data, QStringLiteral("port"));
        const QString testId = takeText(data, QStringLiteral("testId"));
        const QString maxNetSpeed = takeText(data, QStringLiteral("maxNetSpeed"));
        const QString maxDelay = takeText(data, QStringLiteral("maxDelay"));
        const QString enableStartRate = takeText(data, QStringLiteral("enableStartRate"));
        const QString bitrate = takeText(data, QStringLiteral("bitrate"));
        const QString bitrateConfig = takeText(data, QStringLiteral("bitrateConfig"));
        const QString hwSpeedup = takeText(data, QStringLiteral("enableHardwareSpeedup"));
        emit sigResultBandWidth(ip, port, testId, maxNetSpeed, maxDelay, enableStartRate, bitrate,
                                bitrateConfig, hwSpeedup);
        break;
    }
    case RT_BandWidthTestDone:
        emit sigResultBandWidthDone();
        break;
    case RT_GameNotice: {
        QJsonObject data = takeObject(obj, QStringLiteral("data"));
        emit sigResultGameNotice(takeText(data, QStringLiteral("content")));
        break;
    }
    case RT_Purchase: {
        const QJsonDocument doc = takeEncrypted(obj);
        if (doc.isNull()) {
            handleNwReplyErr(QString(), type);
            break;
        }
        QJsonObject data = doc.object();
        const QString subOrderId = takeText(data, QStringLiteral("subOrderId"));
        const QString externalOrderId = takeText(data, QStringLiteral("externalOrderId"));
        const QString attach = takeText(data, QStringLiteral("attach"));
        emit sigResultPurchase(attach, externalOrderId, subOrderId);
        break;
    }
    case RT_PurchaseStatus: {
        const QJsonDocument doc = takeEncrypted(obj);
        if (doc.isNull()) {
            emit sigResultPurchaseStatus(-1, 0, 0, 0);
            break;
        }
        QJsonObject data = doc.object();
        qDebug().noquote() << "RT_PurchaseStatus res" << compactJson(data);
        // Missing or non-whole values read as 0. The signal takes them in the order payStatus,
        // paidAmount, productQuantity, present, which is the reverse of the reading order.
        const int present = takeInt(data, QStringLiteral("present"));
        const int productQuantity = takeInt(data, QStringLiteral("productQuantity"));
        const int paidAmount = takeInt(data, QStringLiteral("paidAmount"));
        const int payStatus = takeInt(data, QStringLiteral("payStatus"));
        emit sigResultPurchaseStatus(payStatus, paidAmount, productQuantity, present);
        break;
    }
    case RT_PurchaseItemStatus: {
        qDebug().noquote() << "++++++++++++++++++++++++++++"
                           << "RT_PurchaseItemStatus" << compactJson(obj);
        // A null document, or one holding an object, gives an empty array and so an empty list.
        const QJsonArray items = takeEncrypted(obj).array();
        QStringList ids;
        for (const QJsonValue& v : items) {
            QJsonObject item = v.toObject();
            qDebug().noquote() << "RT_PurchaseItemStatus res" << compactJson(item);
            const int deleteFlag = takeInt(item, QStringLiteral("deleteFlag"));
            const QString productId = takeText(item, QStringLiteral("productId"));
            // An item is kept only if deleteFlag is 0 (a missing flag also reads as 0) and
            // productId is not empty. For example,
            // [{"productId":"p1","deleteFlag":0},{"productId":"p2","deleteFlag":1}] gives ["p1"].
            if (deleteFlag == 0 && !productId.isEmpty())
                ids << productId;
        }
        emit sigResultPurchaseItemStatus(ids);
        break;
    }
    default:
        TSC_CRITICAL << "unknown request type" << static_cast<int>(type);
        break;
    }
}

// Gives the caller an answer of the same shape as on success, carrying failure values: -1 for
// balance and purchase status, port -1 for the bandwidth test, and empty text or an empty list
// elsewhere. The bandwidth result request gets its plain done signal, which carries no outcome.
void TcpSocketController::handleNwReplyErr(const QString& msg, RequestType type)
{
    TSC_CRITICAL << "handleNwReplyErr" << static_cast<int>(type) << msg;
    switch (type) {
    case RT_Login:
        emit sigResultLogin(false, msg, QString(), QString());
        break;
    case RT_WebsiteAccess:
        emit sigResultWebAccess(QString());
        break;
    case RT_CloudPonitBalance:
        emit sigResultCloudPoint(-1);
        break;
    case RT_BandWidthTest:
        emit sigResultBandWidth(QString(), -1, QString(), QString(), QString(), QString(),
                                QString(), QString(), QString());
        break;
    case RT_BandWidthTestDone:
        emit sigResultBandWidthDone();
        break;
    case RT_GameNotice:
        emit sigResultGameNotice(QString());
        break;
    case RT_Purchase:
        emit sigResultPurchase(QString(), QString(), QString());
        break;
    case RT_PurchaseStatus:
        emit sigResultPurchaseStatus(-1, 0, 0, 0);
        break;
    case RT_PurchaseItemStatus:
        emit sigResultPurchaseItemStatus(QStringList());
        break;
    default:
        TSC_CRITICAL << "unknown request type" << static_cast<int>(type);
        break;
    }
}

QString TcpSocketController::getLocalIp()
{
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress& addr : info.addresses()) {
        if (addr.protocol() == QAbstractSocket::IPv4Protocol)
            return addr.toString();
    }
    TSC_CRITICAL << "local ip not found";
    return QStringLiteral("0.0.0.0");
}

void TcpSocketController::setCheckSite(const QUrl& url)
{
    // The address is shared, so the change applies to every controller's next check.
    checkSiteUrl() = url;
}

QUrl TcpSocketController::checkSite()
{
    return checkSiteUrl();
}

// Blocks the caller for at most 2.5 s inside a nested event loop, so other events such as timers
// and replies are still delivered meanwhile. The network counts as up when any body bytes arrived,
// whatever the HTTP status. A wait that ends with no data counts as down.
bool TcpSocketController::checkNetwork()
{
    qDebug() << "newwork checking";
    QNetworkReply* reply = ApiEndpoint::instance().network()->get(QNetworkRequest(checkSiteUrl()));
    // An answer still under way after the wait is given up.
    auto release = qScopeGuard([reply] {
        reply->abort();
        reply->deleteLater();
    });

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(2500);
    // A reply that has already finished skips the loop. Its finished signal would not fire again,
    // so the loop would otherwise wait the full 2.5 s.
    if (!reply->isFinished())
        loop.exec();

    // Read before the guard aborts the reply and releases it on return.
    const bool res = reply->bytesAvailable() > 0;
    qDebug() << "newwork checking res" << res;
    return res;
}
