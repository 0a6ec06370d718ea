#pragma once

#include "linux/installstate.h"

#include <QPoint>
#include <QString>
#include <QWidget>

namespace Ui {
class MainWnd;
}

class Worker;

// Text for the progress line: "1.50 MB", "1024.00 Byte".
QString formatSize(qint64 n);

// The small frameless window of an update run: progress, or the error page
// with retry and quit. While it is open, a wait for another install or
// uninstall of the account (the update's files join the install record at
// the end) shows on its progress line.
class MainWnd : public QWidget
{
    Q_OBJECT
public:
    MainWnd();
    ~MainWnd() override;

    void startWork(const QString& installDir);

signals:
    void sigUpdateFinished(bool is_success);
    void sigQuit(bool start_app);

public slots:
    void onWorkerErr(const QString& err, const QString& url);
    // The worker's progress: a download of sum bytes starts, p of them are
    // in, or a step without a measurable amount.
    void onProgressDlStart(qlonglong sum);
    void onProgressDl(qlonglong p, const QString& text);
    void onProgressText(const QString& text);

private slots:
    void on_pushButton_done_clicked();
    void on_pushButton_quit_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Ui::MainWnd* ui;
    QPoint m_pressPos;
    // The bar counts in int: totals above that are shown in coarser steps
    // (bytes shifted right by m_barShift).
    qint64 m_dlTotal = 0;
    int m_barShift = 0;
    InstallStateLock::WaitNotice m_previousNotice;
};
