#pragma once

#include <QDialog>

namespace Ui {
class GameTimeAlertDlg;
}

// Warns how much play time is left today. Remembers the "do not show again"
// box as the player last clicked it; the opener keeps that choice.
class GameTimeAlertDlg : public QDialog
{
    Q_OBJECT
public:
    explicit GameTimeAlertDlg(QWidget* parent = nullptr);
    ~GameTimeAlertDlg() override;

    void setMessage(const QString& text);
    bool isNoMoreNotice() const { return m_noMoreNotice; }

signals:
    void sigOrder();

private slots:
    void on_checkBox_clicked(bool checked);
    void on_pushButton_order_clicked();
    void on_pushButton_close_clicked();

private:
    bool m_noMoreNotice;
    Ui::GameTimeAlertDlg* ui;
};
