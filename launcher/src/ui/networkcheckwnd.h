#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

class QKeyEvent;

namespace Ui {
class NetworkCheckWnd;
}

// The check run before every launch: asks the service for a probe server and
// the limits the line must meet, measures the line with the probe program,
// reports the measurement back and keeps the stream settings for the opener.
// The opener goes by isPassed() after exec(), not by exec()'s result.
class NetworkCheckWnd : public QDialog
{
    Q_OBJECT
public:
    NetworkCheckWnd(QString name, QString token, bool speedTestOn, QWidget* parent);
    ~NetworkCheckWnd() override;

    bool isPassed() const { return m_passed; }
    QString enableBitrate() const { return m_enableBitrate; }
    QString bitrate() const { return m_bitrate; }
    QString enableHardwareSpeedup() const { return m_enableHardwareSpeedup; }

    // "threshold,bitrate|..." in Mbps; bad entries are skipped, a repeated
    // threshold keeps its last bitrate.
    static QMap<int, int> parseBitrateTable(const QString& config);
    // The bitrate of the largest threshold not above mbps; fallback when
    // none qualifies or that entry's bitrate is -1.
    static QString pickBitrate(const QMap<int, int>& table, int mbps, const QString& fallback);

public slots:
    void on_pushButton_l_clicked();
    void on_pushButton_r_clicked();
    void onIpPortReceived(QString ip, int port, QString testID, QString max_speed, QString max_delay,
                          QString enable_bitrate, QString bitrate, QString bitrateConfig,
                          QString enable_hardware_speedup);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showFailure(const QString& text);

    QString m_name;
    QString m_token;
    QString m_enableBitrate;
    QString m_bitrate;
    QString m_enableHardwareSpeedup;
    bool m_passed;
    int m_bandwidth;
    bool m_speedTestOn;
    Ui::NetworkCheckWnd* ui;
};
