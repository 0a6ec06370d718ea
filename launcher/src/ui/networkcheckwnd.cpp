/*
 * Checks whether the player's network is good enough and picks a stream bitrate. The constructor
 * shows a busy page and posts a zero-delay call that asks the service for a test endpoint.
 * onIpPortReceived then handles maintenance codes, missing fields and the case where the speed
 * test is off. Otherwise it probes bandwidth and delay against the returned address, chooses a
 * bitrate from the configured table, and either closes as passed or shows a failure page with
 * Retry. After a probe the measured figures are reported back through a controller that outlives
 * the window. m_passed, m_bitrate and the enable flags hold the outcome after the dialog closes.
 */
#include "ui/networkcheckwnd.h"

#include "ui_networkcheckwnd.h"

#include "component/bandwidthprobe.h"
#include "network/apiendpoint.h"
#include "network/tcpsocketcontroller.h"
#include "ui/msgbox.h"

#include "linux/qttheme.h"
#include "linux/theme.h"

#include <QColor>
#include <QDebug>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QUrl>

namespace {

// The measured figures of a failed check, in the theme's warning amber.
const QString kMeasuredColour = QColor(theme::kWarningText.r, theme::kWarningText.g, theme::kWarningText.b).name();

}  // namespace

// m_passed stays false unless a check passes, so closing through "Okay" or after a failure leaves
// it false; m_bandwidth stays -1 until a probe runs.
NetworkCheckWnd::NetworkCheckWnd(QString name, QString token, bool speedTestOn, QWidget* parent)
    : QDialog(parent)
    , m_name(std::move(name))
    , m_token(std::move(token))
    , m_passed(false)
    , m_bandwidth(-1)
    , m_speedTestOn(speedTestOn)
    , ui(new Ui::NetworkCheckWnd)
{
    ui->setupUi(this);
    ui->pushButton_l->setProperty("kind", "primary");
    ui->pushButton_r->setProperty("kind", "secondary");
    setWindowFlags(Qt::FramelessWindowHint | Qt::SubWindow);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(505, 276);

    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_2->setContentsMargins(100, 90, 50, 20);
    ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    ui->pushButton_l->setText(tr("Check speed"));
    ui->pushButton_r->setText(tr("Okay"));
    ui->label_msg->setWordWrap(true);
    ui->label_msg->setTextFormat(Qt::RichText);
    ui->label_msg->setAlignment(Qt::AlignCenter);
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    ui->progressBar->setRange(0, 0);
    ui->label_progress_text->setAlignment(Qt::AlignCenter);
    ui->label_progress_text->setText(tr("Checking for the network..."));
    ui->page_progress->setContentsMargins(0, 0, 0, 50);
    ui->stackedWidget->setCurrentWidget(ui->page_progress);

    // Starts inside the opener's exec().
    QTimer::singleShot(0, this, &NetworkCheckWnd::on_pushButton_l_clicked);
}

NetworkCheckWnd::~NetworkCheckWnd()
{
    delete ui;
}

// The config is "key,value" pairs joined by '|'. For example "10,2000|50,8000" gives {10:2000,
// 50:8000}. A pair without exactly one comma is logged and skipped, a non-numeric part becomes 0,
// and a repeated key keeps the last value.
QMap<int, int> NetworkCheckWnd::parseBitrateTable(const QString& config)
{
    QMap<int, int> table;
    const QStringList entries = config.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const QStringList parts = entry.split(QLatin1Char(','));
        if (parts.size() != 2) {
            qCritical() << "bad bitrate entry" << entry;
            continue;
        }
        table.insert(parts[0].toInt(), parts[1].toInt());
    }
    return table;
}

// upperBound finds the first key above mbps, and one step back gives the largest key at or below
// it. With {10:2000, 50:8000} and 30 Mbps this picks 2000. With 5 Mbps, an empty table, or a
// stored value of -1, the result is the fallback.
QString NetworkCheckWnd::pickBitrate(const QMap<int, int>& table, int mbps, const QString& fallback)
{
    QString chosen = QStringLiteral("-1");
    auto it = table.upperBound(mbps);
    if (it != table.begin()) {
        --it;
        chosen = QString::number(it.value());
        qDebug() << "bitrate res:" << it.key() << it.value();
    }
    if (chosen == QLatin1String("-1")) {
        chosen = fallback;
        qDebug() << "bitrate res err:" << fallback;
    }
    return chosen;
}

void NetworkCheckWnd::on_pushButton_l_clicked()
{
    qDebug() << "bandwidth checking";
    // Also the Retry path: it returns to the busy page and asks again with a new controller.
    ui->stackedWidget->setCurrentWidget(ui->page_progress);

    // Goes with this window at the latest, and its request with it.
    auto* controller = new TcpSocketController(this);
    connect(controller, &TcpSocketController::sigResultBandWidth, this, &NetworkCheckWnd::onIpPortReceived);
    controller->requestBandWidthTest(ApiEndpoint::instance().url("/user/testSpeed"), m_name, m_token);
}

void NetworkCheckWnd::on_pushButton_r_clicked()
{
    close();
}

void NetworkCheckWnd::showFailure(const QString& text)
{
    ui->label_msg->setText(text);
    // The left button now reads "Retry" and reruns on_pushButton_l_clicked.
    ui->pushButton_l->setText(tr("Retry"));
    ui->stackedWidget->setCurrentWidget(ui->page_check);
}

void NetworkCheckWnd::onIpPortReceived(QString ip, int port, QString testID, QString max_speed,
                                       QString max_delay, QString enable_bitrate, QString bitrate,
                                       QString bitrateConfig, QString enable_hardware_speedup)
{
    // The controller is needed only to delete it on every path below.
    auto* controller = qobject_cast<TcpSocketController*>(sender());
    if (!controller) {
        qCritical() << "onIpPortReceived: not from a TcpSocketController";
        return;
    }

    // -2 and -3 are the service's two maintenance replies; neither one probes or reports back.
    if (port == -2 || port == -3) {
        const QString text = port == -2 ? tr("Cirro server is maintaining.") : tr("Tavi is maintaining.");
        qDebug() << text;
        showFailure(text);
        controller->deleteLater();
        return;
    }

    // Without an address or limits nothing can be measured or compared.
    if (ip.isEmpty() || max_delay.isEmpty() || max_speed.isEmpty()) {
        qDebug() << "onIpPortReceived failed, max_speed, max_delay:" << max_speed << max_delay
                 << max_speed.toInt() << max_delay.toInt() << "port:" << port;
        showFailure(tr("Failed to measure the speed of network."));
        controller->deleteLater();
        return;
    }

    m_enableBitrate = enable_bitrate;
    m_enableHardwareSpeedup = enable_hardware_speedup;

    // With the speed test off, the service's bitrate is taken as given and the check passes
    // without a probe or a report back.
    if (!m_speedTestOn) {
        m_bitrate = bitrate;
        m_passed = true;
        close();
        controller->deleteLater();
        return;
    }

    qDebug() << "getBandWidth" << ip << port << max_speed << max_delay;
    int rtt = -1;
    // Both figures are read right after the call; -1 in either marks a missing figure, which the
    // second branch below catches.
    runBandwidthProbe(ip, port, &m_bandwidth, &rtt);
    const int maxSpeed = max_speed.toInt();
    const int maxDelay = max_delay.toInt();
    qDebug() << "getBandWidth done" << m_bandwidth << rtt << ", max" << maxSpeed << maxDelay
             << enable_bitrate << bitrate << enable_hardware_speedup;

    // For example, 1280 becomes 1280 * 8 / 1024 = 10 Mbps, the unit compared with max_speed and
    // used as the table key.
    const int mbps = m_bandwidth * 8 / 1024;
    const QMap<int, int> table = parseBitrateTable(bitrateConfig);
    qDebug() << "bitrate map" << table;
    m_bitrate = pickBitrate(table, mbps, bitrate);

    // Passing needs both limits met, e.g. 12 Mbps against 10 and 30 ms against 50.
    if (mbps >= maxSpeed && rtt <= maxDelay) {
        m_passed = true;
        close();
    } else if (m_bandwidth < 0 || rtt < 0) {
        // The probe gave no figures: say so instead of showing -1.
        showFailure(tr("Failed to measure the speed of network."));
    } else {
        const QString amber = QStringLiteral("<span style=\"color:%1;\">").arg(kMeasuredColour);
        // The label is rich text, so the thresholds use entities, e.g. "Bandwidth: 8Mbps
        // (>10Mbps)", with the measured numbers in amber.
        showFailure(tr("Sorry, your network could not meet the requirements.") + "<br/>" + tr("Bandwidth:") + amber + QString::number(mbps) + "Mbps</span>" + " (&gt;" + max_speed + "Mbps)" + "<br/>" + tr("Delay:") + amber + QString::number(rtt) + "ms</span>" + " (&lt;" + max_delay + "ms)");
    }

    // Deferred, because this slot is running from that controller's own signal.
    controller->deleteLater();
    // The report outlives this window: at the latest it goes with the
    // shared network manager, which takes its request along.
    auto* done = new TcpSocketController(ApiEndpoint::instance().network());
    // The controller deletes itself once the service answers the report.
    connect(done, &TcpSocketController::sigResultBandWidthDone, done, &QObject::deleteLater);
    done->requestBandWidthTestDone(ApiEndpoint::instance().url("/user/endTestSpeed"), m_name, m_token, testID,
                                   QStringLiteral("%1,%2").arg(m_bandwidth).arg(rtt));
}

// Escape is swallowed, so QDialog does not reject and close the window.
void NetworkCheckWnd::keyPressEvent(QKeyEvent* event)
{
    if (!swallowEscapeKey(event))
        QDialog::keyPressEvent(event);
}
