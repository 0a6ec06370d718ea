#include "platform/instancesignal.h"

#include "platform/osutil.h"

#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

const char kRaiseRequest[] = "raise\n";

}  // namespace

InstanceSignal::InstanceSignal(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{}

InstanceSignal::~InstanceSignal() = default;

QString InstanceSignal::socketPath(const QString& name)
{
    QString file = name;
    file.replace('/', '_');
    return OSUtil::tempDir() + file + ".sock";
}

bool InstanceSignal::listen(const QString& name)
{
    const QString path = socketPath(name);
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qCritical("%s:%d %s: cannot listen on %s: %s", __FILE__, __LINE__, Q_FUNC_INFO,
                  qPrintable(path), qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains("raise"))
                    emit sigRaise();
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool InstanceSignal::raiseRunning(const QString& name)
{
    const QByteArray path = QFile::encodeName(socketPath(name));
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= (int)sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::send(fd, kRaiseRequest, sizeof(kRaiseRequest) - 1, MSG_NOSIGNAL) == (ssize_t)(sizeof(kRaiseRequest) - 1);
    ::close(fd);
    return sent;
}
