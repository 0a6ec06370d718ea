#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVector>

class QNetworkAccessManager;
class QNetworkReply;

// The one sender of usage events to the analytics endpoint. Other parts
// queue finished JSON objects; each one-second tick takes one from the
// front, adds the common fields and sends it as a plain-HTTP GET. Nothing
// is retried. GUI thread only.
class EventReportController : public QObject
{
    Q_OBJECT
public:
    // Heartbeat period in ticks, and the tick count after which counting
    // starts over at 1.
    static constexpr int kHeartbeatTicks = 300;
    static constexpr int kTickWrap = 864000;

    // The process-wide instance (tests may make their own).
    explicit EventReportController(QObject* parent = nullptr);
    static EventReportController* instance();

    // Sets the identity texts, takes the analytics endpoint from the
    // installation setting "sys/analytics_url" and starts the 1000 ms tick,
    // which stops when the application's event loop ends.
    void init();
    // The same with the endpoint given ("http://host[:port]", no path).
    void init(const QString& endpoint);
    // Stops the tick and lets go of the network manager with the requests
    // still under way. A manager destroyed only after the application (as
    // with the process-wide instance) leaves its requests' objects behind.
    void stop();

    void enqueue(const QJsonObject& event);
    void setAccountId(const QString& id);

    // Hardware address of the first interface that is up, running and not
    // a loop-back; "" when there is none.
    static QString computeDeviceId();
    // Removes the first queued event and returns it with the common fields
    // added; an empty object when the queue is empty.
    QJsonObject takeNextEvent();

    int queuedCount() const { return queue.size(); }

public slots:
    void send();

private:
    // The URL that carries one event (its one-line JSON text).
    QUrl eventUrl(const QString& eventText) const;
    void onReply(QNetworkReply* reply);

    QString appId;
    QString channel;
    QString os;
    QString deviceId;
    QString accountId;
    QTimer timer;
    // Made by the first send after init() or stop().
    QNetworkAccessManager* manager = nullptr;
    QVector<QJsonObject> queue;
    QString endpoint;
    // Tick state: the device events have been queued; ticks since then.
    bool connected = false;
    int tickCount = 0;
};

// The first IPv4 address of the machine's interfaces other than 127.0.0.1,
// as text; "" when there is none.
QString firstNonLoopbackIPv4();
