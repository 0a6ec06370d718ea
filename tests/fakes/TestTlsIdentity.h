// The TLS identity of the loopback fakes: a self-signed certificate for a
// loopback address (127.0.0.1 unless a server listens on another) and its
// key, made once per address and process.
#ifndef TESTS_FAKES_TESTTLSIDENTITY_H
#define TESTS_FAKES_TESTTLSIDENTITY_H

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpSocket>

namespace fakes {

struct TlsIdentity {
	QSslCertificate certificate;
	QSslKey key;
};

// The identity for the address host (dotted IPv4 text). Both members are
// null when the certificate could not be made.
const TlsIdentity &testTlsIdentity(const QString &host = QStringLiteral("127.0.0.1"));

// The socket, owned by server, for a connection it accepted: with tls, one
// that starts the server side of TLS as identity. Null when the handle
// cannot be taken.
QTcpSocket *acceptSocket(QObject *server, qintptr handle, bool tls, const TlsIdentity &identity);

}  // namespace fakes

#endif
