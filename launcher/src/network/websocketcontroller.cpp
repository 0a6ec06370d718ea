/*
 * Implements the launcher's WebSocket client for game sessions: each outgoing command is built as
 * flat JSON text, its inner document is encrypted with encryptString and sent inside an envelope
 * with index, flag, cmdType and data members. Incoming text messages are parsed, dispatched on
 * their cmdType and turned into signals; encrypted "data" members are opened with decryptString. A
 * repeating 10 s heartbeat starts on each connection and stops itself once the socket is no longer
 * connected. The m_loginedElsewhere flag links two paths: a cmdType 100 message sets it, and the
 * next handleGameExited call consumes it instead of sending a logout. A successful game login
 * (101) triggers the launch data request (203), whose reply carries the stream addresses.
 */
#include "network/websocketcontroller.h"

#include "component/payloadcipher.h"
#include "platform/osutil.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QPair>
#include <QVector>

// The launcher's critical lines carry their source position in their text.
#define WSC_CRITICAL qCritical().noquote() << __LINE__ << __FILE__ << Q_FUNC_INFO

namespace {

using Members = QVector<QPair<QString, QString>>;

// Values go into JSON strings; the service's values need no escaping, but
// a quote or backslash in one must not break the document.
QString escaped(const QString& value)
{
    // Prefixes each quote or backslash with a backslash, so a"b becomes a\"b; every other
    // character, control characters included, passes through unchanged.
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// { "k1": "v1", "k2": "v2" } with every run of white space collapsed.
QString document(const Members& members)
{
    // Keys are written as given and only values are escaped, so a nested document passed as a
    // value, as loginGame does, becomes one JSON string with its quotes escaped. Example:
    // {{"phone","123"}} gives { "phone": "123" }.
    QString text = QStringLiteral("{ ");
    for (int i = 0; i < members.size(); ++i) {
        if (i)
            text += QStringLiteral(", ");
        text += QLatin1Char('"') + members[i].first + QStringLiteral("\": \"") + escaped(members[i].second) + QLatin1Char('"');
    }
    text += QStringLiteral(" }");
    // simplified() also trims both ends and works inside values, so a GPU name with two spaces in
    // a row reaches the service with one.
    return text.simplified();
}

QString envelope(const QString& flag, const QString& cmdType, const QString& data)
{
    // "index" is always sent empty; "data" must already be encrypted, or empty as in the heartbeat
    // and the launch data request.
    return document({{QStringLiteral("index"), QString()},
                     {QStringLiteral("flag"), flag},
                     {QStringLiteral("cmdType"), cmdType},
                     {QStringLiteral("data"), data}});
}

// Used only for log output; only spaces, LF and CR are removed, tabs stay, and spaces inside
// values vanish too.
QString withoutWhiteSpace(QString text)
{
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    return text;
}

QString masked(const QString& secret)
{
    // An empty secret stays empty, so the log still shows whether one was given.
    return secret.isEmpty() ? QString() : QStringLiteral("***");
}

// An incoming envelope as it may be logged: "data" can carry tokens.
QString loggable(QJsonObject envelope)
{
    // The object is taken by value, so replacing "data" never changes the caller's message.
    if (envelope.contains(QStringLiteral("data")))
        envelope.insert(QStringLiteral("data"), QStringLiteral("***"));
    return QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

// Shared reader for cmdType, errorCode and the decoded members; a missing member reads as 0, which
// for errorCode counts as success.
int intMember(const QJsonObject& obj, const QString& key)
{
    return obj.value(key).toInt(0);  // absent, another type or not whole: 0
}

QString textMember(const QJsonObject& obj, const QString& key)
{
    return obj.value(key).toString();  // absent or another type: ""
}

int decryptedNumber(const QJsonObject& envelope)
{
    // QString::toInt gives 0 when the decrypted text is not a whole number.
    return decryptString(envelope.value(QStringLiteral("data")).toString()).trimmed().toInt();
}

}  // namespace

// Empty origin, protocol version 13 and no parent; the heartbeat timer is a child of this object.
WebSocketController::WebSocketController()
    : QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr)
    , m_heartbeatTimer(this)
{
    m_heartbeatTimer.setObjectName(QStringLiteral("heartbeat"));
    m_heartbeatTimer.setInterval(10000);
    m_heartbeatTimer.setSingleShot(false);
    // Runs every 10,000 ms until sendHeartbeat sees a disconnected socket and stops it.
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &WebSocketController::sendHeartbeat);
    // start() is overloaded, hence QOverload; each new connection restarts the heartbeat after a
    // stop.
    connect(this, &QWebSocket::connected, &m_heartbeatTimer, QOverload<>::of(&QTimer::start));
    connect(this, &QWebSocket::textMessageReceived, this, &WebSocketController::onTextReceived);
}

WebSocketController::~WebSocketController()
{
    qDebug() << "~WebSocketController";
}

void WebSocketController::sendRequest(int cmdType, const QString& inner)
{
    // Every command goes out with flag "1" and its number as decimal text, e.g. cmdType 105 is
    // sent as "105".
    sendTextMessage(envelope(QStringLiteral("1"), QString::number(cmdType), encryptString(inner)));
}

void WebSocketController::loginGame(
    const QString& phone, const QString& token, const QString& ip, const QString& appId,
    const QString& serverIp, const QString& serverType, const QString& videoEncodec,
    const QString& videoFps, const QString& width, const QString& height, const QString& bitrate,
    const QString& pictureQuality, const QString& screenWidth, const QString& screenHeight,
    const QString& mediaProtocol, const QString& rcMode, const QString& gop, const QString& maxQp,
    const QString& minQp, const QString& controlProtocol, int bitrateAdaptive)
{
    // param and debug are separate documents that travel as escaped string members of the inner
    // document, not as nested objects.
    const QString param = document({
        {QStringLiteral("videoEncodec"), videoEncodec},
        {QStringLiteral("videoFps"), videoFps},
        {QStringLiteral("videoResolutionWidth"), width},
        {QStringLiteral("videoResolutionHeight"), height},
        {QStringLiteral("os"), QStringLiteral("win")},
        {QStringLiteral("bitrate"), bitrate},
        {QStringLiteral("gpu"), OSUtil::queryGPUNames()},
        {QStringLiteral("cpu"), OSUtil::getCPUName()},
        {QStringLiteral("pictureQuality"), pictureQuality},
        {QStringLiteral("screenResolutionWidth"), screenWidth},
        {QStringLiteral("screenResolutionHeight"), screenHeight},
    });
    // bitrateAdaptive is the only integer argument and is sent as its decimal text.
    const QString debug = document({
        {QStringLiteral("mediaProtocol"), mediaProtocol},
        {QStringLiteral("gop"), gop},
        {QStringLiteral("rcMode"), rcMode},
        {QStringLiteral("maxQp"), maxQp},
        {QStringLiteral("minQp"), minQp},
        {QStringLiteral("control-protocol-tcp"), controlProtocol},
        {QStringLiteral("bitrateAdaptive"), QString::number(bitrateAdaptive)},
    });
    const QString inner = document({
        {QStringLiteral("phone"), phone},
        {QStringLiteral("appId"), appId},
        {QStringLiteral("token"), token},
        {QStringLiteral("ip"), ip},
        {QStringLiteral("serverIp"), serverIp},
        {QStringLiteral("serverType"), serverType},
        {QStringLiteral("param"), param},
        {QStringLiteral("debug"), debug},
    });
    // The reply arrives as cmdType 101 in onTextReceived, which on success asks for the launch
    // data.
    sendRequest(101, inner);
    // The token is masked but logged under the label "pwd"; param and debug are logged with their
    // white space removed.
    qDebug().noquote() << "ws.loginGame: phone" << phone << "pwd" << masked(token) << "ip" << ip
                       << "id" << appId << "server_ip" << serverIp << "server_type" << serverType
                       << "param" << withoutWhiteSpace(param) << "debug"
                       << withoutWhiteSpace(debug);
}

void WebSocketController::handleGameExited(const QString& phone, const QString& token,
                                           const QString& ip, const QString& appId)
{
    // No logout is sent over a closed socket, and m_loginedElsewhere is then left as it was.
    if (state() != QAbstractSocket::ConnectedState)
        return;
    // The service already ended the session it moved elsewhere.
    if (m_loginedElsewhere) {
        m_loginedElsewhere = false;
        return;
    }
    sendRequest(102, document({{QStringLiteral("phone"), phone},
                               {QStringLiteral("appId"), appId},
                               {QStringLiteral("token"), token},
                               {QStringLiteral("ip"), ip}}));
    qDebug().noquote() << "ws.handleGameExited" << phone;
}

void WebSocketController::switchQuality(const QString& phone, const QString& token,
                                        const QString& picture)
{
    // Unlike handleGameExited, this and the following commands send without checking the socket
    // state.
    sendRequest(103, document({{QStringLiteral("phone"), phone},
                               {QStringLiteral("token"), token},
                               {QStringLiteral("picture"), picture}}));
    qDebug().noquote() << "ws.switchQuality" << phone << picture;
}

void WebSocketController::requireReconnection(const QString& phone)
{
    // The reply (104) is only logged.
    sendRequest(104, document({{QStringLiteral("phone"), phone}}));
    qDebug().noquote() << "ws.requireReconnection:" << phone;
}

void WebSocketController::quitQueue(const QString& phone, const QString& token,
                                    const QString& ip, const QString& appId,
                                    const QString& picture)
{
    // The reply (105) emits sigQueueExited whatever its error code.
    sendRequest(105, document({{QStringLiteral("phone"), phone},
                               {QStringLiteral("appId"), appId},
                               {QStringLiteral("token"), token},
                               {QStringLiteral("ip"), ip},
                               {QStringLiteral("picture"), picture}}));
    qDebug().noquote() << "ws.quitQueue" << phone << picture;
}

void WebSocketController::sendHeartbeat()
{
    // Built once on first use: flag "3" with empty cmdType and data, sent unencrypted.
    static const QString beat = envelope(QStringLiteral("3"), QString(), QString());
    if (state() != QAbstractSocket::ConnectedState) {
        m_heartbeatTimer.stop();
        return;
    }
    sendTextMessage(beat);
}

QJsonObject WebSocketController::decodeData(const QJsonObject& envelope)
{
    // A missing "data" member reads as an empty string before decryption.
    const QString plain = decryptString(envelope.value(QStringLiteral("data")).toString());
    // Text that is not a JSON object yields an empty object, so the intMember and textMember reads
    // that follow give 0 and "".
    return QJsonDocument::fromJson(plain.toUtf8()).object();
}

void WebSocketController::onTextReceived(const QString& text)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        // Only the first 256 characters are logged, which keeps long payloads out of the log.
        WSC_CRITICAL << "websocket msg is not json:" << err.errorString() << text.left(256);
        return;
    }
    // A valid document that is not an object, such as an array, gives an empty object whose
    // cmdType 0 is ignored below.
    const QJsonObject msg = doc.object();
    const int cmdType = intMember(msg, QStringLiteral("cmdType"));
    const int errorCode = intMember(msg, QStringLiteral("errorCode"));
    const bool success = errorCode == 0;
    // Computed for every message; a non-zero code without a text writes a critical log line even
    // when the case never uses it.
    const QString errorText = translateErrorMsg(errorCode);

    switch (cmdType) {
    case 0:
        break;
    case 93:
        qDebug() << "93 time is up, two hours";
        // 0 seconds marks the end of the time limit, while cmdType 94 passes the seconds left.
        emit sigTimeAlert(0);
        break;
    case 94: {
        // The data member holds the remaining seconds as encrypted text; unreadable text gives 0,
        // the same value as cmdType 93.
        const int seconds = decryptedNumber(msg);
        emit sigTimeAlert(seconds);
        qDebug() << "94" << seconds << "s  left";
        break;
    }
    case 95:
        emit sigQueuedElseWhere();
        qDebug() << "95 user queued elsewhere";
        break;
    case 96: {
        qDebug() << "96 need to wait";
        // The queue position sits in the decrypted JSON under "number"; a missing member gives 0.
        const int number = intMember(decodeData(msg), QStringLiteral("number"));
        qDebug() << "96 need to wait:" << number;
        emit sigNeed2Wait(number);
        break;
    }
    case 97:
        qDebug() << decryptedNumber(msg) << "balance insufficient: 5 minutes left";
        // cmdType 97 and 98 both pass 15; only the first argument tells the warning (false) from
        // the exhausted balance (true).
        emit sigBalanceAlert(false, 15);
        break;
    case 98:
        qDebug() << "balance has run out: quit";
        emit sigBalanceAlert(true, 15);
        break;
    case 100:
        qDebug() << "same ID tries to launch game in other place";
        // Set first: the game ends while the signal's handlers still run.
        m_loginedElsewhere = true;
        emit sigGameLoginedElsewhere();
        break;
    case 101:
        qDebug().noquote() << "login game" << errorText << loggable(msg);
        if (!success) {
            qDebug() << "101 failed";
            emit sigLaunchDataErr(errorText);
        } else {
            emit sigLaunchLoginSucceed();
            // Launch data request: flag "2", cmdType 203, empty data; its reply is the 203 case
            // below.
            sendTextMessage(envelope(QStringLiteral("2"), QStringLiteral("203"), QString()));
            qDebug() << "ws.requestLaunchData:";
        }
        break;
    case 102:
        qDebug().noquote() << "logout game" << errorText;
        break;
    case 104:
        qDebug() << "reconnection response";
        break;
    case 105:
        qDebug().noquote() << "quit queue" << errorText;
        emit sigQueueExited();
        break;
    case 201:
    case 202: {
        // Both crash messages carry a status in the decrypted data; 122 additionally shows the
        // server update message after sigGameCrashed.
        const int status = intMember(decodeData(msg), QStringLiteral("status"));
        qDebug() << cmdType << "status" << status;
        emit sigGameCrashed();
        if (status == 122) {
            emit sigShowMsgDlg(QCoreApplication::translate(
                "WebSocketController", "The server has started a update, please try again later."));
        }
        break;
    }
    case 203:
        if (success) {
            qDebug() << "launch data received";
            const QJsonObject data = decodeData(msg);
            // All five values are read as strings; a member sent as a number arrives as "".
            emit sigLaunchDataReceived(textMember(data, QStringLiteral("ip")),
                                       textMember(data, QStringLiteral("rtspPort")),
                                       textMember(data, QStringLiteral("ctrlPort")),
                                       textMember(data, QStringLiteral("token")),
                                       textMember(data, QStringLiteral("testPort")));
        } else {
            qDebug() << "203 failed";
            emit sigLaunchDataErr(errorText);
        }
        break;
    case 207:
        // Progress messages with a non-zero errorCode are dropped without a log line.
        if (success) {
            const QJsonObject data = decodeData(msg);
            const int type = intMember(data, QStringLiteral("type"));
            const int percent = intMember(data, QStringLiteral("percent"));
            qDebug() << "launch progress" << type << percent;
            // The integer is cast to ProgressType without range checking; a missing type gives 0.
            emit sigLaunchDataProgress(static_cast<ProgressType>(type), percent);
        }
        break;
    case 210:
        qDebug().noquote() << "210" << errorText << loggable(msg);
        // The text is always the one for code 210, whatever errorCode says, with the digits
        // appended, e.g. "Failed to start game.210".
        emit sigLaunchDataErr(translateErrorMsg(210) + QStringLiteral("210"));
        break;
    case 215:
        qDebug().noquote() << errorText << loggable(msg);
        // Only the error text and masked envelope are logged; the signal carries no data.
        emit sigPurchaseRequest();
        break;
    default:
        qDebug().noquote() << "unhandled websocket msg type:" << cmdType << loggable(msg);
        break;
    }
}

QString translateErrorMsg(int code)
{
    // QT_TRANSLATE_NOOP only marks the texts for extraction; they are translated at lookup, so the
    // current language applies on each call.
    static const QHash<int, const char*> texts = {
        {-4, QT_TRANSLATE_NOOP("WebSocketController", "Game process crashed.")},
        {-3, QT_TRANSLATE_NOOP("WebSocketController", "System error.")},
        {-2, QT_TRANSLATE_NOOP("WebSocketController", "Database error.")},
        {-1, QT_TRANSLATE_NOOP("WebSocketController", "Unknown error.")},
        {1, QT_TRANSLATE_NOOP("WebSocketController", "Empty parameter.")},
        {2, QT_TRANSLATE_NOOP("WebSocketController", "Wrong parameter.")},
        {100, QT_TRANSLATE_NOOP("WebSocketController", "Game not found while launching.")},
        {101, QT_TRANSLATE_NOOP("WebSocketController", "Failed to create process while launching.")},
        {102, QT_TRANSLATE_NOOP("WebSocketController", "Required to update game.")},
        {103, QT_TRANSLATE_NOOP("WebSocketController", "User has started the game.")},
        {104, QT_TRANSLATE_NOOP("WebSocketController", "Failed to update launcher.")},
        {105, QT_TRANSLATE_NOOP("WebSocketController", "Failed to init resource.")},
        {106, QT_TRANSLATE_NOOP("WebSocketController", "Stream resource error.")},
        {107, QT_TRANSLATE_NOOP("WebSocketController", "Failed to decompress launcher.")},
        {110, QT_TRANSLATE_NOOP("WebSocketController", "Process not found while exiting.")},
        {111, QT_TRANSLATE_NOOP("WebSocketController", "SDK error while exiting.")},
        {120, QT_TRANSLATE_NOOP("WebSocketController", "Process not found.")},
        {121, QT_TRANSLATE_NOOP("WebSocketController", "Failed to init SDK.")},
        {130, QT_TRANSLATE_NOOP("WebSocketController", "Game process crashed.")},
        {200, QT_TRANSLATE_NOOP("WebSocketController", "Unknown error.")},
        {201, QT_TRANSLATE_NOOP("WebSocketController", "Connection timeout.")},
        {202, QT_TRANSLATE_NOOP("WebSocketController", "Game process existed.")},
        {210, QT_TRANSLATE_NOOP("WebSocketController", "Failed to start game.")},
        {20000, QT_TRANSLATE_NOOP("WebSocketController", "No suitable server.")},
        {20001, QT_TRANSLATE_NOOP("WebSocketController", "Game server has error.")},
        {20002, QT_TRANSLATE_NOOP("WebSocketController", "User had been online.")},
        {20003, QT_TRANSLATE_NOOP("WebSocketController", "Failed to Pre-launch the game.")},
        {20100, QT_TRANSLATE_NOOP("WebSocketController", "Websocket disconnected.")},
        {20101, QT_TRANSLATE_NOOP("WebSocketController", "Websocket request timeout.")},
        {21004, QT_TRANSLATE_NOOP("WebSocketController", "Pre-launching is running.")},
        {21005, QT_TRANSLATE_NOOP("WebSocketController", "User started to launch.")},
        {21006, QT_TRANSLATE_NOOP("WebSocketController", "Server error.")},
        {21007, QT_TRANSLATE_NOOP("WebSocketController", "Targeted server disconnected.")},
        {21008, QT_TRANSLATE_NOOP("WebSocketController", "No suitable server.")},
        {22001, QT_TRANSLATE_NOOP("WebSocketController", "Failed to sebd mq message.")},
        {22003, QT_TRANSLATE_NOOP("WebSocketController", "Tavi is maintaining.")},
        {22005, QT_TRANSLATE_NOOP("WebSocketController", "Account is not available.")},
        {22006, QT_TRANSLATE_NOOP("WebSocketController", "Cirro server is maintaining.")},
        {22007, QT_TRANSLATE_NOOP("WebSocketController", "No more time of experience.")},
        {22008, QT_TRANSLATE_NOOP("WebSocketController", "Cloud coin is up.")},
        {22009, QT_TRANSLATE_NOOP("WebSocketController", "Full loaded.")},
    };
    // Zero means success and gives an empty text without logging.
    if (code == 0)
        return QString();
    const auto it = texts.constFind(code);
    // An unknown code is logged as critical and gives an empty text, so callers such as
    // sigLaunchDataErr receive "".
    if (it == texts.constEnd()) {
        WSC_CRITICAL << "translateErrorMsg" << code;
        return QString();
    }
    return QCoreApplication::translate("WebSocketController", it.value());
}
