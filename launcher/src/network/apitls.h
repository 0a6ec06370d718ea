#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

// TLS for the service's API. Certificates are checked: a server that presents
// a certificate of its own making is trusted only when the installation names
// that certificate, as a PEM file in the "comm.ini" key "sys/api_certificate",
// or when the program names it here.
namespace ApiTls {

void setTrustedCertificates(const QList<QSslCertificate>& certificates);
// The system's authorities plus the trusted certificates above.
QSslConfiguration configuration();

}  // namespace ApiTls
