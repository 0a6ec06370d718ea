#include "network/apiendpoint.h"

#include "component/inimanager.h"
#include "platform/osutil.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSettings>

ApiEndpoint& ApiEndpoint::instance()
{
    static ApiEndpoint endpoint;
    return endpoint;
}

QString ApiEndpoint::url(const char* path, Host host) const
{
    const QString key = host == Host::Ws ? QStringLiteral("sys/serverip_ws") : QStringLiteral("sys/serverip");
    return urlOn(IniManager::CommInstance()->value(key).toString(), QString::fromLatin1(path));
}

QString ApiEndpoint::urlOn(const QString& host, const QString& path) const
{
    return QStringLiteral("https://%1:%2%3").arg(host).arg(m_port).arg(path);
}

QNetworkAccessManager* ApiEndpoint::network()
{
    // Owned by the application so that it goes before Qt is torn down.
    if (!m_network)
        m_network = new QNetworkAccessManager(QCoreApplication::instance());
    return m_network;
}

QStringList ApiEndpoint::signedInIds() const
{
    return m_signedInIdsSource ? m_signedInIdsSource() : OSUtil::retrieveLoginedIDs();
}

void ApiEndpoint::setPortForTesting(quint16 port)
{
    m_port = port ? port : kPort;
}

void ApiEndpoint::setSignedInIdsSourceForTesting(std::function<QStringList()> source)
{
    m_signedInIdsSource = std::move(source);
}
