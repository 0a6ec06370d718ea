#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

class PaymentItemWnd;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringList;
class QWidget;
class TcpSocketController;

// The modal dialog in which the signed-in player buys cloud points by
// QR-code payment: pick an offered product and a method, create an order,
// show its payment link, then poll the order until it is paid. The text on
// the pay button is the dialog's state.
class PaymentDlg : public QDialog
{
    Q_OBJECT
public:
    PaymentDlg(const QString& account, const QString& token, QWidget* parent = nullptr);
    ~PaymentDlg() override;

    // The service's support contact named when checking an order times out.
    static const char* const kSupportContact;

public slots:
    void createOrder();
    void onCreateOrderFailed();
    void onCreateOrderOK(const QString& data, const QString& id, const QString& sub_id);
    void checkOrder();
    void startOrderChecking();
    void onCheckOrderFailed();
    void onCheckOrderOK(int ret, int price, int cloudpoint_t, int cp_ex_t);
    void onPaymentMethodChanged();
    void on_pushButton_pay_clicked();
    void on_pushButton_close_clicked();

private:
    void onPurchaseItemStatus(const QStringList& items);
    void onItemStatusChanged(PaymentItemWnd* sender);
    void onCreateOrderTimeout();
    void buildForm();
    void setPayButton(const QString& text, bool enabled);
    // A wide message box over the dialog; two buttons read "Retry"/"Cancel".
    // Returns exec()'s result.
    int showMessage(const QString& text, bool twoButtons);

    struct Form;

    QString account;
    QString token;

    QString orderNowText;
    QString orderFinishedText;

    QString creatingText;
    QTimer creationTimeout;
    TcpSocketController* pendingCreation = nullptr;

    QString checkingText;
    QTimer pollTimer;
    QTimer checkTimeout;

    QString orderId;
    QString subOrderId;
    bool productListReceived = false;

    Form* ui;
};
