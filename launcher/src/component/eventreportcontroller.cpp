/*
 * Queues usage events and sends one per second as a GET to the analytics endpoint. init sets the
 * identity fields and starts the timer. On each tick, send may queue heartbeats, takes the front
 * event, stamps the common fields through takeNextEvent, encodes the result into a URL with
 * eventUrl and issues it through a lazily made manager. The first tick that sends while the
 * account id is longer than one character queues device.connect and device.heartbeat; after that,
 * another heartbeat is queued every 300 ticks.
 */
#include "component/eventreportcontroller.h"

#include "component/inimanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

namespace {

const char kDefaultEndpoint[] = "http://analytics.nimbra.example";

QJsonObject deviceEvent(const char* msgType, const QString& accountId)
{
    QJsonObject event;
    event.insert(QStringLiteral("msgType"), QString::fromLatin1(msgType));
    event.insert(QStringLiteral("accountId"), accountId);
    return event;
}

}  // namespace

QString firstNonLoopbackIPv4()
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    // The first match wins, in the order Qt lists the addresses, so on a machine with several
    // interfaces that order decides.
    for (const QHostAddress& addr : QNetworkInterface::allAddresses()) {
        if (addr.protocol() == QAbstractSocket::IPv4Protocol && addr != loopback)
            return addr.toString();
    }
    return QString();
}

EventReportController::EventReportController(QObject* parent)
    : QObject(parent)
    , timer(this)
{
}

EventReportController* EventReportController::instance()
{
    static EventReportController reporter;
    return &reporter;
}

void EventReportController::init()
{
    init(IniManager::CommInstance()
             ->value(QStringLiteral("sys/analytics_url"), QString::fromLatin1(kDefaultEndpoint))
             .toString());
}

void EventReportController::init(const QString& endpointUrl)
{
    appId = QStringLiteral("999073");
    channel = QStringLiteral("windows_official");
    os = QStringLiteral("windows");
    deviceId = computeDeviceId();
    accountId.clear();
    endpoint = endpointUrl;
    // UniqueConnection keeps a repeated init from connecting send twice, which would send two
    // events per tick.
    connect(&timer, &QTimer::timeout, this, &EventReportController::send, Qt::UniqueConnection);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &EventReportController::stop, Qt::UniqueConnection);
    timer.start(1000);
}

void EventReportController::stop()
{
    timer.stop();
    // Its replies, finished or not, and its thread go with it.
    delete manager;
    manager = nullptr;
}

void EventReportController::enqueue(const QJsonObject& event)
{
    queue.append(event);
}

void EventReportController::setAccountId(const QString& id)
{
    accountId = id;
}

QString EventReportController::computeDeviceId()
{
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        // An interface must be both up and running, so one that is configured but not running is
        // skipped.
        if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) && !(flags & QNetworkInterface::IsLoopBack))
            return iface.hardwareAddress();
    }
    return QString();
}

QJsonObject EventReportController::takeNextEvent()
{
    if (queue.isEmpty())
        return QJsonObject();
    QJsonObject event = queue.takeFirst();
    event.insert(QStringLiteral("appId"), appId);
    event.insert(QStringLiteral("appVersion"), QStringLiteral("1.2.3"));
    event.insert(QStringLiteral("channel"), channel);
    // The client IP is looked up again for every event.
    event.insert(QStringLiteral("clientIp"), firstNonLoopbackIPv4());
    event.insert(QStringLiteral("channelId"), channel);
    event.insert(QStringLiteral("msgVersion"), QStringLiteral("3.0.0"));
    event.insert(QStringLiteral("dataSdkVersion"), QStringLiteral("2.0.0"));
    event.insert(QStringLiteral("datasource"), QStringLiteral("client"));
    event.insert(QStringLiteral("os"), os);
    event.insert(QStringLiteral("deviceId"), deviceId);
    // The timestamp is taken in local time when the event is sent, not when it was queued, so a
    // backlog delays each event's time by one second per event ahead of it.
    event.insert(QStringLiteral("timestamp"),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    return event;
}

QUrl EventReportController::eventUrl(const QString& eventText) const
{
    // The event text is percent-encoded as a whole so that "&", "#" or "+"
    // inside a value cannot cut or change the query.
    const QString data = QString::fromLatin1(
        QUrl::toPercentEncoding(QLatin1Char('[') + eventText + QLatin1Char(']')));
    return QUrl(endpoint + QStringLiteral("/jspush?appId=") + appId + QStringLiteral("&data=") + data + QStringLiteral("&df=js_batch&callback=PellamDcLogger.handleResponse"),
                QUrl::TolerantMode);
}

void EventReportController::send()
{
    // Ticks are counted only after connecting. Counts 300, 600 and so on queue a heartbeat. After
    // 864000 the count restarts at 1, and because 864000 is a multiple of 300, heartbeats keep
    // their 300-tick spacing.
    if (connected) {
        ++tickCount;
        if (tickCount % kHeartbeatTicks == 0)
            enqueue(deviceEvent("device.heartbeat", accountId));
        if (tickCount > kTickWrap)
            tickCount = 1;
    }

    const QJsonObject event = takeNextEvent();
    // An empty queue sends nothing on this tick.
    if (event.isEmpty())
        return;

    // This check runs only on ticks that send something, and it needs an id of at least two
    // characters. The two device events join the back of the queue.
    if (!connected && accountId.size() > 1) {
        enqueue(deviceEvent("device.connect", accountId));
        enqueue(deviceEvent("device.heartbeat", accountId));
        connected = true;
    }

    const QString text = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Indented)).simplified();
    // The manager is made on demand, so the first send after stop() builds a fresh one.
    if (!manager) {
        manager = new QNetworkAccessManager(this);
        connect(manager, &QNetworkAccessManager::finished, this, &EventReportController::onReply);
    }
    manager->get(QNetworkRequest(eventUrl(text)));
}

void EventReportController::onReply(QNetworkReply* reply)
{
    // Failures are only logged. The event has already left the queue and is not retried.
    if (reply->error() != QNetworkReply::NoError)
        qDebug().noquote() << "request fail" << reply->errorString();
    else
        reply->readAll();
    reply->deleteLater();
}
