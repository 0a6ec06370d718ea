/*
 * Frameless fixed-size notice of the remaining play time, with a buy button, a dismiss button and
 * a do-not-show-again box. The caller listens to sigOrder for the buy action and reads
 * isNoMoreNotice() once the dialog closes.
 */
#include "ui/alerts/gametimealertdlg.h"

#include "ui_gametimealertdlg.h"

#include "linux/qttheme.h"

GameTimeAlertDlg::GameTimeAlertDlg(QWidget* parent)
    : QDialog(parent)
    , m_noMoreNotice(false)
    , ui(new Ui::GameTimeAlertDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(604, 147);
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_2->setContentsMargins(55, 0, 55, 0);
    ui->gridLayout_2->setSpacing(0);
    ui->verticalLayout->setSpacing(8);
    ui->horizontalLayout->setContentsMargins(0, 0, 16, 0);
    ui->pushButton_order->setText(tr("Buy cloud points"));
    ui->pushButton_order->setProperty("kind", "buy");
    ui->pushButton_close->setText(tr("Dismiss"));
    ui->pushButton_close->setProperty("kind", "secondary");
}

GameTimeAlertDlg::~GameTimeAlertDlg()
{
    delete ui;
}

void GameTimeAlertDlg::setMessage(const QString& text)
{
    ui->label->setText(text);
}

// Each click overwrites the flag, so the last click wins. The flag starts false whatever the box's
// initial state.
void GameTimeAlertDlg::on_checkBox_clicked(bool checked)
{
    m_noMoreNotice = checked;
}

void GameTimeAlertDlg::on_pushButton_order_clicked()
{
    // Closing comes before emitting, so whatever sigOrder starts runs after the dialog is closed.
    close();
    emit sigOrder();
}

void GameTimeAlertDlg::on_pushButton_close_clicked()
{
    close();
}
