// The TLS identity of the loopback fakes: a self-signed certificate for
// 127.0.0.1 and its key, made once per process.
#ifndef TESTS_FAKES_TESTTLSIDENTITY_H
#define TESTS_FAKES_TESTTLSIDENTITY_H

#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>

namespace fakes {

struct TlsIdentity {
	QSslCertificate certificate;
	QSslKey key;
};

// Both members are null when the certificate could not be made.
const TlsIdentity &testTlsIdentity();

// The socket, owned by server, for a connection it accepted: with tls, one
// that starts the server side of TLS as identity. Null when the handle
// cannot be taken.
QTcpSocket *acceptSocket(QObject *server, qintptr handle, bool tls, const TlsIdentity &identity);

}  // namespace fakes

#endif
