/*
 * Builds and runs the update window. The constructor sets up the frameless panel, button roles,
 * progress colours and stylesheet, and installs a wait notice for the install lock that the
 * destructor undoes. startWork creates a Worker owned by the window and routes its progress and
 * error signals to the slots that drive the bar and labels. The buttons and the worker's
 * completion leave the window as sigUpdateFinished or sigQuit. The mouse handlers let the
 * frameless panel be dragged.
 */
#include "mainwnd.h"

#include "ui_mainwnd.h"
#include "worker.h"

#include "linux/qttheme.h"

#include <QColor>
#include <QDebug>
#include <QFile>
#include <QMouseEvent>
#include <QPalette>
#include <QUrl>

#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include <errno.h>

// Units switch only above each power of 1024: 1536 gives "1.50 KB", while exactly 1024 gives
// "1024.00 Byte".
QString formatSize(qint64 n)
{
    const float value = float(n);
    if (n > (qint64(1) << 30))
        return QString::number(value / float(1 << 30), 'f', 2) + " GB";
    if (n > (qint64(1) << 20))
        return QString::number(value / float(1 << 20), 'f', 2) + " MB";
    if (n > 1024)
        return QString::number(value / 1024.0f, 'f', 2) + " KB";
    return QString::number(value, 'f', 2) + " Byte";
}

MainWnd::MainWnd()
    : QWidget(nullptr)
    , ui(new Ui::MainWnd)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    // Clear of the picture's header (the program's name) and of the
    // panel's edges, so the bar and the buttons never touch them.
    ui->Layout_bg->setContentsMargins(24, 44, 24, 16);
    ui->pushButton_done->setText(QString::fromUtf8("重试"));
    ui->pushButton_done->setProperty("kind", "primary");
    ui->pushButton_quit->setText(QString::fromUtf8("退出"));
    ui->pushButton_quit->setProperty("kind", "secondary");

    QPalette palette = ui->progressBar->palette();
    // White at alpha 100 in all three colour groups, so the bar's text looks the same when the
    // window is inactive or disabled.
    const QColor text(255, 255, 255, 100);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Text, text);
    ui->progressBar->setPalette(palette);
    ui->progressBar->setValue(0);

    QFile css(":/def.css");
    if (css.open(QIODevice::ReadOnly))
        ui->wnd_bg->setStyleSheet(theme::expandTokens(QString::fromUtf8(css.readAll())));
    ui->stackedWidget->setCurrentWidget(ui->page_progress);
    // The window is the panel: no transparent margin around it.
    ui->wnd_bg->ensurePolished();
    adjustSize();

    // The wait runs on the GUI thread, inside the copy: the line is painted
    // at once, and nothing else runs until the other run lets go.
    m_previousNotice = InstallStateLock::setWaitNotice([this](const InstallStateLock::TryTake& tryTake) {
        // program_invocation_short_name is glibc's short program name, declared by errno.h.
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(InstallStateLock::waitingText()));
        onProgressText(QString::fromUtf8("另一个安装或卸载正在进行，它完成后更新将继续…"));
        repaint();
        while (!tryTake())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
}

MainWnd::~MainWnd()
{
    InstallStateLock::setWaitNotice(m_previousNotice);
    delete ui;
}

void MainWnd::startWork(const QString& installDir)
{
    // The worker is a child of the window and is deleted with it, so a retry, which builds a new
    // window, also gets a new worker.
    auto* worker = new Worker(installDir, this);
    connect(worker, &Worker::sigErr, this, &MainWnd::onWorkerErr);
    connect(worker, &Worker::sigProgressDlStart, this, &MainWnd::onProgressDlStart);
    connect(worker, &Worker::sigProgressDl, this, &MainWnd::onProgressDl);
    connect(worker, &Worker::sigProgressText, this, &MainWnd::onProgressText);
    connect(worker, &Worker::sigDone, this, [this] { emit sigUpdateFinished(true); });
    worker->run();
}

void MainWnd::onProgressDlStart(qlonglong sum)
{
    qDebug() << "start to download, total size" << sum;
    // Negative totals count as 0. The shift grows until the scaled total fits an int: for 5 GiB
    // (5368709120 bytes) it stops at 2, giving a range of 0 to 1342177280.
    m_dlTotal = qMax<qint64>(sum, 0);
    m_barShift = 0;
    while ((m_dlTotal >> m_barShift) > INT_MAX)
        ++m_barShift;
    ui->progressBar->setRange(0, int(m_dlTotal >> m_barShift));
    ui->progressBar->setValue(0);
}

void MainWnd::onProgressDl(qlonglong p, const QString& text)
{
    // Values outside 0..total leave the bar where it was.
    if (p >= 0 && p <= m_dlTotal)
        ui->progressBar->setValue(int(p >> m_barShift));
    // Unshifted, the text follows the bar. Shifted, the bar's value has lost its low bits, so p
    // itself, clamped to the total, is shown instead.
    const qint64 shown = m_barShift == 0 ? ui->progressBar->value() : qBound<qint64>(0, p, m_dlTotal);
    ui->label_progress_info->setText(text + QString(" - %1/%2").arg(formatSize(shown), formatSize(m_dlTotal)));
}

void MainWnd::onProgressText(const QString& text)
{
    // A 0..0 range turns the bar into a busy indicator for steps without a known size.
    ui->progressBar->setRange(0, 0);
    ui->label_progress_info->setText(text);
}

void MainWnd::onWorkerErr(const QString& err, const QString& url)
{
    ui->label_info->setText(QString::fromUtf8("更新失败：") + "\n" + err + "\n" + QUrl(url).fileName());
    // The done page offers retry and quit; retry emits sigUpdateFinished(false), which CMain
    // answers with a new run.
    ui->stackedWidget->setCurrentWidget(ui->page_done);
    qDebug() << ui->label_info->text();
}

void MainWnd::on_pushButton_done_clicked()
{
    emit sigUpdateFinished(false);
}

void MainWnd::on_pushButton_quit_clicked()
{
    emit sigQuit(false);
}

void MainWnd::mousePressEvent(QMouseEvent* event)
{
    // Only a press with the left button alone starts a drag; a null point means no drag is under
    // way.
    if (event->buttons() == Qt::LeftButton)
        m_pressPos = event->globalPos();
    QWidget::mousePressEvent(event);
}

void MainWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressPos.isNull()) {
        move(pos() + event->globalPos() - m_pressPos);
        m_pressPos = event->globalPos();
    }
    QWidget::mouseMoveEvent(event);
}

void MainWnd::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressPos = QPoint();
    QWidget::mouseReleaseEvent(event);
}
