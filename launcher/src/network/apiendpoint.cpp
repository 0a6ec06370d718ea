#include "network/apiendpoint.h"

#include "component/inimanager.h"
#include "platform/osutil.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSettings>

#include <cstdlib>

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
    // Owned by the application, and let go first when the application is
    // torn down, or at exit when the application is never destroyed: its
    // worker thread must not outlive the rest of Qt.
    if (!m_network) {
        m_network = new QNetworkAccessManager(QCoreApplication::instance());
        qAddPostRoutine(&ApiEndpoint::releaseNetwork);
        static const bool atExit = std::atexit(&ApiEndpoint::releaseNetwork) == 0;
        (void)atExit;
    }
    return m_network;
}

void ApiEndpoint::releaseNetwork()
{
    delete instance().m_network.data();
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
