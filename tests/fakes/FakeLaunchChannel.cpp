/*
 * Runs a websocket server for tests on the Qt event loop, plain or over TLS with the identity
 * testTlsIdentity() makes for the listening address. start() builds a fresh server each time, and
 * onNewConnection() keeps only the newest connection as the client, turning its text frames into
 * LaunchFrame records with "data" deciphered. requests(), framesOf() and the waits read those
 * records, and waitFor() runs a nested event loop so frames can arrive while a test blocks.
 * sendRaw(), closeClient() and dropClient() act on the current client and do nothing when there is
 * none.
 */
#include "fakes/FakeLaunchChannel.h"
#include "fakes/TestTlsIdentity.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace fakes {

FakeLaunchChannel::FakeLaunchChannel(Transport transport, Cipher encrypt, Cipher decrypt,
	QObject *parent)
	: QObject(parent), transport(transport), encrypt(std::move(encrypt)), decrypt(std::move(decrypt))
{
}

FakeLaunchChannel::~FakeLaunchChannel()
{
	// Aborting first drops the TCP connection at once; client is a QPointer, so it reads null when
	// that socket was already deleted.
	if (client)
		client->abort();
	delete client;
	delete server;
}

bool FakeLaunchChannel::start(quint16 port, const QHostAddress &address)
{
	// Deleting any previous server first lets a second start(), for example after a failure,
	// replace it.
	close();
	if (transport == Transport::Tls) {
		const TlsIdentity &id = testTlsIdentity(address.toString());
		if (id.certificate.isNull() || id.key.isNull() || !QSslSocket::supportsSsl())
			return false;
		certificate = id.certificate;
		server = new QWebSocketServer(QStringLiteral("FakeLaunchChannel"),
			QWebSocketServer::SecureMode, this);
		QSslConfiguration config = QSslConfiguration::defaultConfiguration();
		config.setLocalCertificate(id.certificate);
		config.setPrivateKey(id.key);
		// The server asks the client for no certificate.
		config.setPeerVerifyMode(QSslSocket::VerifyNone);
		server->setSslConfiguration(config);
	} else {
		server = new QWebSocketServer(QStringLiteral("FakeLaunchChannel"),
			QWebSocketServer::NonSecureMode, this);
	}
	connect(server, &QWebSocketServer::newConnection, this, &FakeLaunchChannel::onNewConnection);
	return server->listen(address, port);
}

void FakeLaunchChannel::close()
{
	delete server;
	server = nullptr;
}

quint16 FakeLaunchChannel::port() const
{
	return server ? server->serverPort() : 0;
}

bool FakeLaunchChannel::clientConnected() const
{
	return client && client->state() == QAbstractSocket::ConnectedState;
}

void FakeLaunchChannel::onNewConnection()
{
	while (QWebSocket *next = server->nextPendingConnection()) {
		// Each pending connection replaces the last: the old one is aborted and deleted later by
		// the event loop, so with several pending only the newest stays as client.
		if (client) {
			client->abort();
			client->deleteLater();
		}
		client = next;
		++connections;
		requestUrl = next->requestUrl();
		connect(next, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
			LaunchFrame frame;
			frame.text = text;
			frame.envelope = QJsonDocument::fromJson(text.toUtf8()).object();
			// QJsonValue::toString() gives "" for a non-string, so a numeric flag or cmdType is
			// recorded as "".
			frame.flag = frame.envelope.value(QStringLiteral("flag")).toString();
			frame.cmdType = frame.envelope.value(QStringLiteral("cmdType")).toString();
			const QString data = frame.envelope.value(QStringLiteral("data")).toString();
			if (!data.isEmpty()) {
				frame.inner = decrypt(data);
				frame.innerDoc = QJsonDocument::fromJson(frame.inner.toUtf8()).object();
			}
			received.append(frame);
			emit frameReceived();
		});
	}
}

QList<LaunchFrame> FakeLaunchChannel::requests() const
{
	QList<LaunchFrame> out;
	for (const LaunchFrame &f : received) {
		if (f.flag != QLatin1String("3"))
			out.append(f);
	}
	return out;
}

QList<LaunchFrame> FakeLaunchChannel::framesOf(const QString &cmdType) const
{
	QList<LaunchFrame> out;
	for (const LaunchFrame &f : received) {
		if (f.cmdType == cmdType)
			out.append(f);
	}
	return out;
}

bool FakeLaunchChannel::waitFor(const std::function<bool()> &pred, int limitMs)
{
	// Checking first returns at once without running the event loop; otherwise a 5 ms timer
	// re-checks pred until it holds or limitMs passes, and the result is pred's value at that
	// moment.
	if (pred())
		return true;
	QEventLoop loop;
	QTimer poll;
	QDeadlineTimer deadline(limitMs);
	connect(&poll, &QTimer::timeout, &loop, [&] {
		if (pred() || deadline.hasExpired())
			loop.quit();
	});
	poll.start(5);
	loop.exec();
	return pred();
}

bool FakeLaunchChannel::waitForRequest(const QString &cmdType, int limitMs)
{
	return waitFor([this, cmdType] { return !framesOf(cmdType).isEmpty(); }, limitMs);
}

void FakeLaunchChannel::sendCommand(int cmdType, int errorCode, const QJsonValue &data)
{
	QJsonObject envelope{{QStringLiteral("index"), QString()},
		{QStringLiteral("cmdType"), cmdType},
		{QStringLiteral("errorCode"), errorCode}};
	QString plain;
	if (data.isString())
		plain = data.toString();
	else if (data.isObject())
		plain = QString::fromUtf8(QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact));
	// Only an undefined data gives ""; an empty string, an array or a number enciphers the empty
	// text.
	envelope.insert(QStringLiteral("data"), plain.isEmpty() && data.isUndefined() ? QString() : encrypt(plain));
	sendRaw(QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
}

void FakeLaunchChannel::sendRaw(const QString &text)
{
	if (client)
		client->sendTextMessage(text);
}

void FakeLaunchChannel::closeClient()
{
	if (client)
		client->close();
}

void FakeLaunchChannel::dropClient()
{
	if (client)
		client->abort();
}

}  // namespace fakes
