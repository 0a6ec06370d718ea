#pragma once

#include <QDialog>

class QButtonGroup;

namespace Ui {
class CloseBehaviorDlg;
}

// Asks whether closing the main window exits the launcher (1) or hides it
// to the tray (0), and whether to remember that as "sys/close_panel_behavior".
// The state of "Set as default" carries over to the next dialog of the run.
class CloseBehaviorDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CloseBehaviorDlg(QWidget* parent = nullptr);
    ~CloseBehaviorDlg() override;

    // 1 exit, 0 minimize, -1 when no option is checked.
    int getCheckedBehavior();

    // The "Set as default" state handed from one dialog to the next.
    static bool s_closeSetAsDefault;

private slots:
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();

private:
    Ui::CloseBehaviorDlg* ui;
    QButtonGroup* m_group;
};
