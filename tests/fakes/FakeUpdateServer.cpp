/*
 * Serves update files over HTTP or TLS on 127.0.0.1. start brings up a thread on which
 * UpdateServerCore listens. Each complete request header goes to replyFor, which records the path
 * and looks it up in the replies table filled by setReply, setVersion and setFiles. The table, the
 * request log and the pending version sit under m_lock, because tests change them from their own
 * thread while the server thread reads them. Fetching the file list can switch the served version,
 * imitating an installed update.
 */
#include "fakes/FakeUpdateServer.h"
#include "fakes/TestTlsIdentity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace fakes {

namespace {


// Reason phrase for the status line; codes outside this list still get a reply, with the word
// "Status".
QByteArray reasonOf(int status)
{
	switch (status) {
	case 200: return "OK";
	case 301: return "Moved Permanently";
	case 302: return "Found";
	case 404: return "Not Found";
	case 500: return "Internal Server Error";
	default: return "Status";
	}
}

}  // namespace

// Lives on the server's thread; sockets are its children.
class UpdateServerCore : public QTcpServer {
public:
	// m_owner must outlive the core; stop deletes the core before the owner's destructor finishes.
	UpdateServerCore(FakeUpdateServer *owner, bool tls)
		: m_owner(owner), m_tls(tls)
	{
	}

protected:
	void incomingConnection(qintptr handle) override
	{
		QTcpSocket *socket = acceptSocket(this, handle, m_tls, testTlsIdentity());
		// A null socket from acceptSocket ends handling of this connection.
		if (!socket)
			return;
		connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
		connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
			// The buffer entry goes with the socket, so m_buffers keeps nothing for closed
			// connections.
			m_buffers.remove(socket);
			socket->deleteLater();
		});
	}

private:
	void onReadyRead(QTcpSocket *socket)
	{
		QByteArray &buffer = m_buffers[socket];
		// Data accumulates per socket until the blank line ending the header arrives; any request
		// body is ignored.
		buffer += socket->readAll();
		const int end = buffer.indexOf("\r\n\r\n");
		if (end < 0)
			return;
		// The target is the second word of the request line; a malformed line gives an empty
		// target, which gets the 404 reply unless a reply was set for it.
		const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
		// Erased once the header is complete, so later bytes on the connection start a new buffer.
		m_buffers.remove(socket);
		QByteArray target = requestLine.value(1);
		const int query = target.indexOf('?');
		// Query strings are dropped before lookup: "GET /repo/a.bin?x=1 HTTP/1.1" looks up
		// "/repo/a.bin".
		if (query >= 0)
			target.truncate(query);
		const FakeUpdateServer::Reply reply = m_owner->replyFor(QString::fromUtf8(target));

		QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonOf(reply.status) + "\r\n";
		head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
		head += "Content-Type: application/octet-stream\r\n";
		if (!reply.location.isEmpty())
			head += "Location: " + reply.location + "\r\n";
		head += "Connection: close\r\n\r\n";
		socket->write(head);
		if (reply.stallAfter >= 0) {
			// Send part of the body in two pieces, then hold the connection
			// open. The second piece comes late enough for the client to
			// report progress: a client may hold back reports for the
			// first moments of a transfer.
			const int first = reply.stallAfter / 2;
			// Example: stallAfter 1000 sends bytes 0 to 499 now and 500 to 999 after 300 ms, and
			// the connection then stays open without the rest; stallAfter 0 sends only the header.
			socket->write(reply.body.left(first));
			const QByteArray rest = reply.body.mid(first, reply.stallAfter - first);
			// The timer uses the socket as its context, so it is dropped if the socket is deleted
			// first.
			QTimer::singleShot(300, socket, [socket, rest] { socket->write(rest); });
			return;
		}
		socket->write(reply.body);
		// Matches the Connection: close header; Qt writes out pending data before the socket
		// disconnects.
		socket->disconnectFromHost();
	}

	FakeUpdateServer *m_owner;
	bool m_tls;
	QHash<QTcpSocket *, QByteArray> m_buffers;
};

FakeUpdateServer::FakeUpdateServer(Transport transport)
	: m_transport(transport)
{
}

FakeUpdateServer::~FakeUpdateServer()
{
	stop();
}

bool FakeUpdateServer::start()
{
	// A running server is left as it is.
	if (m_thread)
		return true;
	if (m_transport == Transport::Tls &&
		(testTlsIdentity().certificate.isNull() || testTlsIdentity().key.isNull() || !QSslSocket::supportsSsl()))
		return false;
	// The core must be created on the server thread so its sockets and signals belong there; the
	// context object only gives invokeMethod a target on that thread.
	m_thread = new QThread();
	m_context = new QObject();
	m_context->moveToThread(m_thread);
	m_thread->start();
	bool ok = false;
	// The blocking connection waits until the lambda has run, so ok and m_port are set when read
	// below; port 0 asks for any free port.
	QMetaObject::invokeMethod(
		m_context,
		[this, &ok] {
			m_core = new UpdateServerCore(this, m_transport == Transport::Tls);
			ok = m_core->listen(QHostAddress::LocalHost, 0);
			m_port = m_core->serverPort();
		},
		Qt::BlockingQueuedConnection);
	// A failed listen tears the thread down again, so a later start can try afresh.
	if (!ok)
		stop();
	return ok;
}

void FakeUpdateServer::stop()
{
	if (!m_thread)
		return;
	// The server and its sockets go on their own thread.
	QMetaObject::invokeMethod(
		m_context,
		[this] {
			// Deleted on its own thread through the context, since the server and its sockets live
			// there.
			delete m_core;
			m_core = nullptr;
		},
		Qt::BlockingQueuedConnection);
	// The thread is quit and waited on before the context object it hosted is deleted.
	m_thread->quit();
	m_thread->wait();
	delete m_context;
	m_context = nullptr;
	delete m_thread;
	m_thread = nullptr;
}

QString FakeUpdateServer::url(const QString &path) const
{
	return QString("%1://127.0.0.1:%2%3")
		.arg(m_transport == Transport::Tls ? "https" : "http")
		.arg(m_port)
		.arg(path);
}

QSslCertificate FakeUpdateServer::tlsCertificate() const
{
	return testTlsIdentity().certificate;
}

void FakeUpdateServer::setReply(const QString &path, const Reply &reply)
{
	QMutexLocker locker(&m_lock);
	m_replies.insert(path, reply);
}

void FakeUpdateServer::removeReply(const QString &path)
{
	QMutexLocker locker(&m_lock);
	m_replies.remove(path);
}

void FakeUpdateServer::setVersion(const QString &version, const QJsonObject &history)
{
	QJsonObject doc{{"Version", version},
		{"Repository", repositoryUrl()},
		{"Installer", url("/installer")},
		{"ReleaseDate", "2024-05-01"}};
	// Only with a history does version.json point at /history.json, which is then served too.
	if (!history.isEmpty()) {
		doc.insert("RepositoryHistory", url("/history.json"));
		Reply h;
		h.body = QJsonDocument(history).toJson();
		setReply("/history.json", h);
	}
	Reply r;
	r.body = QJsonDocument(doc).toJson();
	// Replaces any earlier version document, so the next fetch of /version.json sees the new
	// version.
	setReply("/version.json", r);
}

void FakeUpdateServer::setFiles(const QMap<QString, QByteArray> &files)
{
	QJsonObject list;
	for (auto it = files.cbegin(); it != files.cend(); ++it) {
		// The list keeps each path's case, while the reply is stored under the lowercased path,
		// and replyFor matches paths exactly.
		list.insert(it.key(), QJsonObject{{"sha1", sha1Of(it.value())}, {"sz", it.value().size()}});
		Reply file;
		file.body = it.value();
		setReply(("/repo/" + it.key()).toLower(), file);
	}
	Reply r;
	r.body = QJsonDocument(list).toJson();
	setReply("/repo/__updatefileslist", r);
}

bool FakeUpdateServer::setFilesFromFolder(const QString &folder)
{
	const QDir root(folder);
	QMap<QString, QByteArray> files;
	QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
	while (it.hasNext()) {
		QFile file(it.next());
		if (!file.open(QIODevice::ReadOnly))
			return false;
		// Paths are relative to folder; one unreadable file returns false before any reply
		// changes.
		files.insert(root.relativeFilePath(file.fileName()), file.readAll());
	}
	setFiles(files);
	return true;
}

void FakeUpdateServer::setVersionAfterUpdate(const QString &version)
{
	QMutexLocker locker(&m_lock);
	m_versionAfterUpdate = version;
}

QString FakeUpdateServer::sha1Of(const QByteArray &data)
{
	// Lowercase hex, as toHex produces it.
	return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QStringList FakeUpdateServer::requestedPaths() const
{
	QMutexLocker locker(&m_lock);
	return m_requests;
}

void FakeUpdateServer::clearRequests()
{
	QMutexLocker locker(&m_lock);
	m_requests.clear();
}

FakeUpdateServer::Reply FakeUpdateServer::replyFor(const QString &path)
{
	QString nextVersion;
	Reply reply;
	{
		QMutexLocker locker(&m_lock);
		// Every request is logged in arrival order, found or not.
		m_requests << path;
		Reply notFound;
		notFound.status = 404;
		notFound.body = "<html>not found</html>";
		reply = m_replies.value(path, notFound);
		if (path == "/repo/__updatefileslist")
			nextVersion.swap(m_versionAfterUpdate);
	}
	if (!nextVersion.isEmpty())
		setVersion(nextVersion);
	return reply;
}

}  // namespace fakes
