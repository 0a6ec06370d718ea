/*
 * Lets a second start raise the running launcher over a per-user Unix socket. The listening side
 * keeps at most eight unanswered peers and reads one bounded chunk from each. It emits sigRaise
 * when that chunk holds "raise", then drops the peer. The starting side uses plain sockets to
 * connect, send "raise\n" and close, so it needs no event loop.
 */
#include "platform/instancesignal.h"

#include "platform/osutil.h"

#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

const char kRaiseRequest[] = "raise\n";
// A second start connects, says its one line and goes. Connections past
// the bound push out the oldest, and silent ones are dropped, so idle
// peers can never use up the descriptors the listening socket needs.
const int kMaxPeers = 8;
const int kIdleTimeoutMs = 3000;
const qint64 kMaxRequestBytes = 64;

}  // namespace

InstanceSignal::InstanceSignal(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{}

InstanceSignal::~InstanceSignal() = default;

QString InstanceSignal::socketPath(const QString& name)
{
    QString file = name;
    // Slashes become underscores, so every name stays a single file directly in the private
    // folder: "a/b" gives "a_b.sock".
    file.replace('/', '_');
    return OSUtil::tempDir() + file + ".sock";
}

bool InstanceSignal::listen(const QString& name)
{
    const QString path = socketPath(name);
    // Deletes a socket file left behind by a launcher that died; otherwise listen would fail
    // because the address is in use.
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qCritical("%s:%d %s: cannot listen on %s: %s", __FILE__, __LINE__, Q_FUNC_INFO,
                  qPrintable(path), qPrintable(m_server->errorString()));
        return false;
    }
    // One newConnection signal can stand for several peers, so the whole queue is drained.
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection())
            accept(peer);
    });
    return true;
}

void InstanceSignal::accept(QLocalSocket* peer)
{
    if (m_peers.size() >= kMaxPeers)
        drop(m_peers.first());
    m_peers.append(peer);
    peer->setReadBufferSize(kMaxRequestBytes);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->read(kMaxRequestBytes).contains("raise"))
            emit sigRaise();
        // Any data ends the exchange, whether or not it asked for a raise.
        drop(peer);
    });
    connect(peer, &QLocalSocket::disconnected, this, [this, peer] { drop(peer); });
    QTimer::singleShot(kIdleTimeoutMs, peer, [this, peer] { drop(peer); });
}

void InstanceSignal::drop(QLocalSocket* peer)
{
    // The readyRead, disconnected and timeout paths can all reach this point. Only the first call
    // finds the peer in the list, so later calls do nothing.
    if (!m_peers.removeOne(peer))
        return;
    peer->disconnect(this);
    peer->abort();
    // Deletion is deferred because this may run inside one of the peer's own signals.
    peer->deleteLater();
}

bool InstanceSignal::raiseRunning(const QString& name)
{
    const QByteArray path = QFile::encodeName(socketPath(name));
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path and a terminating zero, which the memset leaves in place, must fit in sun_path.
    if (path.size() >= (int)sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Sends the six bytes without the string's zero. MSG_NOSIGNAL turns a peer that has already
    // closed into a failed send instead of SIGPIPE.
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::send(fd, kRaiseRequest, sizeof(kRaiseRequest) - 1, MSG_NOSIGNAL) == (ssize_t)(sizeof(kRaiseRequest) - 1);
    ::close(fd);
    return sent;
}
