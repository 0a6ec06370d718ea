#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class LaunchWaitingWnd;
}

// The queue window: which picture quality's queue the player waits in and
// the position there, and a way to leave the queue. The opener feeds it,
// closes and deletes it; its close button only hides it.
class LaunchWaitingWnd : public QWidget
{
    Q_OBJECT
public:
    explicit LaunchWaitingWnd(QWidget* parent);
    ~LaunchWaitingWnd() override;

signals:
    void sigCancel();
    void sigSwitchPQ(int pq);

public slots:
    void onQueueChanged(QString picture_quality, int num);

private slots:
    void on_pushButton_close_clicked();
    void on_pushButton_cancel_clicked();
    void onPQChanged();

private:
    QString m_queueQuality;
    int m_queuePosition;
    Ui::LaunchWaitingWnd* ui;
};
