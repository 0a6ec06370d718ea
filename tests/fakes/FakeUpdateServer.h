// FakeUpdateServer: a loopback HTTP/1.1 update server on a thread of its
// own, so it answers while the test waits for a child process. It serves
// the version document, the version history, the file list (SHA-1 and size
// of each file) and the files under a repository path, answers scripted
// replies (errors, redirects, transfers that stall), and records every
// requested path. The TLS form presents a self-signed certificate for
// 127.0.0.1 that a client trusts through tlsCertificate().
#ifndef TESTS_FAKES_FAKEUPDATESERVER_H
#define TESTS_FAKES_FAKEUPDATESERVER_H

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

class QObject;
class QThread;

namespace fakes {

class UpdateServerCore;

class FakeUpdateServer {
public:
	enum class Transport {
		Plain,
		Tls
	};

	struct Reply {
		int status = 200;
		QByteArray body;
		QByteArray location;  // a Location header when not empty
		int stallAfter = -1;  // >= 0: announce the whole body, send this many bytes (in two pieces), then hold
	};

	explicit FakeUpdateServer(Transport transport = Transport::Plain);
	~FakeUpdateServer();
	FakeUpdateServer(const FakeUpdateServer &) = delete;
	FakeUpdateServer &operator=(const FakeUpdateServer &) = delete;

	// Listens on 127.0.0.1 at a free port; false when it cannot.
	bool start();
	void stop();
	quint16 port() const { return m_port; }
	// "http[s]://127.0.0.1:<port>" + path
	QString url(const QString &path) const;
	QSslCertificate tlsCertificate() const;

	// The answer for a path (without query); other paths get 404.
	void setReply(const QString &path, const Reply &reply);
	void removeReply(const QString &path);

	// "/version.json": {"Version", "Repository" (this server's "/repo/"),
	// "Installer", "ReleaseDate", and "RepositoryHistory" when history is
	// not empty (this server's "/history.json", served with it)}.
	void setVersion(const QString &version, const QJsonObject &history = QJsonObject());
	QString versionUrl() const { return url("/version.json"); }
	QString repositoryUrl() const { return url("/repo/"); }

	// Serves "/repo/__updatefileslist" listing each file with its SHA-1 and
	// size, and each file at "/repo/" + its path in lower case.
	void setFiles(const QMap<QString, QByteArray> &files);
	// setFiles with every file below folder (links left out: the list cannot
	// carry them); false when one cannot be read.
	bool setFilesFromFolder(const QString &folder);
	// Once an updater has fetched the file list, "/version.json" names
	// version instead: the launcher it starts again is taken to be up to
	// date, and does not update once more.
	void setVersionAfterUpdate(const QString &version);
	static QString sha1Of(const QByteArray &data);

	QStringList requestedPaths() const;
	void clearRequests();

	// Called on the server's thread.
	Reply replyFor(const QString &path);

private:
	Transport m_transport;
	quint16 m_port = 0;
	QThread *m_thread = nullptr;
	QObject *m_context = nullptr;  // lives on m_thread
	UpdateServerCore *m_core = nullptr;
	mutable QMutex m_lock;
	QHash<QString, Reply> m_replies;
	QStringList m_requests;
	QString m_versionAfterUpdate;
};

}  // namespace fakes

#endif  // TESTS_FAKES_FAKEUPDATESERVER_H
