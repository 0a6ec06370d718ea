#pragma once

#include <QDialog>

namespace Ui {
class EUADlg;
}

// Shows the user agreement and takes the player's answer. Both buttons
// close the dialog, so exec() says nothing: the answer is isAgreed().
class EUADlg : public QDialog
{
    Q_OBJECT
public:
    explicit EUADlg(QWidget* parent = nullptr);
    ~EUADlg() override;

    bool isAgreed() const { return m_agreed; }

private slots:
    void on_pushButton_yes_clicked();
    void on_pushButton_no_clicked();
    void loadEUA();

private:
    bool m_agreed;
    Ui::EUADlg* ui;
};
