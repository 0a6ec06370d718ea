/*
 * Runs HTTP or HTTPS fakes of a JSON API on the Qt event loop. FakeHttpServer takes each
 * connection through acceptSocket and buffers its bytes until a whole request with its
 * Content-Length body has arrived. It records the request in received, then answers with the reply
 * set for that path or the default 404 JSON and closes the connection. All work happens in event
 * handlers, so tests wait with waitForRequests, which pumps events. FakeHttpsApi wraps replies as
 * JSON objects with code and data, and can pass data through the cipher it was given first.
 */
#include "fakes/FakeHttpsApi.h"
#include "fakes/TestTlsIdentity.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>

namespace fakes {

namespace {


// Splits at '&' and then at the first '='. Decoded, "a=1&b&c=%20" gives (a, "1"), (b, null) and
// (c, " "); a key with no '=' gets a null value.
QList<QPair<QString, QString>> splitQuery(const QByteArray &query, bool decode)
{
	QList<QPair<QString, QString>> items;
	if (query.isEmpty())
		return items;
	for (const QByteArray &part : query.split('&')) {
		const int eq = part.indexOf('=');
		const QByteArray k = eq < 0 ? part : part.left(eq);
		const QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1);
		if (decode)
			items.append({QUrl::fromPercentEncoding(k), QUrl::fromPercentEncoding(v)});
		else
			items.append({QString::fromLatin1(k), QString::fromLatin1(v)});
	}
	return items;
}

QString findItem(const QList<QPair<QString, QString>> &items, const QString &key)
{
	for (const auto &item : items) {
		if (item.first == key)
			return item.second.isNull() ? QStringLiteral("") : item.second;
	}
	return QString();
}

QByteArray reasonPhrase(int status)
{
	switch (status) {
	case 200: return "OK";
	case 204: return "No Content";
	case 302: return "Found";
	case 404: return "Not Found";
	case 500: return "Internal Server Error";
	// Other codes get a generic phrase; only the number matters to clients.
	default: return "Status";
	}
}

}  // namespace

QString HttpRequest::item(const QString &key) const
{
	return findItem(items, key);
}

QString HttpRequest::rawItem(const QString &key) const
{
	return findItem(rawItems, key);
}

QStringList HttpRequest::itemNames() const
{
	QStringList names;
	for (const auto &item : items)
		names << item.first;
	return names;
}

FakeHttpServer::FakeHttpServer(Transport transport, QObject *parent)
	: QTcpServer(parent), transport(transport)
{
	// Paths with no reply set get a 404 with a JSON body.
	defaultReply.status = 404;
	defaultReply.body = "{\"code\":404}";
}

FakeHttpServer::~FakeHttpServer()
{
	close();
}

bool FakeHttpServer::start(quint16 port, const QHostAddress &on)
{
	address = on;
	if (!listen(address, port))
		return false;
	if (transport == Transport::Tls) {
		// If no certificate, key or TLS support is available, the listener is closed again and
		// start fails.
		const TlsIdentity &id = testTlsIdentity(address.toString());
		if (id.certificate.isNull() || id.key.isNull() || !QSslSocket::supportsSsl()) {
			close();
			return false;
		}
		certificate = id.certificate;
		key = id.key;
	}
	return true;
}

QString FakeHttpServer::url(const QString &path) const
{
	return QStringLiteral("%1://%2:%3%4")
		.arg(transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"))
		.arg(address.toString())
		.arg(serverPort())
		.arg(path);
}

void FakeHttpServer::setReply(const QString &path, const HttpReply &reply)
{
	replies.insert(path, reply);
}

void FakeHttpServer::setDefaultReply(const HttpReply &reply)
{
	defaultReply = reply;
}

QList<HttpRequest> FakeHttpServer::requestsTo(const QString &path) const
{
	QList<HttpRequest> out;
	for (const HttpRequest &r : received) {
		if (r.path == path)
			out << r;
	}
	return out;
}

bool FakeHttpServer::waitForRequests(int n, int limitMs)
{
	QDeadlineTimer deadline(limitMs);
	// WaitForMoreEvents sleeps up to 50 ms per round, and the socket handlers run inside these
	// processEvents calls on this thread.
	while (received.size() < n && !deadline.hasExpired())
		QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
	return received.size() >= n;
}

void FakeHttpServer::incomingConnection(qintptr handle)
{
	QTcpSocket *socket = acceptSocket(this, handle, transport == Transport::Tls, TlsIdentity{certificate, key});
	// A null socket means the connection was not set up, and it is dropped.
	if (!socket)
		return;
	buffers.insert(socket, QByteArray());
	connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
	connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
		buffers.remove(socket);
		// deleteLater, because the socket is still emitting the signal being handled.
		socket->deleteLater();
	});
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
	QByteArray &buf = buffers[socket];
	buf += socket->readAll();
	const int headerEnd = buf.indexOf("\r\n\r\n");
	if (headerEnd < 0)
		return;

	HttpRequest req;
	// Lines are split on '\n' and trimmed, which removes the trailing CR.
	const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
	const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
	req.method = requestLine.value(0);
	const QByteArray target = requestLine.value(1);
	const int q = target.indexOf('?');
	req.path = QString::fromLatin1(q < 0 ? target : target.left(q));
	req.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
	req.items = splitQuery(req.rawQuery, true);
	req.rawItems = splitQuery(req.rawQuery, false);
	for (int i = 1; i < lines.size(); ++i) {
		const int colon = lines[i].indexOf(':');
		if (colon > 0)
			req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
	}
	const int length = req.headers.value("content-length", "0").toInt();
	// Waits for more data: with headerEnd 100 and length 20, at least 124 bytes must be buffered.
	if (buf.size() < headerEnd + 4 + length)
		return;
	req.body = buf.mid(headerEnd + 4, length);
	// The whole buffer is cleared, so any bytes after the body are dropped.
	buf.clear();

	received.append(req);
	const HttpReply reply = replies.value(req.path, defaultReply);
	// Emitted after the request is recorded, so handlers already see it in received.
	emit requestReceived();
	// A held request is recorded but never answered, and its socket stays open.
	if (reply.hold)
		return;

	QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
	if (!reply.contentType.isEmpty())
		out += "Content-Type: " + reply.contentType + "\r\n";
	out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
	out += "Connection: close\r\n\r\n";
	out += reply.body;
	socket->write(out);
	// The connection closes once the queued reply has been written.
	socket->disconnectFromHost();
}

FakeHttpsApi::FakeHttpsApi(Cipher encrypt, QObject *parent)
	: FakeHttpServer(Transport::Tls, parent), cipher(std::move(encrypt))
{
}

void FakeHttpsApi::setApiReply(const QString &path, int code, const QJsonValue &data)
{
	QJsonObject obj;
	obj.insert(QStringLiteral("code"), code);
	// Undefined data leaves the field out, giving a body such as {"code":404}.
	if (!data.isUndefined())
		obj.insert(QStringLiteral("data"), data);
	HttpReply reply;
	reply.body = QJsonDocument(obj).toJson(QJsonDocument::Compact);
	setReply(path, reply);
}

void FakeHttpsApi::setEncryptedReply(const QString &path, int code, const QJsonValue &data)
{
	QString plain;
	if (data.isString())
		plain = data.toString();
	else if (data.isArray())
		plain = QString::fromUtf8(QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact));
	else
		plain = QString::fromUtf8(QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact));
	// A string is encrypted as it is, and an object or array as compact JSON. Any other value goes
	// through toObject, which yields an empty object.
	setApiReply(path, code, cipher(plain));
}

}  // namespace fakes
