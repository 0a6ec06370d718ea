/*
 * Queue window showing which picture-quality queue the player waits in and their position, fed by
 * onQueueChanged. Leaving the queue or switching quality first asks for confirmation in a MsgBox,
 * and only then emits sigCancel or sigSwitchPQ. m_queueQuality holds the queue last reported, so a
 * combo change that merely echoes a report is ignored.
 */
#include "ui/launchwaitingwnd.h"

#include "ui_launchwaitingwnd.h"

#include "platform/osutil.h"
#include "ui/msgbox.h"

#include "linux/qttheme.h"

#include <QComboBox>
#include <QDebug>
#include <QListView>

LaunchWaitingWnd::LaunchWaitingWnd(QWidget* parent)
    : QWidget(parent)
    , m_queuePosition(-1)
    , ui(new Ui::LaunchWaitingWnd)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(604, 147);
    ui->label_waiting_info->setAlignment(Qt::AlignCenter);
    ui->label_waiting_info->setWordWrap(true);
    // The cross only hides the window; leaving the queue is said in words.
    ui->pushButton_close->setToolTip(tr("Hide"));
    ui->pushButton_cancel->setText(tr("Leave queue"));
    ui->pushButton_cancel->setProperty("kind", "secondary");
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_2->setContentsMargins(40, 15, 40, 10);
    // The cross sits inside the picture's header band.
    ui->horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    ui->widget_titlebar->setFixedHeight(16);

    auto* view = new QListView(ui->comboBox_pq);
    view->setObjectName(QStringLiteral("combobox_view"));
    ui->comboBox_pq->setView(view);
    // These texts must read as the main window's picture-quality radios do:
    // the queue is reported by the checked radio's text.
    ui->comboBox_pq->addItem(tr("Explorer quality"), 0);
    ui->comboBox_pq->addItem(tr("Film quality"), 6);
    ui->comboBox_pq->addItem(tr("Efficiency quality"), 5);
    connect(ui->comboBox_pq, &QComboBox::currentTextChanged, this, &LaunchWaitingWnd::onPQChanged);
    // The box is hidden, so switching is not offered, although its handler stays connected.
    ui->comboBox_pq->hide();

    qDebug() << "new LaunchWaitingWnd";
}

LaunchWaitingWnd::~LaunchWaitingWnd()
{
    qDebug() << "~LaunchWaitingWnd";
    delete ui;
}

void LaunchWaitingWnd::onQueueChanged(QString picture_quality, int num)
{
    if (picture_quality != m_queueQuality)
        qDebug() << "onQueueChanged new" << picture_quality << num << "old" << m_queueQuality;
    // Set before the box so that its change handler sees nothing new.
    m_queueQuality = picture_quality;
    m_queuePosition = num;
    if (ui->comboBox_pq->currentText() != picture_quality) {
        const int index = ui->comboBox_pq->findText(picture_quality);
        // A quality with no matching item leaves the box where it was, while the label still shows
        // the new text.
        if (index >= 0)
            ui->comboBox_pq->setCurrentIndex(index);
    }
    ui->label_waiting_info->setText(
        tr("In the %1 queue, the current queue is %2.").arg(picture_quality, QString::number(num)));
}

void LaunchWaitingWnd::on_pushButton_close_clicked()
{
    hide();
}

void LaunchWaitingWnd::on_pushButton_cancel_clicked()
{
    MsgBox box(false, nullptr);
    box.setText(tr("Currently queuing in %1 ranked as %2, are you sure to quit?")
                    .arg(m_queueQuality, QString::number(m_queuePosition)));
    box.setButtonTexts(tr("Okay"), tr("Cancel"));
    OSUtil::centerOnWidget(&box, this);
    // Anything but Accepted keeps the player queued and emits nothing.
    if (box.exec() == QDialog::Accepted)
        emit sigCancel();
}

void LaunchWaitingWnd::onPQChanged()
{
    const QString current = ui->comboBox_pq->currentText();
    // Equal text means the change came from onQueueChanged or restores the current queue, so
    // nothing is asked.
    if (current == m_queueQuality) {
        qDebug() << "pass pq changing" << current << m_queueQuality;
        return;
    }
    // Example: choosing Film quality sends 6 once confirmed.
    const int pq = ui->comboBox_pq->currentData().toInt();
    qDebug() << "onPQChanged, old" << m_queueQuality << "new" << current << pq;

    MsgBox box(false, nullptr);
    OSUtil::centerOnWidget(&box, this);
    box.setText(tr("You are switching to %1.").arg(current));
    box.setButtonTexts(tr("Okay"), tr("Cancel"));
    box.setButtonsVisible(true, true);
    if (box.exec() == QDialog::Accepted)
        emit sigSwitchPQ(pq);
}
