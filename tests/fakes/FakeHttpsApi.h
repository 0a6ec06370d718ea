// FakeHttpServer: a loopback HTTP/1.1 server on the Qt event loop, plain or
// TLS with a self-signed certificate made at run time. It records every
// request (method, path, raw and decoded query items, headers, body) and
// answers with a reply scripted per path, closing the connection after it.
//
// FakeHttpsApi: the service's HTTPS API on top of it: replies are JSON
// objects {"code": n, "data": ...}, with "data" enciphered by the cipher the
// test hands in where the API encrypts it.
//
// The plain-HTTP form serves as the analytics endpoint ("/jspush") and as
// the connectivity check site.
#ifndef TESTS_FAKES_FAKEHTTPSAPI_H
#define TESTS_FAKES_FAKEHTTPSAPI_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>

namespace fakes {

struct HttpRequest {
	QByteArray method;
	QString path;                             // without the query
	QByteArray rawQuery;                      // as sent, without "?"
	QList<QPair<QString, QString>> items;     // decoded; "+" stays "+"
	QList<QPair<QString, QString>> rawItems;  // as sent
	QMap<QByteArray, QByteArray> headers;     // names in lower case
	QByteArray body;

	// Decoded value of the first item of that name; null when absent.
	QString item(const QString &key) const;
	QString rawItem(const QString &key) const;
	QStringList itemNames() const;
};

struct HttpReply {
	int status = 200;
	QByteArray body;
	QByteArray contentType = "application/json";
	bool hold = false;  // never answer; the connection stays open
};

class FakeHttpServer : public QTcpServer {
	Q_OBJECT
public:
	enum class Transport {
		Plain,
		Tls
	};

	explicit FakeHttpServer(Transport transport, QObject *parent = nullptr);
	~FakeHttpServer() override;

	// Listens on the loopback address (127.0.0.1 unless given) at the port
	// (0: a free one); false when it cannot (serverError() says why) or, for
	// TLS, when no certificate for that address could be made.
	bool start(quint16 port = 0, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
	quint16 port() const { return serverPort(); }
	// The self-signed certificate a TLS server presents.
	const QSslCertificate &tlsCertificate() const { return certificate; }
	// "http[s]://<address>:<port>" followed by path.
	QString url(const QString &path) const;

	// The answer for a path; other paths get the default reply (404).
	void setReply(const QString &path, const HttpReply &reply);
	void setDefaultReply(const HttpReply &reply);

	const QList<HttpRequest> &requests() const { return received; }
	QList<HttpRequest> requestsTo(const QString &path) const;
	void clearRequests() { received.clear(); }
	// Runs the event loop until n requests in all have arrived or the
	// safety limit passes; true when they did.
	bool waitForRequests(int n, int limitMs = 15000);

signals:
	void requestReceived();

protected:
	void incomingConnection(qintptr handle) override;

private:
	void onReadyRead(QTcpSocket *socket);

	Transport transport;
	QHostAddress address{QHostAddress::LocalHost};
	QSslCertificate certificate;
	QSslKey key;
	QHash<QString, HttpReply> replies;
	HttpReply defaultReply;
	QHash<QTcpSocket *, QByteArray> buffers;
	QList<HttpRequest> received;
};

class FakeHttpsApi : public FakeHttpServer {
	Q_OBJECT
public:
	using Cipher = std::function<QString(const QString &)>;
	// encrypt: the payload cipher the launcher uses.
	explicit FakeHttpsApi(Cipher encrypt, QObject *parent = nullptr);

	// {"code": code, "data": data}; a missing data is left out.
	void setApiReply(const QString &path, int code, const QJsonValue &data = QJsonValue::Undefined);
	// The same with "data" the cipher text of data's compact JSON text (or
	// of the text itself when data is a string).
	void setEncryptedReply(const QString &path, int code, const QJsonValue &data);
	QString encrypt(const QString &plain) const { return cipher(plain); }

private:
	Cipher cipher;
};

}  // namespace fakes

#endif  // TESTS_FAKES_FAKEHTTPSAPI_H
