/*
 * Builds the TLS configuration used for API requests. It starts from the default configuration's
 * authorities, then adds the certificates the program set and those in a PEM file named in
 * "comm.ini". That file is read again on every call.
 */
#include "network/apitls.h"

#include <QFile>
#include <QSettings>
#include <QtDebug>

#include "platform/osutil.h"

namespace ApiTls {
namespace {

QList<QSslCertificate>& extraCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

// Read with a plain settings object so that asking for the TLS set-up never
// creates or fills "comm.ini".
QList<QSslCertificate> certificatesFromSettings()
{
    QSettings comm(OSUtil::appDir() + "comm.ini", QSettings::IniFormat);
    const QString path = comm.value(QStringLiteral("sys/api_certificate")).toString();
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "cannot read the API certificate file" << path;
        return {};
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        qCritical() << "no certificate in" << path;
    return certificates;
}

}  // namespace

void setTrustedCertificates(const QList<QSslCertificate>& certificates)
{
    // Replaces the whole list, so an empty list removes every certificate set before.
    extraCertificates() = certificates;
}

QSslConfiguration configuration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = config.caCertificates();
    authorities += extraCertificates();
    // A missing key, an unreadable file or a file with no PEM block adds nothing, and the call
    // still returns the default authorities plus the program's list.
    authorities += certificatesFromSettings();
    config.setCaCertificates(authorities);
    return config;
}

}  // namespace ApiTls
