/*
 * Fixed-size frameless alert with a centred, wrapped message and two buttons. The caller sets the
 * text, may reveal the buy button, and reads exec()'s result: Accepted means buy, Rejected means
 * confirm.
 */
#include "ui/alerts/gamebalancealertdlg.h"

#include "ui_gamebalancealertdlg.h"

#include "ui/msgbox.h"

#include "linux/qttheme.h"

#include <QKeyEvent>

GameBalanceAlertDlg::GameBalanceAlertDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::GameBalanceAlertDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(505, 276);
    ui->label_msg->setAlignment(Qt::AlignCenter);
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_2->setContentsMargins(100, 90, 50, 20);
    ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    ui->horizontalLayout->setSpacing(12);
    ui->label_msg->setWordWrap(true);
    ui->pushButton_l->setText(tr("Buy cloud points"));
    ui->pushButton_l->setProperty("kind", "buy");
    ui->pushButton_r->setText(tr("Okay"));
    ui->pushButton_r->setProperty("kind", "primary");
    // Hidden until showBuyButton(), so by default only the confirm button can end the dialog with
    // a click.
    ui->pushButton_l->hide();
}

GameBalanceAlertDlg::~GameBalanceAlertDlg()
{
    delete ui;
}

void GameBalanceAlertDlg::setMessage(const QString& text)
{
    ui->label_msg->setText(text);
}

void GameBalanceAlertDlg::showBuyButton()
{
    ui->pushButton_l->show();
}

void GameBalanceAlertDlg::on_pushButton_l_clicked()
{
    accept();
}

void GameBalanceAlertDlg::on_pushButton_r_clicked()
{
    reject();
}

void GameBalanceAlertDlg::keyPressEvent(QKeyEvent* event)
{
    // Keys that swallowEscapeKey reports as handled stop here. The rest get QDialog's handling,
    // where Escape would otherwise reject.
    if (!swallowEscapeKey(event))
        QDialog::keyPressEvent(event);
}
