#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Hands a second start of the launcher over to the running one. The running
// launcher listens on a local socket in the per-user private folder, beside
// its single-instance lock; a second start connects, asks it to bring its
// window to the front and exits.
class InstanceSignal : public QObject
{
    Q_OBJECT
public:
    explicit InstanceSignal(QObject* parent = nullptr);
    ~InstanceSignal() override;

    // Listens under the name; false when the socket cannot be made. A socket
    // left behind by a launcher that died is replaced: the caller holds the
    // single-instance lock, so nobody else can be listening there.
    bool listen(const QString& name);

    // Asks the launcher listening under the name to come forward; false when
    // none answers. Needs no application object.
    static bool raiseRunning(const QString& name);

    static QString socketPath(const QString& name);

signals:
    // A second start asked for the launcher's window.
    void sigRaise();

private:
    void accept(QLocalSocket* peer);
    void drop(QLocalSocket* peer);

    QLocalServer* m_server;
    // Connections not yet answered, oldest first.
    QList<QLocalSocket*> m_peers;
};
