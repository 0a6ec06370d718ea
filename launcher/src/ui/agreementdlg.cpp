#include "ui/agreementdlg.h"

#include "ui_agreementdlg.h"

#include "ui/launcherresources.h"

#include "linux/qttheme.h"

#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QTimer>

EUADlg::EUADlg(QWidget* parent)
    : QDialog(parent)
    , m_agreed(false)
    , ui(new Ui::EUADlg)
{
    initLauncherResources();
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout->setSpacing(0);
    // The title sits in the panel picture's header band; the text and the
    // buttons start below it, so nothing scrolls under the header.
    auto* title = new QLabel(tr("Nimbra User Agreement"), ui->widget_bg);
    title->setObjectName(QStringLiteral("label_title"));
    title->setProperty("role", "title");
    title->setGeometry(16, 0, 395 - 32, 44);
    ui->gridLayout_2->setContentsMargins(16, 52, 8, 16);
    ui->gridLayout_2->setVerticalSpacing(12);
    ui->horizontalLayout->setSpacing(8);
    ui->pushButton_yes->setProperty("kind", "primary");
    ui->pushButton_no->setProperty("kind", "secondary");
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
    // The translation names the language the agreement is shown in; only
    // the two texts the launcher carries can be picked.
    const bool chinese = tr("en", "language of the agreement text") == QLatin1String("zh");
    QFile file(chinese ? QStringLiteral("://eua_zh.txt") : QStringLiteral("://eua.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "user agreement not loaded:" << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    ui->textBrowser->setText(QString::fromUtf8(bytes));
}
