#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace Ui {
class IniWnd4Debug;
}

// The "Debug" settings page for developers and testers: which service
// servers and game server to use, encoder tuning, the media and control
// protocols and the bandwidth test. Its edits never enable Apply; Okay and
// Apply still save them.
class IniWnd4Debug : public QWidget
{
    Q_OBJECT
public:
    explicit IniWnd4Debug(QWidget* parent = nullptr);
    ~IniWnd4Debug() override;

    // The development and production servers of the "Server Address" box.
    struct ServerHosts
    {
        QString devApi, devWs, prodApi, prodWs;
    };
    // Test hook: other hosts for every page built afterwards; empty hosts
    // restore the built-in ones.
    static void setServerHostsForTesting(const ServerHosts& hosts);

public slots:
    void SaveIni();

signals:
    // Declared for the dialog's page contract; never emitted.
    void sigIniChanged();

private slots:
    void onAddrChanged(int t);
    void updateAvailableAddr(int index, QStringList res);

private:
    void LoadIni();
    void requestGameServerList(int index, const QString& host);

    // Entry name (translated) -> API host, resp. launch-channel host.
    QMap<QString, QString> apiHostTable() const;
    QMap<QString, QString> wsHostTable() const;
    static QMap<int, QString> ctrlProtoTable();

    QMap<int, QStringList> m_addrCache;
    Ui::IniWnd4Debug* ui;
};
