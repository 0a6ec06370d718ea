/*
 * Frameless tool dialog holding an AniProgressBar on a 0 to 100 scale, started at 0. Callers
 * either push values through onUpdateValue or take the bar from progressBar() and drive it
 * themselves.
 */
#include "ui/launchingprogressdlg.h"

#include "ui_launchingprogressdlg.h"

#include "ui/widgets/aniprogressbar.h"

#include "linux/qttheme.h"

#include <QDebug>

LaunchingProgressDlg::LaunchingProgressDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::LaunchingProgressDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    theme::setTranslucentOrCutToShape(this);
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_bg->setContentsMargins(55, 0, 110, 36);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValueAnimated(0);
    qDebug() << "new LaunchingProgressDlg";
}

LaunchingProgressDlg::~LaunchingProgressDlg()
{
    qDebug() << "delete LaunchingProgressDlg";
    delete ui;
}

AniProgressBar* LaunchingProgressDlg::progressBar()
{
    return ui->progressBar;
}

void LaunchingProgressDlg::onUpdateValue(QString t, int v)
{
    // Only the value is used; the text is ignored.
    Q_UNUSED(t);
    ui->progressBar->setValueAnimated(v);
}
