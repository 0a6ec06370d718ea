/*
 * Creates and caches the TLS identity of the loopback fakes and wraps accepted connections in
 * sockets. testTlsIdentity runs the openssl tool into a temporary folder on first use for a host
 * and keeps the result for the process. acceptSocket adopts a descriptor and, for TLS, starts the
 * server handshake as that identity.
 */
#include "fakes/TestTlsIdentity.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

#include <map>
#include <mutex>

namespace fakes {

namespace {

// Made with the openssl command-line tool.
TlsIdentity makeIdentity(const QString &host)
{
	TlsIdentity id;
	// Each failure returns id with a null key and certificate. The temporary folder and its files
	// are removed when dir leaves scope.
	QTemporaryDir dir;
	if (!dir.isValid())
		return id;
	const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
	const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
	QProcess openssl;
	// An EC P-256 key without a passphrase (-nodes). The address goes into both the CN and an IP
	// subjectAltName.
	openssl.start(QStringLiteral("openssl"),
		{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
			"-keyout", keyPath, "-out", certPath, "-days", "2", "-subj", "/CN=" + host, "-addext",
			"subjectAltName=IP:" + host});
	if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
		return id;
	QFile keyFile(keyPath), certFile(certPath);
	if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
		return id;
	id.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
	const auto certs = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
	if (!certs.isEmpty())
		id.certificate = certs.first();
	return id;
}

}  // namespace

const TlsIdentity &testTlsIdentity(const QString &host)
{
	static std::mutex lock;
	// Node-based: a reference handed out stays valid as others are added.
	static std::map<QString, TlsIdentity> identities;
	// The lock covers the lookup and the slow first creation, so concurrent callers for one host
	// share one identity.
	std::lock_guard<std::mutex> hold(lock);
	auto it = identities.find(host);
	if (it == identities.end())
		it = identities.emplace(host, makeIdentity(host)).first;
	return it->second;
}

QTcpSocket *acceptSocket(QObject *server, qintptr handle, bool tls, const TlsIdentity &identity)
{
	if (tls) {
		auto *socket = new QSslSocket(server);
		if (!socket->setSocketDescriptor(handle)) {
			delete socket;
			return nullptr;
		}
		socket->setLocalCertificate(identity.certificate);
		socket->setPrivateKey(identity.key);
		socket->startServerEncryption();
		return socket;
	}
	auto *socket = new QTcpSocket(server);
	if (!socket->setSocketDescriptor(handle)) {
		delete socket;
		return nullptr;
	}
	return socket;
}

}  // namespace fakes
