#pragma once

#include "msgbox.h"

#include <QDialog>
#include <QWidget>

class AniProgressBar;
class QLabel;
class QPushButton;
class QTextBrowser;

// The user agreement, shown modally from the start page.
class AgreementsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit AgreementsDlg(QWidget* parent = nullptr);
    QTextBrowser* browser() const { return m_browser; }

private slots:
    void on_pushButton_clicked();

private:
    QTextBrowser* m_browser;
};

class ProgressWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressWnd(QWidget* parent = nullptr);
    AniProgressBar* progressBar() const { return m_bar; }
    QLabel* percentLabel() const { return m_percent; }

public slots:
    void updatePercentValue(double percent);

private:
    void showBarValue();

    AniProgressBar* m_bar;
    QLabel* m_percent;
};

// The last page: the install is done, or it failed and says why (then
// only "Done" is offered: there is no launcher to start).
class FinishedWnd : public QWidget
{
    Q_OBJECT
public:
    explicit FinishedWnd(QWidget* parent = nullptr);

    // An empty failure shows the finished install.
    void showOutcome(const QString& failure);
    QLabel* titleLabel() const { return m_title; }
    QLabel* reasonLabel() const { return m_reason; }
    QPushButton* startButton() const { return m_start; }

signals:
    void sigClose(bool shoud_start_game);

private slots:
    void on_pushButton_done_clicked();
    void on_pushButton_start_clicked();

private:
    QLabel* m_title;
    QLabel* m_reason;
    QPushButton* m_start;
};

class MsgBox4Setup : public MsgBox
{
    Q_OBJECT
public:
    explicit MsgBox4Setup(bool is_square);
};
