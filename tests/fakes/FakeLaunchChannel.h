// FakeLaunchChannel: the service's websocket launch server on loopback,
// over TLS with a self-signed certificate made at run time (or plain).
// It accepts one client at a time (a new connection replaces the old one),
// records every text frame it receives with the deciphered inner document,
// and sends the envelopes a test scripts, enciphering "data" with the
// cipher the test hands in.
#ifndef TESTS_FAKES_FAKELAUNCHCHANNEL_H
#define TESTS_FAKES_FAKELAUNCHCHANNEL_H

#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>

class QWebSocket;
class QWebSocketServer;

namespace fakes {

struct LaunchFrame {
	QString text;          // the frame as received
	QJsonObject envelope;  // empty when the text is not a JSON object
	QString flag;
	QString cmdType;       // as sent: a decimal text, "" for the heartbeat
	QString inner;         // deciphered "data" ("" when "data" is empty)
	QJsonObject innerDoc;  // inner parsed as a JSON object
};

class FakeLaunchChannel : public QObject {
	Q_OBJECT
public:
	enum class Transport {
		Plain,
		Tls
	};
	using Cipher = std::function<QString(const QString &)>;

	FakeLaunchChannel(Transport transport, Cipher encrypt, Cipher decrypt,
		QObject *parent = nullptr);
	~FakeLaunchChannel() override;

	// Listens on the loopback address (127.0.0.1 unless given) at the port
	// (0: a free one); false when it cannot (or, for TLS, when no
	// certificate for that address could be made). It may be started again
	// after a failure.
	bool start(quint16 port = 0, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
	// Stops listening; the client, if any, stays.
	void close();
	quint16 port() const;
	const QSslCertificate &tlsCertificate() const { return certificate; }

	// Connections accepted so far, and the request URL of the latest.
	int connectionCount() const { return connections; }
	QUrl lastRequestUrl() const { return requestUrl; }
	bool clientConnected() const;

	const QList<LaunchFrame> &frames() const { return received; }
	// Frames other than heartbeats, in order.
	QList<LaunchFrame> requests() const;
	QList<LaunchFrame> framesOf(const QString &cmdType) const;
	void clearFrames() { received.clear(); }
	// Runs the event loop until pred holds or the safety limit passes.
	bool waitFor(const std::function<bool()> &pred, int limitMs = 15000);
	bool waitForRequest(const QString &cmdType, int limitMs = 15000);

	// {"cmdType": n, "errorCode": e, "data": ...}: a string data is
	// enciphered as it is, an object as its compact JSON text; an undefined
	// data is sent as "".
	void sendCommand(int cmdType, int errorCode = 0, const QJsonValue &data = QJsonValue::Undefined);
	void sendRaw(const QString &text);
	// Ends the client's connection: a closing handshake, or a plain drop of
	// the TCP connection (the client sees the remote host closing it).
	void closeClient();
	void dropClient();

signals:
	void frameReceived();

private:
	void onNewConnection();

	Transport transport;
	Cipher encrypt;
	Cipher decrypt;
	QWebSocketServer *server = nullptr;
	QPointer<QWebSocket> client;
	QSslCertificate certificate;
	int connections = 0;
	QUrl requestUrl;
	QList<LaunchFrame> received;
};

}  // namespace fakes

#endif  // TESTS_FAKES_FAKELAUNCHCHANNEL_H
