// The queue window (queue text, leaving the queue, switching queues) and the
// launch progress dialog's bar.
#include "ui/launchingprogressdlg.h"
#include "ui/launchwaitingwnd.h"

#include "support/widget_test_app.h"

#include "ui/msgbox.h"
#include "ui/widgets/aniprogressbar.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Answers every message box that opens while it exists with one button,
// keeping the texts it saw.
class BoxAnswerer : public QObject
{
public:
    // A 5 ms timer checks the active modal widget. While a MsgBox is visible, it records the
    // "label" text and clicks the named button. The timer is a member, so it stops when the
    // answerer is destroyed.
    explicit BoxAnswerer(const char* button)
        : button(button)
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<MsgBox*>(QApplication::activeModalWidget());
            // Skips ticks that find no modal widget, or a box that is not yet or no longer
            // visible.
            if (!box || !box->isVisible())
                return;
            texts << box->findChild<QLabel*>("label")->text();
            QTest::mouseClick(box->findChild<QPushButton*>(this->button), Qt::LeftButton);
        });
        poll.start(5);
    }
    QStringList texts;

private:
    const char* button;
    QTimer poll;
};

class QueueWndTest : public ::testing::Test
{
protected:
    QLabel* info() { return wnd.findChild<QLabel*>("label_waiting_info"); }
    QComboBox* box() { return wnd.findChild<QComboBox*>("comboBox_pq"); }
    QPushButton* button(const char* name) { return wnd.findChild<QPushButton*>(name); }

    // The application must exist before the window.
    const bool appReady = (widgetTestApp(), true);
    LaunchWaitingWnd wnd{nullptr};
};

}  // namespace

TEST_F(QueueWndTest, OffersTheThreeQualitiesInAHiddenBox)
{
    EXPECT_EQ(wnd.minimumSize(), QSize(604, 147));
    EXPECT_TRUE(wnd.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(box()->isHidden());
    EXPECT_EQ(box()->view()->objectName(), "combobox_view");
    // Each index has a fixed text and item data, checked in order.
    const QList<QPair<QString, int>> items = {{"Explorer quality", 0}, {"Film quality", 6}, {"Efficiency quality", 5}};
    ASSERT_EQ(box()->count(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(box()->itemText(i), items[i].first);
        EXPECT_EQ(box()->itemData(i).toInt(), items[i].second);
    }
}

TEST_F(QueueWndTest, QueueReportsUpdateTextAndBoxWithoutAsking)
{
    // An answerer is active, so any box that opened would be answered instead of blocking the
    // test. Empty texts afterwards show that none opened.
    BoxAnswerer answerer("pushButton_ok");
    QSignalSpy switched(&wnd, &LaunchWaitingWnd::sigSwitchPQ);
    struct Case
    {
        const char* quality;
        int num;
        const char* boxText;
    };
    const Case cases[] = {
        {"Film quality", 12, "Film quality"},
        {"Efficiency quality", 3, "Efficiency quality"},
        {"Mystery quality", 7, "Efficiency quality"},  // not an item: the box keeps its choice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        wnd.onQueueChanged(c.quality, c.num);
        EXPECT_EQ(info()->text(), QString("In the %1 queue, the current queue is %2.").arg(c.quality).arg(c.num));
        EXPECT_EQ(box()->currentText(), c.boxText);
    }
    // Runs pending events and timer ticks, so a box or a queued signal that was about to arrive
    // would be caught by the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_TRUE(switched.isEmpty());
}

TEST_F(QueueWndTest, CancelLeavesTheQueueOnlyWhenConfirmed)
{
    wnd.onQueueChanged("Film quality", 12);
    wnd.show();
    const struct
    {
        const char* answer;
        int emitted;
    } cases[] = {{"pushButton_cancel", 0}, {"pushButton_ok", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        QSignalSpy cancelled(&wnd, &LaunchWaitingWnd::sigCancel);
        BoxAnswerer answerer(c.answer);
        QTest::mouseClick(button("pushButton_cancel"), Qt::LeftButton);
        EXPECT_EQ(cancelled.size(), c.emitted);
        // The checks run straight after the click, so the box has to be shown and answered during
        // the click itself.
        EXPECT_EQ(answerer.texts, QStringList{"Currently queuing in Film quality ranked as 12, are you sure to quit?"});
    }
}

TEST_F(QueueWndTest, SwitchingTheBoxAsksBeforeSwitchingQueues)
{
    wnd.onQueueChanged("Film quality", 12);
    const struct
    {
        const char* answer;
        int index;
        QList<int> switched;
    } cases[] = {
        {"pushButton_cancel", 2, {}},
        {"pushButton_ok", 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        QSignalSpy switched(&wnd, &LaunchWaitingWnd::sigSwitchPQ);
        BoxAnswerer answerer(c.answer);
        box()->setCurrentIndex(c.index);
        // The expected question is built from whatever text the box shows once setCurrentIndex
        // returns.
        EXPECT_EQ(answerer.texts, QStringList{QString("You are switching to %1.").arg(box()->currentText())});
        QList<int> got;
        for (const auto& args : switched)
            got << args.at(0).toInt();
        EXPECT_EQ(got, c.switched);
    }
    // The queue is still the reported one until the next report.
    EXPECT_EQ(info()->text(), "In the Film quality queue, the current queue is 12.");
}

TEST_F(QueueWndTest, CloseButtonOnlyHidesAndReportsStillArrive)
{
    wnd.show();
    // Closing only hides the window; it is not destroyed, so the next queue report still updates
    // its label.
    QTest::mouseClick(button("pushButton_close"), Qt::LeftButton);
    EXPECT_TRUE(wnd.isHidden());
    wnd.onQueueChanged("Explorer quality", 4);
    EXPECT_EQ(info()->text(), "In the Explorer quality queue, the current queue is 4.");
}

TEST(LaunchingProgressDlgTest, BarStartsAtZeroAndGlidesToNewValues)
{
    widgetTestApp();
    LaunchingProgressDlg dlg(nullptr);
    AniProgressBar* bar = dlg.progressBar();
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);

    // The label text is not checked here, only the bar.
    dlg.onUpdateValue("ignored", 40);
    // The bar does not reach 40 immediately but animates there, so the test polls until it
    // arrives. Going back to 0 shows at once, without a wait.
    EXPECT_TRUE(spinUntil([&] { return bar->value() == 40; }));
    dlg.onUpdateValue(QString(), 0);
    EXPECT_EQ(bar->value(), 0);
}
