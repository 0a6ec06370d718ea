#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class QButtonGroup;
class QEvent;

namespace Ui {
class MainIniWnd;
}

// The settings dialog: a navigation column of page buttons and a stack of
// pages, each created on its first selection. The dialog keeps no settings
// itself; it tells the pages when to write (Okay, Apply) and enables Apply
// when a page reports a change.
class MainIniWnd : public QDialog
{
    Q_OBJECT
public:
    explicit MainIniWnd(QWidget* parent = nullptr);
    ~MainIniWnd() override;

    // The created page whose class name is className; null when none is.
    QWidget* findPage(const QString& className);

signals:
    void sigSaveIni();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();
    void on_pushButton_apply_clicked();
    void on_pushButton_reset_clicked();
    void onNavBtnClicked(QAbstractButton* button, bool checked);
    void onIniChanged();

private:
    QButtonGroup* m_navGroup;
    Ui::MainIniWnd* ui;
};
