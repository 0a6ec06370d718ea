/*
 * Builds the cloud-point purchase dialog in code, asks the server which of the four products can
 * still be bought, and drives one order at a time through creation, QR-code display and status
 * polling. The pay button's text doubles as the dialog's state: "Order now" creates an order,
 * "Order Finished" starts checking it, and the in-progress texts come with a disabled button.
 * Three timers bound the flow: creationTimeout abandons a creation request after 30 s, pollTimer
 * queries the order every 3 s, and checkTimeout gives up on checking after 34 s. orderId holds the
 * current order from creation to settlement; once it is cleared, later poll replies are ignored.
 */
#include "ui/mainwnd/paymentdlg.h"

#include "component/eventreportcontroller.h"
#include "component/inimanager.h"
#include "network/apiendpoint.h"
#include "network/tcpsocketcontroller.h"
#include "platform/osutil.h"
#include "ui/mainwnd/paymenttile.h"
#include "ui/msgbox.h"

#include "linux/qttheme.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegExpValidator>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include <array>

// Shown in the check-failure message together with the sub-order id.
const char* const PaymentDlg::kSupportContact = "support@varrick.com";

namespace {

// Game id sent with both the product-list request and the order-creation request.
const char kGameId[] = "10000";
// A rule of 28 '+' characters, printed before some debug lines so they stand out in the log.
const QString kLogRule(28, QLatin1Char('+'));

}  // namespace

// The struct only holds pointers. Every widget is a child of the dialog, created by buildForm and
// freed by Qt, so the destructor deletes just the struct.
struct PaymentDlg::Form
{
    QWidget* widget_bg = nullptr;
    QPushButton* pushButton_close = nullptr;
    QPushButton* pushButton_alipay = nullptr;
    QPushButton* pushButton_wechat = nullptr;
    QLineEdit* lineEdit_account = nullptr;
    QWidget* widget_items = nullptr;
    QWidget* widget_tel = nullptr;
    QLineEdit* lineEdit_tel = nullptr;
    QLabel* label_qr_code_content = nullptr;
    QPushButton* pushButton_pay = nullptr;
    // Created in the constructor after buildForm, so it is still null while the form is being
    // built.
    QButtonGroup* methods = nullptr;
    // In price order: 4, 8, 20 and 60 yuan.
    std::array<PaymentItemWnd*, 4> tiles{};
};

PaymentDlg::PaymentDlg(const QString& account_, const QString& token_, QWidget* parent)
    : QDialog(parent)
    , account(account_)
    , token(token_)
    , orderNowText(tr("Order now"))
    , orderFinishedText(tr("Order Finished"))
    , ui(new Form)
{
    setObjectName(QStringLiteral("PaymentDlg"));
    // Must run before anything below, because every pointer in ui starts as null.
    buildForm();

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(482, 606);

    setWindowTitle(tr("Payment"));
    ui->lineEdit_account->setText(account);
    static const char* const kPrices[] = {QT_TR_NOOP("4 yuan"), QT_TR_NOOP("8 yuan"),
                                          QT_TR_NOOP("20 yuan"), QT_TR_NOOP("60 yuan")};
    static const char* const kTotals[] = {QT_TR_NOOP("total 3600 point"), QT_TR_NOOP("total 7200 point"),
                                          QT_TR_NOOP("total 18000 point"), QT_TR_NOOP("total 54000 point")};
    // The first tile has no bonus. Its entry is empty, and the loop passes an empty string for
    // index 0 instead of translating it.
    static const char* const kExtras[] = {"", QT_TR_NOOP("extra 180 point"), QT_TR_NOOP("extra 1800 point"),
                                          QT_TR_NOOP("extra 18000 point")};
    for (size_t i = 0; i < ui->tiles.size(); ++i) {
        PaymentItemWnd* tile = ui->tiles[i];
        tile->setTexts(tr(kPrices[i]), tr(kTotals[i]), i ? tr(kExtras[i]) : QString());
        // Capturing the tile tells the shared handler which tile changed, so it can uncheck all
        // the others.
        connect(tile, &PaymentItemWnd::sigStatusChanged, this, [this, tile] { onItemStatusChanged(tile); });
    }

    ui->methods = new QButtonGroup(this);
    // Checking one method unchecks the other. With Alipay checked at start, createOrder sends the
    // WeChat channel only when WeChat has been chosen.
    ui->methods->setExclusive(true);
    ui->methods->addButton(ui->pushButton_alipay);
    ui->methods->addButton(ui->pushButton_wechat);
    ui->pushButton_alipay->setChecked(true);
    connect(ui->methods, &QButtonGroup::idClicked, this,
            &PaymentDlg::onPaymentMethodChanged);

    // At most 11 characters, and the validator accepts digits only. An empty field is still
    // possible, since the number is optional.
    ui->lineEdit_tel->setMaxLength(11);
    ui->lineEdit_tel->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("[0-9]+$"), Qt::CaseSensitive), ui->lineEdit_tel));
    ui->pushButton_pay->setText(orderNowText);
    ui->label_qr_code_content->hide();
    ui->widget_tel->hide();

    creatingText = tr("Creating order");
    checkingText = tr("Checking order");
    // Parented and named so the running timers can be found from outside.
    creationTimeout.setParent(this);
    creationTimeout.setObjectName(QStringLiteral("creationTimeout"));
    pollTimer.setParent(this);
    pollTimer.setObjectName(QStringLiteral("pollTimer"));
    checkTimeout.setParent(this);
    checkTimeout.setObjectName(QStringLiteral("checkTimeout"));
    creationTimeout.setInterval(30000);
    pollTimer.setInterval(3000);
    // With a 3 s poll and a 34 s limit, about eleven status queries go out before checking gives
    // up.
    checkTimeout.setInterval(34000);
    // Only the two time-outs are single-shot. pollTimer repeats until a paid, refunded or errored
    // reply, or the check time-out, stops it.
    creationTimeout.setSingleShot(true);
    checkTimeout.setSingleShot(true);
    connect(&creationTimeout, &QTimer::timeout, this, &PaymentDlg::onCreateOrderTimeout);
    connect(&pollTimer, &QTimer::timeout, this, &PaymentDlg::startOrderChecking);
    connect(&checkTimeout, &QTimer::timeout, this, &PaymentDlg::onCheckOrderFailed);
    // Null means no creation request is outstanding; onCreateOrderTimeout checks this.
    pendingCreation = nullptr;

    // The product list is requested at once, and createOrder refuses to proceed until its reply
    // arrives. The request is a child of the dialog and lives as long as it does.
    auto* request = new TcpSocketController(this);
    connect(request, &TcpSocketController::sigResultPurchaseItemStatus, this,
            &PaymentDlg::onPurchaseItemStatus);
    request->requestPurchaseItemStatus(ApiEndpoint::instance().url("/order/listProduct"), account, token,
                                       QString::fromLatin1(kGameId));
}

PaymentDlg::~PaymentDlg()
{
    // The timers are members: take them out of the child list first.
    creationTimeout.setParent(nullptr);
    pollTimer.setParent(nullptr);
    checkTimeout.setParent(nullptr);
    // Frees only the pointer struct. The widgets it names are children and are destroyed with the
    // dialog.
    delete ui;
}

void PaymentDlg::buildForm()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    ui->widget_bg = new QWidget(this);
    ui->widget_bg->setObjectName(QStringLiteral("widget_bg"));
    outer->addWidget(ui->widget_bg);
    auto* bg = new QVBoxLayout(ui->widget_bg);
    bg->setContentsMargins(14, 14, 14, 30);
    bg->setSpacing(0);

    auto* title = new QWidget(ui->widget_bg);
    title->setObjectName(QStringLiteral("widget_title"));
    title->setFixedHeight(21);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 15, 0);
    titleRow->addStretch();
    ui->pushButton_close = new QPushButton(title);
    ui->pushButton_close->setObjectName(QStringLiteral("pushButton_close"));
    ui->pushButton_close->setFixedSize(18, 21);
    titleRow->addWidget(ui->pushButton_close);
    bg->addWidget(title);

    auto* methods = new QWidget(ui->widget_bg);
    methods->setObjectName(QStringLiteral("widget_pay_methods"));
    auto* methodRow = new QHBoxLayout(methods);
    methodRow->setContentsMargins(10, 0, 10, 0);
    methodRow->setSpacing(0);
    ui->pushButton_alipay = new QPushButton(tr("Alipay"), methods);
    ui->pushButton_alipay->setObjectName(QStringLiteral("pushButton_alipay"));
    ui->pushButton_alipay->setCheckable(true);
    ui->pushButton_wechat = new QPushButton(tr("WeChat Pay"), methods);
    ui->pushButton_wechat->setObjectName(QStringLiteral("pushButton_wechat"));
    ui->pushButton_wechat->setCheckable(true);
    methodRow->addWidget(ui->pushButton_alipay);
    methodRow->addWidget(ui->pushButton_wechat);
    bg->addWidget(methods);

    auto* detail = new QWidget(ui->widget_bg);
    detail->setObjectName(QStringLiteral("widget_payment_detail"));
    auto* rows = new QVBoxLayout(detail);
    // Narrower than the tabs' margins so that four tiles fit in one row.
    rows->setContentsMargins(12, 6, 12, 0);
    rows->setSpacing(18);
    const int labelWidth = 90;
    // Gives every field label the same width so the fields line up. The tel row sets the same
    // width on its own label and indents its tip by that width plus 6.
    auto addLabel = [detail, labelWidth](const char* name, const QString& text) {
        auto* label = new QLabel(text, detail);
        label->setObjectName(QString::fromLatin1(name));
        label->setFixedWidth(labelWidth);
        return label;
    };

    auto* accountRow = new QHBoxLayout;
    accountRow->setContentsMargins(0, 15, 0, 0);
    accountRow->addWidget(addLabel("label_account", tr("Account:")));
    ui->lineEdit_account = new QLineEdit(detail);
    ui->lineEdit_account->setObjectName(QStringLiteral("lineEdit_account"));
    ui->lineEdit_account->setReadOnly(true);
    ui->lineEdit_account->setFixedWidth(160);
    accountRow->addWidget(ui->lineEdit_account);
    accountRow->addStretch();
    rows->addLayout(accountRow);

    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(addLabel("label_type", tr("Type:")));
    auto* typeCp = new QLabel(tr("CloudPoint"), detail);
    typeCp->setObjectName(QStringLiteral("label_type_cp"));
    typeRow->addWidget(typeCp);
    auto* typeTip = new QLabel(tr("Buy time of cloudpoint"), detail);
    typeTip->setObjectName(QStringLiteral("label_type_tip"));
    typeTip->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    typeRow->addWidget(typeTip);
    typeRow->addStretch();
    rows->addLayout(typeRow);

    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(addLabel("label_amount", tr("Amount:")));
    auto* amountTip = new QLabel(tr("Each Item can only be bought once"), detail);
    amountTip->setObjectName(QStringLiteral("label_amount_tip"));
    amountRow->addWidget(amountTip);
    amountRow->addStretch();
    rows->addLayout(amountRow);

    ui->widget_items = new QWidget(detail);
    ui->widget_items->setObjectName(QStringLiteral("widget_items"));
    ui->widget_items->setFixedHeight(66);
    auto* items = new QGridLayout(ui->widget_items);
    items->setContentsMargins(0, 0, 0, 0);
    items->setHorizontalSpacing(4);
    static const char* const kTileNames[] = {"widget_item_4", "widget_item_8", "widget_item_20",
                                             "widget_item_60"};
    // Tile index i stands for product id i+1, both in the product list and in the order request.
    for (int i = 0; i < 4; ++i) {
        ui->tiles[i] = new PaymentItemWnd(ui->widget_items);
        ui->tiles[i]->setObjectName(QString::fromLatin1(kTileNames[i]));
        items->addWidget(ui->tiles[i], 0, i);
    }
    rows->addWidget(ui->widget_items);

    ui->widget_tel = new QWidget(detail);
    ui->widget_tel->setObjectName(QStringLiteral("widget_tel"));
    auto* telGrid = new QGridLayout(ui->widget_tel);
    telGrid->setContentsMargins(0, 0, 0, 0);
    telGrid->setSpacing(3);
    auto* labelTel = new QLabel(tr("Tel:"), ui->widget_tel);
    labelTel->setObjectName(QStringLiteral("label_tel"));
    labelTel->setFixedWidth(labelWidth);
    telGrid->addWidget(labelTel, 0, 0);
    ui->lineEdit_tel = new QLineEdit(ui->widget_tel);
    ui->lineEdit_tel->setObjectName(QStringLiteral("lineEdit_tel"));
    ui->lineEdit_tel->setFixedWidth(160);
    telGrid->addWidget(ui->lineEdit_tel, 0, 1);
    auto* telTip = new QLabel(tr("Optional, will send to related tel by default"), ui->widget_tel);
    telTip->setObjectName(QStringLiteral("label_tel_tip"));
    telTip->setIndent(labelWidth + 6);
    telGrid->addWidget(telTip, 1, 0, 1, 2);
    rows->addWidget(ui->widget_tel);

    ui->label_qr_code_content = new QLabel(detail);
    ui->label_qr_code_content->setObjectName(QStringLiteral("label_qr_code_content"));
    ui->label_qr_code_content->setFixedSize(145, 145);
    rows->addWidget(ui->label_qr_code_content, 0, Qt::AlignHCenter);
    rows->addStretch();
    bg->addWidget(detail);

    ui->pushButton_pay = new QPushButton(ui->widget_bg);
    ui->pushButton_pay->setObjectName(QStringLiteral("pushButton_pay"));
    ui->pushButton_pay->setProperty("kind", "buy");
    bg->addWidget(ui->pushButton_pay, 0, Qt::AlignHCenter);

    // Connects on_pushButton_pay_clicked and on_pushButton_close_clicked by object name, so these
    // names must match the slots. It runs only after all the widgets exist.
    QMetaObject::connectSlotsByName(this);
}

void PaymentDlg::setPayButton(const QString& text, bool enabled)
{
    ui->pushButton_pay->setText(text);
    ui->pushButton_pay->setEnabled(enabled);
}

int PaymentDlg::showMessage(const QString& text, bool twoButtons)
{
    // The box has no parent and is centred over this dialog by hand. Callers treat
    // QDialog::Accepted as the Retry button.
    MsgBox box(false, nullptr);
    box.setText(text);
    box.setButtonsVisible(true, twoButtons);
    if (twoButtons)
        box.setButtonTexts(tr("Retry"), tr("Cancel"));
    OSUtil::centerOnWidget(&box, this);
    return box.exec();
}

void PaymentDlg::onPurchaseItemStatus(const QStringList& items)
{
    // Set before the tiles are updated, so a creation attempt is allowed after the first reply
    // even when that reply lists no products.
    productListReceived = true;
    qDebug() << kLogRule;
    qDebug() << "PurchaseItemStatus res" << items;
    ui->pushButton_pay->setText(orderNowText);
    // Ids "1" to "4" map to tiles 0 to 3. A tile is only ever made available here, so an id
    // missing from the list leaves its tile unchanged.
    for (int i = 0; i < 4; ++i) {
        const QString id = QString::number(i + 1);
        if (items.contains(id)) {
            ui->tiles[i]->setAvailable(true);
        }
        qDebug() << ui->tiles[i]->objectName() << id << items.indexOf(id) << ui->tiles[i]->isDisabled();
    }
    // Checks the first enabled tile: with products 2 and 4 listed, the 8-yuan tile is checked. If
    // no tile is enabled, nothing is checked, and createOrder later reports that all items are
    // used.
    for (PaymentItemWnd* tile : ui->tiles) {
        if (!tile->isDisabled()) {
            tile->setChecked(true);
            break;
        }
    }
}

void PaymentDlg::onItemStatusChanged(PaymentItemWnd* sender)
{
    // Any tile change hides the QR code and returns the button to "Order now", so the next click
    // creates a new order for the new item.
    ui->pushButton_pay->setText(orderNowText);
    ui->label_qr_code_content->hide();
    for (PaymentItemWnd* tile : ui->tiles) {
        if (tile != sender)
            tile->setChecked(false);
    }
}

void PaymentDlg::onPaymentMethodChanged()
{
    // While creating or checking, the button is disabled and switching the method changes nothing,
    // so the running order keeps its channel.
    if (!ui->pushButton_pay->isEnabled())
        return;
    ui->pushButton_pay->setText(orderNowText);
    ui->label_qr_code_content->hide();
    ui->label_qr_code_content->clear();
}

void PaymentDlg::on_pushButton_pay_clicked()
{
    // The text is the state. The creating and checking texts match neither branch, and the button
    // is disabled during them anyway.
    const QString text = ui->pushButton_pay->text();
    if (text == orderNowText)
        createOrder();
    else if (text == orderFinishedText)
        checkOrder();
}

void PaymentDlg::on_pushButton_close_clicked()
{
    close();
}

void PaymentDlg::createOrder()
{
    // Until the product list has arrived, the tiles do not reflect availability, so ordering is
    // refused with a notice.
    if (!productListReceived) {
        showMessage(tr("network requesting"), false);
        return;
    }
    setPayButton(creatingText, false);
    orderId.clear();
    ui->label_qr_code_content->clear();
    ui->label_qr_code_content->hide();

    // Prices in hundredths of a yuan for the 4, 8, 20 and 60 yuan tiles. onCheckOrderOK divides
    // the price the server reports by 100 for display.
    static const quint16 kPrices[] = {400, 800, 2000, 6000};
    int index = -1;
    for (int i = 0; i < 4; ++i) {
        if (ui->tiles[i]->isChecked()) {
            index = i;
            break;
        }
    }
    // No checked tile means nothing is left to buy. The button is re-enabled with "Order now"
    // before the notice is shown.
    if (index < 0) {
        qDebug() << "no price avaliable";
        orderId.clear();
        setPayButton(orderNowText, true);
        ui->label_qr_code_content->hide();
        showMessage(tr("All items are used, thanks!"), false);
        return;
    }
    quint16 price = kPrices[index];
    int productId = index + 1;

    // Test purchases: a fixed price and product from the user's settings.
    if (IniManager::UserInstance) {
        const int debugPrice = IniManager::UserInstance->value(QStringLiteral("debug/price")).toInt();
        // A debug/price of 0 or unset keeps the tile's price. Otherwise debug/priceid also
        // replaces the product id, and an unset priceid becomes 0.
        if (debugPrice != 0) {
            price = static_cast<quint16>(debugPrice);
            productId = IniManager::UserInstance->value(QStringLiteral("debug/priceid")).toInt();
            qDebug() << "debug price" << price << "debug price id" << productId;
        }
    }

    auto* request = new TcpSocketController(this);
    connect(request, &TcpSocketController::sigResultPurchase, this, &PaymentDlg::onCreateOrderOK);
    // The channel is "alih5" for Alipay and "wxapi" otherwise. The timestamp is in whole seconds,
    // and the phone number is trimmed and may be empty.
    request->requestPurchase(ApiEndpoint::instance().url("/order/newCreateOrder"), token, account, QString::fromLatin1(kGameId),
                             QString::number(productId),
                             ui->pushButton_alipay->isChecked() ? QStringLiteral("alih5")
                                                                : QStringLiteral("wxapi"),
                             price, QString::number(QDateTime::currentDateTime().toSecsSinceEpoch()),
                             ui->lineEdit_tel->text().trimmed());
    // Remembered so the 30 s time-out can disconnect and drop this exact request if it never
    // answers.
    pendingCreation = request;
    creationTimeout.start();
}

void PaymentDlg::onCreateOrderFailed()
{
    orderId.clear();
    setPayButton(orderNowText, true);
    ui->label_qr_code_content->hide();
    // The retry is queued through the event loop rather than called here, so createOrder runs
    // after the message box has closed.
    if (showMessage(tr("Failed to generate QRCode"), true) == QDialog::Accepted)
        QTimer::singleShot(0, this, &PaymentDlg::createOrder);
}

void PaymentDlg::onCreateOrderOK(const QString& data, const QString& id, const QString& sub_id)
{
    // sender() is the request that answered; a call without one is rejected.
    auto* request = qobject_cast<TcpSocketController*>(sender());
    if (!request) {
        qCritical() << "onCreateOrderOK without a request";
        return;
    }
    // The time-out is stopped first, so a late timeout cannot fail an order that did answer.
    creationTimeout.stop();
    pendingCreation = nullptr;
    request->deleteLater();
    // An empty payment address counts as a failure. The request is already scheduled for deletion
    // either way.
    if (data.isEmpty()) {
        qDebug() << kLogRule;
        qDebug() << "err payment url data";
        onCreateOrderFailed();
        return;
    }
    qDebug() << kLogRule;
    qDebug() << "onCreateOrderOK" << data << id;
    orderId = id;
    subOrderId = sub_id;
    QLabel* qr = ui->label_qr_code_content;
    // The QR image is sized to the label, which buildForm fixes at 145 by 145.
    qr->setPixmap(QPixmap::fromImage(makeQrImage(qr->width(), qr->height(), data)));
    qr->show();
    setPayButton(orderFinishedText, true);
}

void PaymentDlg::onCreateOrderTimeout()
{
    qDebug() << "creating order timeout";
    if (!pendingCreation) {
        qCritical() << "creation time-out without a pending request";
        return;
    }
    // Disconnecting first keeps a reply that arrives after the time-out from reaching
    // onCreateOrderOK and showing a QR code for an abandoned order.
    pendingCreation->disconnect();
    pendingCreation->deleteLater();
    pendingCreation = nullptr;
    onCreateOrderFailed();
}

void PaymentDlg::checkOrder()
{
    // Starting the timers here does not send a query at once; the first one goes out after one 3 s
    // poll interval.
    if (orderId.isEmpty()) {
        qCritical() << "checkOrder without an order id";
        return;
    }
    setPayButton(checkingText, false);
    pollTimer.start();
    checkTimeout.start();
}

void PaymentDlg::startOrderChecking()
{
    qDebug() << "startOrderChecking";
    // Each tick sends a fresh request, so several may be in flight at once. Replies are tied to
    // the current order only through orderId.
    auto* request = new TcpSocketController(this);
    connect(request, &TcpSocketController::sigResultPurchaseStatus, this, &PaymentDlg::onCheckOrderOK);
    request->requestPurchaseStatus(ApiEndpoint::instance().url("/order/queryOrder"), account, token, orderId);
}

void PaymentDlg::onCheckOrderFailed()
{
    qDebug() << kLogRule;
    qDebug() << "onCheckOrderFailed" << orderId;
    // Stops polling but keeps orderId, so Retry checks the same order again. Cancel clears
    // orderId, and any late replies are then ignored.
    pollTimer.stop();
    setPayButton(orderNowText, true);
    ui->label_qr_code_content->hide();
    const QString text = QStringLiteral("%1 %2\n%3 %4")
                             .arg(tr("Order failed. Please reach out:"), QString::fromLatin1(kSupportContact),
                                  tr("Order ID:"), subOrderId);
    if (showMessage(text, true) == QDialog::Accepted) {
        qDebug() << "retry order checking";
        QTimer::singleShot(0, this, &PaymentDlg::checkOrder);
    } else {
        orderId.clear();
    }
}

void PaymentDlg::onCheckOrderOK(int ret, int price, int cloudpoint_t, int cp_ex_t)
{
    auto* request = qobject_cast<TcpSocketController*>(sender());
    if (!request) {
        qCritical() << "onCheckOrderOK without a request";
        return;
    }
    request->deleteLater();
    // An empty orderId means the order was settled, cancelled or never created, so this reply is
    // stale.
    if (orderId.isEmpty()) {
        qDebug() << "return from empty order id";
        return;
    }
    if (ret == 1) {
        pollTimer.stop();
        checkTimeout.stop();
        // Earlier polls may still answer "paid": the order is settled once,
        // so later replies find no order id.
        const QString paidOrderId = orderId;
        orderId.clear();
        QJsonObject event;
        event[QStringLiteral("msgType")] = QStringLiteral("role.recharge");
        event[QStringLiteral("accountId")] = account;
        event[QStringLiteral("currency")] = QStringLiteral("CNY");
        // The price is integer-divided by 100: 2000 reports 20, and 450 would report 4.
        event[QStringLiteral("money")] = QString::number(price / 100);
        event[QStringLiteral("gold")] = QString::number(cloudpoint_t);
        event[QStringLiteral("free_gold")] = QString::number(cp_ex_t);
        event[QStringLiteral("tradeNo")] = paidOrderId;
        event[QStringLiteral("gameTradeNo")] = subOrderId;
        EventReportController::instance()->enqueue(event);

        const QString extra = cp_ex_t != 0 ? tr("(Extra cloudpoint %1 point)").arg(cp_ex_t) : QString();
        const QString text = tr("The order is paid successfully.") + "\n" + tr("Order ID:") + " " + subOrderId +
                             "\n" + tr("Order price:") + " " + QString::number(price / 100) + tr("yuan") + "\n" +
                             tr("Order CloudPoint:") + " " + QString::number(cloudpoint_t) + tr("point") + extra;
        showMessage(text, false);
        // The dialog closes only after the success box has been dismissed.
        close();
        return;
    }

    QString status;
    // These texts are only logged; an unknown code gets an empty status.
    switch (ret) {
    case -1: status = tr("Check payment failed"); break;
    case 0: status = tr("Payment not finished"); break;
    case 2: status = tr("Refunded"); break;
    case 3: status = tr("Order error"); break;
    default: break;
    }
    qDebug() << kLogRule;
    qDebug() << "purchase check result" << ret << status;
    // A refunded or errored order stops both timers and re-enables "Order now", whose createOrder
    // clears orderId. Codes -1 and 0 fall through, so polling continues until a final reply
    // arrives or checkTimeout calls onCheckOrderFailed.
    if (ret == 2 || ret == 3) {
        pollTimer.stop();
        checkTimeout.stop();
        setPayButton(orderNowText, true);
        ui->label_qr_code_content->hide();
        showMessage(tr("Order failed.") + "\n" + tr("Order ID:") + " " + subOrderId, false);
    }
}
