#pragma once

#include "ui/widgets/windowdrag.h"

#include <QString>
#include <QWidget>

class TcpSocketController;

namespace Ui {
class LoginWnd;
}

// The first window of the launcher: account, password and the two
// agreements, signed in against the service's API. On success it reports
// the account, password, token and user id through sigSigninSucceed; the
// application controller then closes it. It deletes itself when closed,
// saving the account choices into "comm.ini" first.
class LoginWnd : public QWidget
{
    Q_OBJECT
public:
    explicit LoginWnd(QWidget* parent = nullptr);
    ~LoginWnd() override;

    // Pages opened from the window: the hosts are configuration, the paths fixed.
    static QString signupUrl();
    static QString forgotPasswordUrl();
    static QString privacyPolicyUrl();
    static QString serviceAgreementUrl();

signals:
    void sigSigninSucceed(QString name, QString pwd, QString token, QString uid);

private slots:
    void on_pushButton_close_clicked();
    void updateInputStatus(bool is_signining);
    void updateSigninBtnStatus();
    void on_pushButton_signin_clicked();
    void on_pushButton_min_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void onSigninReply(TcpSocketController* controller, bool is_pass, const QString& msg,
                       const QString& token, const QString& uid);

    QString m_name;
    QString m_pwd;
    Ui::LoginWnd* ui;
    WindowDrag m_drag;
};
