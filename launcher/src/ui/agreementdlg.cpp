#include "ui/agreementdlg.h"

#include "ui_agreementdlg.h"

#include "ui/launcherresources.h"

#include <QDebug>
#include <QFile>
#include <QTimer>

EUADlg::EUADlg(QWidget* parent)
    : QDialog(parent)
    , m_agreed(false)
    , ui(new Ui::EUADlg)
{
    initLauncherResources();
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout->setSpacing(0);
    // Read only: nothing to select, no link to follow.
    ui->textBrowser->setTextInteractionFlags(Qt::NoTextInteraction);

    // Loaded once exec() runs, so the dialog appears before the text.
    QTimer::singleShot(0, this, &EUADlg::loadEUA);
}

EUADlg::~EUADlg()
{
    delete ui;
}

void EUADlg::on_pushButton_yes_clicked()
{
    m_agreed = true;
    close();
}

void EUADlg::on_pushButton_no_clicked()
{
    m_agreed = false;
    close();
}

void EUADlg::loadEUA()
{
    QFile file(QStringLiteral("://eua.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "user agreement not loaded:" << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    ui->textBrowser->setText(QString::fromUtf8(bytes));
}
