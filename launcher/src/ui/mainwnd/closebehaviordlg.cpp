/*
 * Asks how closing the main window should behave and, on OK, writes the answer to the signed-in
 * user's ini under "sys/close_panel_behavior". The checked answer is 1 for exit or 0 for minimise,
 * or -1 when "Set as default" is off, so the question is asked again next time. Each radio or
 * checkbox toggle is also copied into the DataCollector usage fields. The static
 * s_closeSetAsDefault is read in the constructor and written in the destructor, so the checkbox
 * state carries from one dialog to the next.
 */
#include "ui/mainwnd/closebehaviordlg.h"

#include "ui_closebehaviordlg.h"

#include "component/datacollector.h"
#include "component/inimanager.h"
#include "ui/systemtrayicon.h"

#include "linux/qttheme.h"

#include <QButtonGroup>
#include <QDebug>

bool CloseBehaviorDlg::s_closeSetAsDefault = true;

CloseBehaviorDlg::CloseBehaviorDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CloseBehaviorDlg)
    , m_group(nullptr)
{
    ui->setupUi(this);

    // A tool window keeps the question off the task bar.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);

    ui->gridLayout->setContentsMargins(23, 0, 0, 0);
    ui->horizontalLayout_radios->setContentsMargins(20, 0, 0, 0);
    ui->horizontalLayout_radios->setSpacing(15);
    ui->horizontalLayout_default->setContentsMargins(5, 0, 0, 0);
    // The buttons keep a grid step from the panel's right and bottom edges.
    ui->horizontalLayout_btns->setContentsMargins(0, 0, 16, 16);
    ui->horizontalLayout_btns->setSpacing(8);
    ui->pushButton_ok->setProperty("kind", "primary");

    // On the run's first dialog the static starts true, so the box starts checked; after that it
    // shows whatever the previous dialog left.
    ui->checkBox_set_as_def->setChecked(s_closeSetAsDefault);

    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    m_group->addButton(ui->radioButton_min);
    m_group->addButton(ui->radioButton_exit);
    // Minimise starts checked, so getCheckedBehavior gives 0 unless the user picks exit.
    ui->radioButton_min->setChecked(true);
    // Without a tray the window is minimised instead of hidden there.
    if (!SystemTrayIcon::isAvailable())
        ui->radioButton_min->setText(tr("Minimize"));

    // Connected after the initial states so those are not counted as choices.
    connect(ui->checkBox_set_as_def, &QCheckBox::toggled, this,
            [](bool on) { DataCollector::instance()->keepCloseChoice = on; });
    connect(ui->radioButton_exit, &QRadioButton::toggled, this, [](bool on) {
        if (on)
            DataCollector::instance()->closeChoice = QStringLiteral("Exit");
    });
    connect(ui->radioButton_min, &QRadioButton::toggled, this, [](bool on) {
        if (on)
            DataCollector::instance()->closeChoice = QStringLiteral("Min");
    });
}

CloseBehaviorDlg::~CloseBehaviorDlg()
{
    // This runs on every destruction, after OK or Cancel alike, so even a cancelled dialog hands
    // its checkbox state on.
    s_closeSetAsDefault = ui->checkBox_set_as_def->isChecked();
    delete ui;
}

int CloseBehaviorDlg::getCheckedBehavior()
{
    if (ui->radioButton_exit->isChecked())
        return 1;
    if (ui->radioButton_min->isChecked())
        return 0;
    // The two radios are exclusive in m_group and one is checked in the constructor, so this path
    // is only reached if both are unchecked some other way.
    qCritical("%d %s %s: no close behaviour checked", __LINE__, __FILE__, Q_FUNC_INFO);
    return -1;
}

void CloseBehaviorDlg::on_pushButton_ok_clicked()
{
    // With the box unchecked, -1 is written, and MainWnd reads -1 as "ask again".
    const int behavior = ui->checkBox_set_as_def->isChecked() ? getCheckedBehavior() : -1;
    if (IniManager* user = IniManager::UserInstance) {
        user->setValue(QStringLiteral("sys/close_panel_behavior"), behavior);
        user->sync();
    } else {
        qCritical() << "close behaviour not stored: no signed-in user";
    }
    accept();
}

void CloseBehaviorDlg::on_pushButton_cancel_clicked()
{
    reject();
}
