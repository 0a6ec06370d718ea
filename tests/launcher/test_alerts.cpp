// The balance and play-time alerts: their buttons and results, the buy
// button shown only on request, Escape, and the "do not show again" box.
#include "ui/alerts/gamebalancealertdlg.h"
#include "ui/alerts/gametimealertdlg.h"

#include "support/widget_test_app.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

void widgets() { widgetTestApp(); }

// exec() while act works on the open dialog; returns exec's result, or -1
// when the dialog is still open after act (it is then rejected).
int runModal(QDialog& dlg, std::function<void()> act)
{
    // Set from inside the timer callback, which runs within exec().
    bool stillOpen = false;
    // Runs inside exec()'s loop: it waits until the dialog is shown, acts, then processes events
    // so that any close the action queued happens before visibility is checked.
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_TRUE(spinUntil([&] { return dlg.isVisible(); }));
        act();
        QCoreApplication::processEvents();
        // A dialog the action left open is rejected here so that exec() returns and the test
        // cannot hang. The -1 result keeps this apart from a real rejection: the balance alert's
        // Escape case expects -1.
        if (dlg.isVisible()) {
            stillOpen = true;
            dlg.reject();
        }
    });
    const int result = dlg.exec();
    return stillOpen ? -1 : result;
}

// Looks a child up by object name; a wrong name yields null and the test crashes on use.
template <class T>
T* child(QWidget& w, const char* name) { return w.findChild<T*>(name); }

}  // namespace

TEST(BalanceAlert, BuyButtonAcceptsConfirmRejectsEscapeDoesNothing)
{
    widgets();
    struct Case
    {
        const char* name;
        bool buy;
        std::function<void(GameBalanceAlertDlg&)> act;
        int result;
    };
    // buy decides whether showBuyButton() is called. The left button accepts, the right one
    // rejects whether or not the buy button is shown, and Escape leaves the dialog open.
    const Case cases[] = {
        {"buy", true, [](GameBalanceAlertDlg& d) { QTest::mouseClick(child<QPushButton>(d, "pushButton_l"), Qt::LeftButton); }, QDialog::Accepted},
        {"confirm", true, [](GameBalanceAlertDlg& d) { QTest::mouseClick(child<QPushButton>(d, "pushButton_r"), Qt::LeftButton); }, QDialog::Rejected},
        {"confirm only", false, [](GameBalanceAlertDlg& d) { QTest::mouseClick(child<QPushButton>(d, "pushButton_r"), Qt::LeftButton); }, QDialog::Rejected},
        {"escape", true, [](GameBalanceAlertDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameBalanceAlertDlg dlg;
        dlg.setMessage("Cloud point is about to run out");
        EXPECT_EQ(child<QLabel>(dlg, "label_msg")->text(), "Cloud point is about to run out");
        EXPECT_EQ(dlg.minimumSize(), QSize(505, 276));
        // The left button stays hidden unless asked for. It is checked inside the action, while
        // the dialog is shown, because isVisible() is false for any widget of a dialog that is not
        // on screen.
        if (c.buy)
            dlg.showBuyButton();
        const int result = runModal(dlg, [&] {
            EXPECT_EQ(child<QPushButton>(dlg, "pushButton_l")->isVisible(), c.buy);
            EXPECT_TRUE(child<QPushButton>(dlg, "pushButton_r")->isVisible());
            c.act(dlg);
        });
        EXPECT_EQ(result, c.result);
    }
}

TEST(TimeAlert, EndsOnEveryButtonAndEscapeKeepingTheLastBoxState)
{
    widgets();
    struct Case
    {
        const char* name;
        int boxClicks;
        const char* endWith;  // button name, or null for Escape
        bool noMore;
        int orders;
    };
    // boxClicks toggles the box; two clicks tick then untick it, so noMore ends false. orders
    // counts sigOrder emissions, and only the order button emits one.
    const Case cases[] = {
        {"ticked, close notice", 1, "pushButton_close", true, 0},
        {"ticked then unticked", 2, "pushButton_close", false, 0},
        {"untouched, order", 0, "pushButton_order", false, 1},
        {"ticked, order", 1, "pushButton_order", true, 1},
        {"ticked, escape", 1, nullptr, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTimeAlertDlg dlg;
        dlg.setMessage("User $alice,\nyou only have 5sec left, please be careful");
        EXPECT_EQ(child<QLabel>(dlg, "label")->text(), "User $alice,\nyou only have 5sec left, please be careful");
        EXPECT_EQ(child<QCheckBox>(dlg, "checkBox")->text(), "do not show again");
        EXPECT_EQ(dlg.minimumSize(), QSize(604, 147));
        // Made before exec() so that it records an emission during the modal loop.
        QSignalSpy orders(&dlg, &GameTimeAlertDlg::sigOrder);
        const int result = runModal(dlg, [&] {
            for (int i = 0; i < c.boxClicks; ++i)
                QTest::mouseClick(child<QCheckBox>(dlg, "checkBox"), Qt::LeftButton);
            if (c.endWith)
                QTest::mouseClick(child<QPushButton>(dlg, c.endWith), Qt::LeftButton);
            else
                QTest::keyClick(&dlg, Qt::Key_Escape);
        });
        // Unlike the balance alert, every button and Escape must close this dialog.
        EXPECT_NE(result, -1) << "the dialog stayed open";
        // Read after the dialog has closed; the last click on the box decides it.
        EXPECT_EQ(dlg.isNoMoreNotice(), c.noMore);
        EXPECT_EQ(orders.size(), c.orders);
    }
}
