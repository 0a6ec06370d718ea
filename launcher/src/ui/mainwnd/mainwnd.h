#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include "gamecontroller.h"
#include "network/websocketcontroller.h"
#include "ui/widgets/windowdrag.h"

class LaunchWaitingWnd;
class LaunchingProgressDlg;
class QRadioButton;

namespace Ui {
class MainWnd;
}

// The signed-in player's main window: balance, picture quality, the launch
// button and the menu. It owns the launch session and shows what it reports.
class MainWnd : public QWidget
{
    Q_OBJECT
public:
    MainWnd(const QString& token, const QString& name, const QString& pwd, const QString& uid,
            QWidget* parent = nullptr);
    ~MainWnd() override;

    void activateLaunchedWnd();
    bool isLaunched() const;

    // Value of "game/picture_quality" -> its radio; built afresh on each use.
    QMap<int, QRadioButton*> qualityButtons() const;

    // Places a dialog over the streaming client's window, else over this one.
    void centerOverGameWindow(QWidget* dialog);

    // Set from the play-time alert's "do not show again"; kept for the run only.
    static bool s_noMoreTimeAlert;
    // True while a payment dialog opened from here is running.
    static bool s_paymentOpen;

signals:
    void sigSwitchUser();
    void sigUpdateProgressVal(QString text, int percent);

public slots:
    void onGeneralSettingsRequested();
    void showLaunchProgress(int v);
    void onFeedbackDlgRequired();
    void showGameNotice();
    void updateUIStatus();
    void on_pushButton_cp_purchase_clicked();
    void on_pushButton_questionnaire_clicked();
    void on_pushButton_close_clicked();
    void onUserAgreementClicked();
    void onSysSettingsAction();
    void onLaunchingProgress(WebSocketController::ProgressType type, int percent);
    void onAlertTime(int sec);
    void onAlertBalance(bool is_over);
    void onAlertMsg(QString msg);
    void onAlertMsgSquare(QString msg);
    void on_pushButton_launch_game_clicked();
    void onGameExited(QString err);
    void onQueueSwitchQuality(int pq);
    void onShowQueueDlg(int num);
    void onCloseQueueDlg();
    void onCloseProgressDlg();
    void restoreUI(QString msg = QString());
    void onDuplicateLogin();
    void updateCloudPointBalance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void initWindow();
    void initControls();
    void connectGameController();
    void onQualityClicked();
    void onCloudPointReply(int cloudpoint);
    void onGameNoticeReply(const QString& msg);
    void onWebAccessReply(const QString& url);
    void showMessage(bool square, const QString& msg);
    void setQueuing(bool queuing);

    QString m_token;
    QString m_name;
    QString m_pwd;
    QString m_uid;
    bool m_accountValid;
    bool m_noticeRequested;
    // Top-level windows of a running launch; null while none is open.
    LaunchWaitingWnd* m_queueWnd;
    LaunchingProgressDlg* m_progressDlg;
    GameController m_gameController;
    Ui::MainWnd* ui;
    WindowDrag m_drag;
};
