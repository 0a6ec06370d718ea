// The payment dialog against a loopback fake of the service's API: which
// products are offered, what an order request carries, the QR code of the
// payment link, polling until paid, the failures and time-outs, and the
// product tiles and QR picture on their own.
#include "network/apiendpoint.h"
#include "ui/mainwnd/paymentdlg.h"
#include "ui/mainwnd/paymenttile.h"

#include "component/eventreportcontroller.h"
#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "linux/qttheme.h"
#include "fakes/FakeHttpsApi.h"
#include "network/apitls.h"
#include "network/tcpsocketcontroller.h"
#include "platform/osutil.h"
#include "ui/msgbox.h"

#include "support/widget_test_app.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/settings_folders.h"

#include <array>
#include <deque>
#include <memory>

namespace {

// Answers every launcher message box that opens while it exists: records
// its text and presses "Okay"/"Retry" (true) or "Cancel" (false) in turn;
// once the answers run out it presses "Okay".
class MsgBoxAnswerer
{
public:
    explicit MsgBoxAnswerer(std::deque<bool> answers = {})
        : answers(std::move(answers))
    {
        // Polls every 5 ms. The timer fires only while an event loop runs, such as the one
        // spinUntil runs or one a box runs while it is open.
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(5);
    }
    QStringList texts;

private:
    void poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<MsgBox*>(w);
            // The answered property marks a box already handled, so a box that is still visible
            // right after its click isn't clicked twice.
            if (!box || !box->isVisible() || box->property("answered").toBool())
                continue;
            box->setProperty("answered", true);
            // Records the text of the box's label before answering it.
            texts << box->findChild<QLabel*>("label")->text();
            // With no answers left, the default is the ok button.
            bool ok = true;
            if (!answers.empty()) {
                ok = answers.front();
                answers.pop_front();
            }
            QTest::mouseClick(box->findChild<QPushButton*>(ok ? "pushButton_ok" : "pushButton_cancel"),
                              Qt::LeftButton);
        }
    }
    std::deque<bool> answers;
    QTimer timer;
};

class PaymentDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings are kept in the temporary folder. The server address is loopback, and a user
        // instance exists because the dialog's test price settings live there.
        widgetTestApp();
        ASSERT_TRUE(dir.isValid());
        folders.enter(dir.path());
        IniManager::CommInstance()->setValue("sys/serverip", "127.0.0.1");
        IniManager::SetupUserInstance("u2002", false);
        ASSERT_NE(IniManager::UserInstance, nullptr);

        // Requests go to the TLS fake: its certificate is trusted and the endpoint's port is
        // redirected to it.
        ASSERT_TRUE(api.start()) << "TLS fake could not start";
        ApiTls::setTrustedCertificates({api.tlsCertificate()});
        ApiEndpoint::instance().setPortForTesting(api.port());
        EventReportController* events = EventReportController::instance();
        // Drains events queued by earlier tests, so queuedCount starts from zero.
        while (events->queuedCount() > 0)
            events->takeNextEvent();
    }
    void TearDown() override
    {
        // Port 0 and an empty trust list undo the redirection.
        ApiEndpoint::instance().setPortForTesting(0);
        ApiTls::setTrustedCertificates({});
        // The user instance is deleted and nulled, so the next SetUp creates a fresh one.
        delete IniManager::UserInstance;
        IniManager::UserInstance = nullptr;
        folders.leave();
    }

    void offer(const QStringList& ids)
    {
        QJsonArray list;
        // Each id becomes a product with deleteFlag 0. Ids 1 to 4 map to the four tiles in order,
        // and other ids are ignored.
        for (const QString& id : ids)
            list.append(QJsonObject{{"productId", id}, {"deleteFlag", 0}});
        api.setEncryptedReply("/order/listProduct", 0, list);
    }
    void orderReply(const QString& link)
    {
        // attach is the payment link drawn as a QR code. externalOrderId is what status queries
        // and events carry, and subOrderId is the order ID shown to the user.
        api.setEncryptedReply("/order/newCreateOrder", 0,
                              QJsonObject{{"attach", link}, {"externalOrderId", "EXT1"}, {"subOrderId", "SUB1"}});
    }
    void statusReply(int status, int paid = 0, int points = 0, int extra = 0)
    {
        // A payStatus of 0 keeps polling, 1 is paid, and 2 or 3 end the check as failed. A
        // paidAmount of 450 is shown as 4 yuan.
        api.setEncryptedReply("/order/queryOrder", 0,
                              QJsonObject{{"payStatus", status},
                                          {"paidAmount", paid},
                                          {"productQuantity", points},
                                          {"present", extra}});
    }
    // The product list has been answered (its request object stays).
    static bool productsArrived(PaymentDlg& dlg)
    {
        auto* request = dlg.findChild<TcpSocketController*>();
        // The controller object stays after the reply, so "not pending" marks a list that has been
        // answered.
        return request && request->requestType == TcpSocketController::RT_PurchaseItemStatus && !request->pending;
    }
    // A shown dialog whose product list has arrived.
    std::unique_ptr<PaymentDlg> openDialog()
    {
        auto dlg = std::make_unique<PaymentDlg>("player1", "tok-1");
        dlg->show();
        // A list that never arrives is a non-fatal failure, and the dialog is still returned.
        EXPECT_TRUE(spinUntil([&] { return productsArrived(*dlg); }));
        return dlg;
    }
    static PaymentItemWnd* tile(PaymentDlg& dlg, int index)
    {
        // Tiles by index: 0 to 3 are the 4, 8, 20 and 60 yuan tiles.
        static const char* const names[] = {"widget_item_4", "widget_item_8", "widget_item_20", "widget_item_60"};
        return dlg.findChild<PaymentItemWnd*>(names[index]);
    }
    static QPushButton* payButton(PaymentDlg& dlg) { return dlg.findChild<QPushButton*>("pushButton_pay"); }
    static QLabel* qrLabel(PaymentDlg& dlg) { return dlg.findChild<QLabel*>("label_qr_code_content"); }
    static QTimer* timer(PaymentDlg& dlg, const char* name) { return dlg.findChild<QTimer*>(name); }
    // Fires a running timer now.
    // Fires the timer at once, once: its own interval comes back as soon
    // as it has fired, so a restart by the dialog waits the real time.
    static void fireNow(QTimer* t)
    {
        ASSERT_TRUE(t->isActive());
        const int interval = t->interval();
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(t, &QTimer::timeout, t, [t, interval, once] {
            // The connection removes itself on its first call, so only this one timeout restores
            // the interval. The lambda keeps the connection through the shared pointer.
            QObject::disconnect(*once);
            t->setInterval(interval);
        });
        // start(1) restarts the timer so it fires after 1 ms.
        t->start(1);
    }
    QJsonObject orderParam(int index) const
    {
        // The order's JSON parameters are sent encrypted in the param item. With fewer requests
        // than index + 1, value gives an empty request and so an empty object.
        const QString plain = decryptString(api.requestsTo("/order/newCreateOrder").value(index).item("param"));
        return QJsonDocument::fromJson(plain.toUtf8()).object();
    }
    // Creates an order for the first offered tile and waits for its link.
    void createOrderAndWait(PaymentDlg& dlg)
    {
        QTest::mouseClick(payButton(dlg), Qt::LeftButton);
        // The button reads Order Finished once the payment link has arrived.
        ASSERT_TRUE(spinUntil([&] { return payButton(dlg)->text() == "Order Finished"; }));
    }

    QTemporaryDir dir;
    SettingsFolders folders;
    // The fake is given encryptString to produce the encrypted replies that the dialog decrypts.
    fakes::FakeHttpsApi api{&encryptString};
};

TEST_F(PaymentDlgTest, ProductListOffersListedTilesAndChoosesTheFirst)
{
    struct Case
    {
        QStringList ids;
        std::array<bool, 4> available;
        int chosen;  // -1: none
    };
    // {2,4} enables tiles 1 and 3 and chooses 1. The unknown id 9 is ignored, and an empty list
    // enables nothing.
    const Case cases[] = {
        {{"2", "4"}, {false, true, false, true}, 1},
        {{"1", "9"}, {true, false, false, false}, 0},
        {{"4", "3"}, {false, false, true, true}, 2},
        {{}, {false, false, false, false}, -1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.ids.join(",").toStdString());
        api.clearRequests();
        offer(tc.ids);
        auto dlg = std::make_unique<PaymentDlg>("player1", "tok-1");
        dlg->show();
        ASSERT_TRUE(spinUntil([&] { return productsArrived(*dlg); }));
        const fakes::HttpRequest req = api.requestsTo("/order/listProduct").first();
        EXPECT_EQ(req.item("token"), "tok-1");
        // The list request carries the token in clear and the player and game 10000 encrypted in
        // param.
        EXPECT_EQ(decryptString(req.item("param")), TcpSocketController::itemText("player1", "10000"));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(!tile(*dlg, i)->isDisabled(), tc.available[i]) << "tile " << i;
            EXPECT_EQ(tile(*dlg, i)->isChecked(), i == tc.chosen) << "tile " << i;
        }
        // With nothing chosen, paying only shows a message. No order request is sent and the
        // button stays as it was.
        if (tc.chosen < 0) {
            MsgBoxAnswerer answers;
            QTest::mouseClick(payButton(*dlg), Qt::LeftButton);
            EXPECT_EQ(answers.texts, QStringList{"All items are used, thanks!"});
            EXPECT_TRUE(api.requestsTo("/order/newCreateOrder").isEmpty());
            EXPECT_EQ(payButton(*dlg)->text(), "Order now");
            EXPECT_TRUE(payButton(*dlg)->isEnabled());
        }
    }
}

TEST_F(PaymentDlgTest, PayBeforeProductListOnlySaysNetworkRequesting)
{
    // The held reply keeps the product list unanswered while the pay button is pressed.
    fakes::HttpReply hold;
    hold.hold = true;
    api.setReply("/order/listProduct", hold);
    PaymentDlg dlg("player1", "tok-1");
    dlg.show();
    // Waits until the list request has reached the fake before clicking.
    ASSERT_TRUE(api.waitForRequests(1));
    MsgBoxAnswerer answers;
    QTest::mouseClick(payButton(dlg), Qt::LeftButton);
    EXPECT_EQ(answers.texts, QStringList{"network requesting"});
    // Gives any stray order request time to arrive before checking that there is none.
    QTest::qWait(50);
    EXPECT_TRUE(api.requestsTo("/order/newCreateOrder").isEmpty());
}

TEST_F(PaymentDlgTest, OrderCarriesChosenProductMethodAndTestPriceOverride)
{
    struct Case
    {
        const char* name;
        int debugPrice, debugPriceId;
        bool wechat;
        int expectPrice;
        const char* expectProduct;
        const char* expectPayType;
    };
    // With no price override, the 20 yuan tile sends 2000 and product 3. A test price of 1 with
    // price id 3 sends 1 for product 3. 70000 is cut to 16 bits, 70000 − 65536 = 4464, and price
    // id 2 replaces the chosen tile's product 3.
    const Case cases[] = {
        {"chosen tile, alipay", 0, 0, false, 2000, "3", "alih5"},
        {"chosen tile, wechat", 0, 0, true, 2000, "3", "wxapi"},
        {"test price", 1, 3, false, 1, "3", "alih5"},
        {"test price cut to 16 bits", 70000, 2, false, 4464, "2", "alih5"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        api.clearRequests();
        IniManager::UserInstance->setValue("debug/price", tc.debugPrice);
        IniManager::UserInstance->setValue("debug/priceid", tc.debugPriceId);
        offer({"1", "2", "3", "4"});
        orderReply("https://pay.example/qr?o=EXT1&amount=2000&x=" + QString(60, 'a'));
        auto dlg = openDialog();

        // Choosing the 20 yuan tile unchooses the 4 yuan one.
        QTest::mouseClick(tile(*dlg, 2), Qt::LeftButton);
        EXPECT_TRUE(tile(*dlg, 2)->isChecked());
        EXPECT_FALSE(tile(*dlg, 0)->isChecked());
        if (tc.wechat)
            QTest::mouseClick(dlg->findChild<QPushButton*>("pushButton_wechat"), Qt::LeftButton);

        createOrderAndWait(*dlg);
        const QJsonObject param = orderParam(0);
        EXPECT_EQ(param.value("price").toInt(), tc.expectPrice);
        EXPECT_EQ(param.value("productId").toString(), tc.expectProduct);
        EXPECT_EQ(param.value("payType").toString(), tc.expectPayType);
        EXPECT_EQ(param.value("gameId").toString(), "10000");
        EXPECT_EQ(param.value("user").toString(), "player1");
        EXPECT_EQ(api.requestsTo("/order/newCreateOrder").first().item("token"), "tok-1");

        EXPECT_TRUE(qrLabel(*dlg)->isVisible());
        const QPixmap qr = qrLabel(*dlg)->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(qr.isNull());
        // The QR picture is drawn at 145×145.
        EXPECT_EQ(qr.size(), QSize(145, 145));
        // The arrived link has stopped the creation wait.
        EXPECT_FALSE(timer(*dlg, "creationTimeout")->isActive());
    }
    IniManager::UserInstance->setValue("debug/price", 0);
}

TEST_F(PaymentDlgTest, MethodChangeWhileQrShownStartsANewOrder)
{
    offer({"1"});
    orderReply("https://pay.example/qr?o=EXT1");
    auto dlg = openDialog();
    createOrderAndWait(*dlg);

    // Changing the method after the QR code is shown hides it and returns the button to Order now.
    QTest::mouseClick(dlg->findChild<QPushButton*>("pushButton_wechat"), Qt::LeftButton);
    EXPECT_FALSE(qrLabel(*dlg)->isVisible());
    EXPECT_EQ(payButton(*dlg)->text(), "Order now");

    createOrderAndWait(*dlg);
    // The second order must be a new request, not a reuse of the first.
    ASSERT_EQ(api.requestsTo("/order/newCreateOrder").size(), 2);
    EXPECT_EQ(orderParam(1).value("payType").toString(), "wxapi");
}

TEST_F(PaymentDlgTest, FailedCreationOffersRetryOnce)
{
    offer({"1"});
    // Result code 1 without a link counts as a failed creation.
    api.setApiReply("/order/newCreateOrder", 1);  // failure: no link
    auto dlg = openDialog();

    // The first answer, Retry, sends the request again. The second, Cancel, ends the attempt.
    MsgBoxAnswerer answers({true, false});  // Retry, then Cancel
    QTest::mouseClick(payButton(*dlg), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return answers.texts.size() == 2; }));
    EXPECT_EQ(answers.texts, QStringList({"Failed to generate QRCode", "Failed to generate QRCode"}));
    EXPECT_EQ(api.requestsTo("/order/newCreateOrder").size(), 2);
    EXPECT_EQ(payButton(*dlg)->text(), "Order now");
    EXPECT_TRUE(payButton(*dlg)->isEnabled());
    // The answered request ended the creation wait: no second message later.
    EXPECT_FALSE(timer(*dlg, "creationTimeout")->isActive());
}

TEST_F(PaymentDlgTest, CreationTimeOutReportsFailureAndDropsTheRequest)
{
    offer({"1"});
    fakes::HttpReply hold;
    hold.hold = true;
    // The order request is held, so only the creation timeout can end it.
    api.setReply("/order/newCreateOrder", hold);
    auto dlg = openDialog();

    QTest::mouseClick(payButton(*dlg), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !api.requestsTo("/order/newCreateOrder").isEmpty(); }));
    // While the order is being created, the button is disabled and shows its own text.
    EXPECT_EQ(payButton(*dlg)->text(), "Creating order");
    EXPECT_FALSE(payButton(*dlg)->isEnabled());

    MsgBoxAnswerer answers({false});
    // Fires the creation timeout at once instead of waiting its real interval.
    fireNow(timer(*dlg, "creationTimeout"));
    ASSERT_TRUE(spinUntil([&] { return !answers.texts.isEmpty(); }));
    EXPECT_EQ(answers.texts, QStringList{"Failed to generate QRCode"});
    EXPECT_EQ(payButton(*dlg)->text(), "Order now");
    EXPECT_TRUE(payButton(*dlg)->isEnabled());
    QTest::qWait(50);
    // After the short wait, at most the product list's controller is left among the dialog's
    // children.
    EXPECT_TRUE(dlg->findChildren<TcpSocketController*>().size() <= 1);  // only the product list's
}

TEST_F(PaymentDlgTest, PaidOrderQueuesOneRechargeEventAndCloses)
{
    struct Case
    {
        int extra;
        const char* tail;
    };
    // Extra cloud points add a bracketed note to the success text. With none, there is no note.
    const Case cases[] = {
        {0, "Order CloudPoint: 3600point"},
        {180, "Order CloudPoint: 3600point(Extra cloudpoint 180 point)"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.extra);
        api.clearRequests();
        offer({"1"});
        orderReply("https://pay.example/qr?o=EXT1");
        statusReply(0);
        auto dlg = openDialog();
        createOrderAndWait(*dlg);

        // A 10 ms poll interval keeps the test short. The reply switches to paid after two unpaid
        // queries.
        timer(*dlg, "pollTimer")->setInterval(10);
        MsgBoxAnswerer answers;
        // Pressing the button again once the link is shown starts checking the order.
        QTest::mouseClick(payButton(*dlg), Qt::LeftButton);
        EXPECT_EQ(payButton(*dlg)->text(), "Checking order");
        EXPECT_FALSE(payButton(*dlg)->isEnabled());
        // Not paid twice, then paid.
        ASSERT_TRUE(spinUntil([&] { return api.requestsTo("/order/queryOrder").size() >= 2; }));
        statusReply(1, 450, 3600, tc.extra);
        ASSERT_TRUE(spinUntil([&] { return !answers.texts.isEmpty(); }));
        // The dialog closes itself after the success message.
        ASSERT_TRUE(spinUntil([&] { return !dlg->isVisible(); }));
        QTest::qWait(50);

        // Exactly one message is expected: later polls must not report the paid reply again.
        EXPECT_EQ(answers.texts.size(), 1);
        EXPECT_EQ(answers.texts.value(0), QString("The order is paid successfully.\nOrder ID: SUB1\n"
                                                  "Order price: 4yuan\n") +
                                              tc.tail);
        EXPECT_FALSE(timer(*dlg, "pollTimer")->isActive());
        EXPECT_FALSE(timer(*dlg, "checkTimeout")->isActive());
        const fakes::HttpRequest query = api.requestsTo("/order/queryOrder").first();
        // Status queries send the player and the external order id, encrypted.
        EXPECT_EQ(decryptString(query.item("param")), TcpSocketController::statusText("player1", "EXT1"));

        EventReportController* events = EventReportController::instance();
        // Exactly one recharge event is expected, however many polls ran.
        ASSERT_EQ(events->queuedCount(), 1);
        const QJsonObject event = events->takeNextEvent();
        // money 4 comes from a paidAmount of 450, gold from productQuantity and free_gold from
        // present.
        const std::pair<const char*, QString> fields[] = {
            {"msgType", "role.recharge"},
            {"accountId", "player1"},
            {"currency", "CNY"},
            {"money", "4"},
            {"gold", "3600"},
            {"free_gold", QString::number(tc.extra)},
            {"tradeNo", "EXT1"},
            {"gameTradeNo", "SUB1"},
        };
        for (const auto& f : fields)
            EXPECT_EQ(event.value(f.first).toString(), f.second) << f.first;
    }
}

TEST_F(PaymentDlgTest, RefundedOrErrorStatusEndsChecking)
{
    // Status 2 and status 3 both end checking as a failed order.
    for (int status : {2, 3}) {
        SCOPED_TRACE(status);
        api.clearRequests();
        offer({"1"});
        orderReply("https://pay.example/qr?o=EXT1");
        statusReply(status);
        auto dlg = openDialog();
        createOrderAndWait(*dlg);

        timer(*dlg, "pollTimer")->setInterval(10);
        MsgBoxAnswerer answers;
        QTest::mouseClick(payButton(*dlg), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return !answers.texts.isEmpty(); }));
        // The failure message names the sub-order id. The QR code is hidden, polling stops and no
        // event is queued.
        EXPECT_EQ(answers.texts.first(), "Order failed.\nOrder ID: SUB1");
        EXPECT_EQ(payButton(*dlg)->text(), "Order now");
        EXPECT_TRUE(payButton(*dlg)->isEnabled());
        EXPECT_FALSE(qrLabel(*dlg)->isVisible());
        EXPECT_FALSE(timer(*dlg, "pollTimer")->isActive());
        EXPECT_EQ(EventReportController::instance()->queuedCount(), 0);
    }
}

TEST_F(PaymentDlgTest, CheckTimeOutOffersRetryOfTheSameOrderOrForgetsIt)
{
    for (bool retry : {true, false}) {
        SCOPED_TRACE(retry);
        offer({"1"});
        orderReply("https://pay.example/qr?o=EXT1");
        statusReply(0);
        auto dlg = openDialog();
        createOrderAndWait(*dlg);
        // Starts checking, so the check timeout is running.
        QTest::mouseClick(payButton(*dlg), Qt::LeftButton);

        MsgBoxAnswerer answers({retry});
        // Fires the check timeout at once. The queued answer chooses Retry or Cancel.
        fireNow(timer(*dlg, "checkTimeout"));
        ASSERT_TRUE(spinUntil([&] { return !answers.texts.isEmpty(); }));
        EXPECT_EQ(answers.texts.first(), QString("Order failed. Please reach out: %1\nOrder ID: SUB1")
                                             .arg(PaymentDlg::kSupportContact));
        // Gives the answer's effects time to apply.
        QTest::qWait(20);
        if (retry) {
            // Retry keeps the same order: checking resumes with both timers running again.
            EXPECT_EQ(payButton(*dlg)->text(), "Checking order");
            EXPECT_TRUE(timer(*dlg, "pollTimer")->isActive());
            EXPECT_TRUE(timer(*dlg, "checkTimeout")->isActive());
        } else {
            EXPECT_EQ(payButton(*dlg)->text(), "Order now");
            EXPECT_FALSE(timer(*dlg, "pollTimer")->isActive());
            // The order is forgotten: checking has nothing to check.
            dlg->checkOrder();
            EXPECT_FALSE(timer(*dlg, "pollTimer")->isActive());
        }
    }
}

class PaymentTileTest : public ::testing::Test
{
protected:
    void SetUp() override { widgetTestApp(); }
    // A tile's state is read from the status property of its widget_bg child, which the style
    // sheet matches.
    static QString status(PaymentItemWnd& t) { return t.findChild<QWidget*>("widget_bg")->property("status").toString(); }
};

TEST_F(PaymentTileTest, DisabledTileIgnoresClicksAndSetChecked)
{
    PaymentItemWnd t;
    QSignalSpy spy(&t, &PaymentItemWnd::sigStatusChanged);
    // A new tile starts disabled. Clicks and setChecked are both ignored, and no signal is sent.
    EXPECT_TRUE(t.isDisabled());
    QTest::mouseClick(&t, Qt::LeftButton);
    t.setChecked(true);
    EXPECT_FALSE(t.isChecked());
    EXPECT_EQ(status(t), "disabled");
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(PaymentTileTest, ChoosingEmitsOnceAndUnchoosingIsSilent)
{
    PaymentItemWnd t;
    QSignalSpy spy(&t, &PaymentItemWnd::sigStatusChanged);
    t.setAvailable(true);
    EXPECT_EQ(status(t), "unchecked");
    EXPECT_EQ(spy.count(), 0);

    QTest::mouseClick(&t, Qt::LeftButton);
    // Clicking a chosen tile again keeps it chosen and sends nothing more.
    QTest::mouseClick(&t, Qt::LeftButton);
    EXPECT_TRUE(t.isChecked());
    EXPECT_EQ(status(t), "checked");
    EXPECT_EQ(spy.count(), 1);

    // Unchoosing from code changes the look without a signal, while choosing from code sends one.
    t.setChecked(false);
    EXPECT_EQ(status(t), "unchecked");
    EXPECT_EQ(spy.count(), 1);
    t.setChecked(true);
    EXPECT_EQ(spy.count(), 2);

    // Unavailable again: the look follows the property, not the flag.
    t.setAvailable(false);
    EXPECT_TRUE(t.isDisabled());
}

TEST_F(PaymentTileTest, InTheDialogEachStateDrawsItsOwnPicture)
{
    // The dialog's panel and the tiles' panels share an object name: a
    // rule for the one must not paint over the others' state pictures.
    ASSERT_TRUE(QFile::exists(":/def.qss"));
    // Keeps the application's style sheet so it can be restored at the end.
    const QString before = qApp->styleSheet();
    // The sheet as the launcher applies it: the shared sheet first, tokens expanded.
    qApp->setStyleSheet(theme::styleSheet(":/def.qss"));
    {
        QWidget dlg;
        dlg.setObjectName("PaymentDlg");
        auto* panel = new QWidget(&dlg);
        panel->setObjectName("widget_bg");
        std::array<PaymentItemWnd*, 3> tiles{};
        for (size_t i = 0; i < tiles.size(); ++i) {
            tiles[i] = new PaymentItemWnd(panel);
            tiles[i]->move(int(i) * 110, 0);
        }
        panel->resize(330, 66);
        // Tile 0 stays disabled, tile 1 is available and tile 2 is chosen.
        tiles[1]->setAvailable(true);
        tiles[2]->setAvailable(true);
        tiles[2]->setChecked(true);
        dlg.show();
        QApplication::processEvents();
        // Each state must paint a different picture.
        const QImage disabled = tiles[0]->grab().toImage();
        const QImage available = tiles[1]->grab().toImage();
        const QImage chosen = tiles[2]->grab().toImage();
        EXPECT_NE(disabled, available);
        EXPECT_NE(available, chosen);
        EXPECT_NE(disabled, chosen);
    }
    qApp->setStyleSheet(before);
}

TEST_F(PaymentTileTest, QrImageHasRequestedSizeAndWhiteBorder)
{
    const QString link = "https://pay.example/qr?" + QString(77, 'k');
    // The 23-character prefix plus 77 k's makes exactly 100 characters.
    ASSERT_EQ(link.size(), 100);
    const QImage image = makeQrImage(145, 145, link);
    EXPECT_EQ(image.size(), QSize(145, 145));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    // All four corner pixels must be white, the border around the code.
    for (QPoint p : {QPoint(0, 0), QPoint(144, 0), QPoint(0, 144), QPoint(144, 144)})
        EXPECT_EQ(image.pixel(p), qRgb(255, 255, 255)) << p.x() << "," << p.y();
    // Dark modules are drawn somewhere inside.
    bool dark = false;
    // Scans the middle row, y = 72 of 0–144, for a black module.
    for (int x = 0; x < 145 && !dark; ++x)
        dark = image.pixel(x, 72) == qRgb(0, 0, 0);
    EXPECT_TRUE(dark);
}

TEST_F(PaymentTileTest, QrImageOfTooLongTextIsNull)
{
    // 3000 characters are more than one QR code can hold, even in byte mode at the largest size
    // (2953 bytes), so the result is a null image.
    EXPECT_TRUE(makeQrImage(145, 145, QString(3000, 'x')).isNull());
}

}  // namespace
