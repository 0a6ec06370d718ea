#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;

// Where the launcher reaches the service's HTTPS API, and the one network
// manager every API request of the windows and the statistics goes through.
// The hosts are installation settings in "comm.ini" ("sys/serverip" for the
// API, "sys/serverip_ws" for the notice and web-access requests); the port is
// the API's. It also answers which accounts other running launchers hold:
// one account signs in on one launcher at a time. GUI thread only.
class ApiEndpoint
{
public:
    enum class Host {
        Api,
        Ws
    };

    static ApiEndpoint& instance();

    // "https://<host>:<port><path>", the host read from "comm.ini" now.
    QString url(const char* path, Host host = Host::Api) const;
    // The same on a host the caller names (the debug page's servers).
    QString urlOn(const QString& host, const QString& path) const;
    quint16 port() const { return m_port; }

    // The shared manager; made on first use, gone with the application.
    QNetworkAccessManager* network();
    // Lets the manager go now (a program that keeps its application to
    // the end lets it go before exit); the next network() makes a new one.
    static void releaseNetwork();

    // Account ids signed in by the other launchers running on this machine.
    QStringList signedInIds() const;

    // Tests: the API on a loopback port (0 restores the real one), and a list
    // of their own in place of the scan of the running launchers.
    void setPortForTesting(quint16 port);
    void setSignedInIdsSourceForTesting(std::function<QStringList()> source);

private:
    ApiEndpoint() = default;

    static constexpr quint16 kPort = 8051;

    quint16 m_port = kPort;
    std::function<QStringList()> m_signedInIdsSource;
    QPointer<QNetworkAccessManager> m_network;
};
