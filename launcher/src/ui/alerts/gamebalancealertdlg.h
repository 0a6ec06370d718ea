#pragma once

#include <QDialog>

class QKeyEvent;

namespace Ui {
class GameBalanceAlertDlg;
}

// Tells the player the cloud points are running or have run out, or that
// today's play time is used up. The buy button (hidden unless asked for)
// accepts, the confirm button rejects; Escape does nothing.
class GameBalanceAlertDlg : public QDialog
{
    Q_OBJECT
public:
    explicit GameBalanceAlertDlg(QWidget* parent = nullptr);
    ~GameBalanceAlertDlg() override;

    void setMessage(const QString& text);
    void showBuyButton();

private slots:
    void on_pushButton_l_clicked();
    void on_pushButton_r_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::GameBalanceAlertDlg* ui;
};
