// The small widgets: the check box with a link, the 200-character text box
// and the gliding progress bar with its indicator.
#include "ui/widgets/aniprogressbar.h"
#include "ui/widgets/qcheckboxwithlink.h"
#include "ui/widgets/texteditex.h"

#include "support/launcher_app.h"
#include "support/widget_test_app.h"
#include "support/page_catcher.h"

#include <QDesktopServices>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using UrlCatcher = support::PageCatcher;

// Each test calls widgetTestApp() in SetUp, so every widget below is built only after that call.
class WidgetsTest : public ::testing::Test
{
protected:
    void SetUp() override { widgetTestApp(); }
};

// The check box's link part is found as its child QLabel named "label"; findChild gives null when
// no such child exists.
QLabel* linkLabel(QCheckboxWithLink& w)
{
    return w.findChild<QLabel*>("label");
}

}  // namespace

// --- QCheckboxWithLink -------------------------------------------------------

TEST_F(WidgetsTest, LinkPressOpensTheAddressOrTellsTheOwner)
{
    // Each case gives the address set on the widget, how many sigUrlClicked signals two presses
    // should emit, and what the catcher should record as opened.
    struct Case
    {
        const char* url;
        int emitted;
        QList<QUrl> opened;
    };
    // An empty address sends no page anywhere and tells the owner once per press (2). Web
    // addresses open once per press (two entries) and emit nothing. File and script addresses
    // neither open nor emit.
    const Case cases[] = {
        {"", 2, {}},
        {"https://help.example/agreement?name=a", 0, {QUrl("https://help.example/agreement?name=a"), QUrl("https://help.example/agreement?name=a")}},
        {"http://help.example/x", 0, {QUrl("http://help.example/x"), QUrl("http://help.example/x")}},
        // Only web pages reach the browser.
        {"file:///etc/passwd", 0, {}},
        {"javascript:alert(1)", 0, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.url);
        // The catcher listens for all four schemes, so a file or script address that did get
        // opened would show in catcher.opened.
        UrlCatcher catcher({"http", "https", "file", "javascript"});
        QCheckboxWithLink w;
        w.setTexts("Accepted", "User Agreement", tc.url);
        QSignalSpy clicked(&w, &QCheckboxWithLink::sigUrlClicked);
        // The box is checked before the presses, so the check further down shows that pressing the
        // link left the box's state alone.
        w.checkBox()->setChecked(true);
        w.show();

        // Two presses, so each press must act by itself: the expected counts and lists hold two
        // entries, not one.
        QTest::mouseClick(linkLabel(w), Qt::LeftButton);
        QTest::mouseClick(linkLabel(w), Qt::LeftButton);

        EXPECT_EQ(clicked.count(), tc.emitted);
        EXPECT_EQ(catcher.opened, tc.opened);
        EXPECT_TRUE(w.checkBox()->isChecked()) << "a link press must not toggle the box";
        EXPECT_EQ(w.checkBox()->text(), "Accepted");
        EXPECT_EQ(linkLabel(w)->text(), "User Agreement");
        EXPECT_EQ(linkLabel(w)->cursor().shape(), Qt::PointingHandCursor);
    }
}

// Clicking the box itself checks it, but emits no signal and opens no address. The "label_spacer"
// child stays hidden.
TEST_F(WidgetsTest, CheckBoxClickNeitherOpensNorSignals)
{
    UrlCatcher catcher({"https"});
    QCheckboxWithLink w;
    w.setTexts("Accepted", "Policy", "https://help.example/p");
    QSignalSpy clicked(&w, &QCheckboxWithLink::sigUrlClicked);
    w.show();
    QTest::mouseClick(w.checkBox(), Qt::LeftButton);
    EXPECT_TRUE(w.checkBox()->isChecked());
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_FALSE(w.findChild<QLabel*>("label_spacer")->isVisible());
}

// --- TextEditEx --------------------------------------------------------------

TEST_F(WidgetsTest, TextBoxStopsTypingAtTwoHundredButStillDeletes)
{
    TextEditEx edit;
    edit.show();
    // 199 typed characters plus 'b' fill the box to exactly 200.
    QTest::keyClicks(&edit, QString(199, 'a'));
    QTest::keyClick(&edit, Qt::Key_B);
    ASSERT_EQ(edit.toPlainText(), QString(199, 'a') + "b");

    // At 200, further characters and Return are refused, so the length stays 200 and the text
    // still ends "ab".
    QTest::keyClick(&edit, Qt::Key_C);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.toPlainText().length(), 200);
    EXPECT_TRUE(edit.toPlainText().endsWith("ab"));

    // Deleting is still allowed at the limit: Backspace takes off the 'b', leaving 199.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.toPlainText(), QString(199, 'a'));
    // 'd' brings the box back to 200. At that limit Ctrl+Home is refused, so the cursor stays at
    // the end and Delete there removes nothing.
    QTest::keyClick(&edit, Qt::Key_D);
    // At the limit even moving the cursor is refused.
    QTest::keyClick(&edit, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Delete);
    EXPECT_EQ(edit.toPlainText(), QString(199, 'a') + "d");
    // moveCursor moves the cursor without a key press, so Delete now removes the first 'a',
    // leaving 198 'a' plus 'd'.
    edit.moveCursor(QTextCursor::Start);
    QTest::keyClick(&edit, Qt::Key_Delete);
    EXPECT_EQ(edit.toPlainText(), QString(198, 'a') + "d");
}

TEST_F(WidgetsTest, PastedTextIsCutToItsFirstTwoHundredCharacters)
{
    // The 300 pasted characters cycle through a to z, so a cut at the wrong place gives a
    // different string.
    QString pasted;
    for (int i = 0; i < 300; ++i)
        pasted += QChar('a' + i % 26);
    struct Case
    {
        const char* name;
        QString before;
        QString insert;
        QString after;
    };
    // 150 typed plus 80 inserted leaves room for only 50, so 150 'x' plus the first 50 pasted
    // characters come out.
    const Case cases[] = {
        {"300 into an empty box", "", pasted, pasted.left(200)},
        {"exactly 200", "", pasted.left(200), pasted.left(200)},
        {"onto 150 typed", QString(150, 'x'), pasted.left(80), QString(150, 'x') + pasted.left(50)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TextEditEx edit;
        edit.setPlainText(tc.before);
        edit.moveCursor(QTextCursor::End);
        edit.insertPlainText(tc.insert);
        EXPECT_EQ(edit.toPlainText(), tc.after);
    }
}

// --- AniProgressBar ----------------------------------------------------------

TEST_F(WidgetsTest, ZeroJumpsOtherValuesGlideEasingOut)
{
    AniProgressBar bar;
    bar.setFixedWidth(200);
    bar.indicator()->setFixedWidth(10);
    bar.setRange(0, 100);
    bar.setValue(40);
    EXPECT_FALSE(bar.isTextVisible());

    // A target of 0 gets an animation of duration 0, so the bar jumps there.
    bar.setValueAnimated(0);
    EXPECT_TRUE(spinUntil([&] { return bar.value() == 0; }));
    EXPECT_EQ(bar.animation()->duration(), 0);

    QList<int> seen;
    QObject::connect(&bar, &QProgressBar::valueChanged, [&](int v) { seen << v; });
    // Any other target glides the "value" property of the bar itself over 800 ms with OutCubic
    // easing.
    bar.setValueAnimated(50);
    EXPECT_EQ(bar.animation()->duration(), 800);
    EXPECT_EQ(bar.animation()->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(bar.animation()->targetObject(), &bar);
    EXPECT_EQ(bar.animation()->propertyName(), "value");
    ASSERT_TRUE(spinUntil([&] { return bar.value() == 50; }));
    // Several values seen, in non-decreasing order, show a steady climb rather than a jump.
    EXPECT_GT(seen.size(), 1) << "the bar jumped instead of gliding";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    // A new target stops the running glide and starts from where it stands.
    bar.duration = 30000;
    // The duration field sets the next glide's length; 30 s keeps it still running at the checks
    // just below.
    bar.setValueAnimated(90);
    EXPECT_EQ(bar.animation()->duration(), 30000);
    EXPECT_EQ(bar.animation()->state(), QAbstractAnimation::Running);
    // Retargeting mid-glide replaces the end value with 20.
    bar.setValueAnimated(20);
    EXPECT_EQ(bar.animation()->endValue().toInt(), 20);
    bar.setValueAnimated(0);
    EXPECT_TRUE(spinUntil([&] { return bar.value() == 0; }));
}

TEST_F(WidgetsTest, IndicatorSitsOnTheEdgeOfTheFill)
{
    struct Case
    {
        int maximum;
        int value;
        int barWidth;
        int indicatorWidth;
        int spacer;
    };
    // The cases fit value/maximum of the bar width, minus half the indicator width in whole
    // pixels, floored at 0. Example: 50/100 of 300 = 150, minus 10, gives 140.
    const Case cases[] = {
        {100, 100, 300, 20, 290},  // full: indicator centre on the right edge
        {100, 50, 300, 20, 140},
        {3, 1, 200, 21, 56},    // 66.67 - 10 truncated toward zero
        {100, 10, 200, 40, 0},  // 20 - 20
        {100, 1, 200, 40, 0},   // 2 - 20: the indicator stops at the start
    };
    // Qt takes no width below zero, and says so in the log.
    LogCapture log;
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.value << "/" << tc.maximum);
        AniProgressBar bar;
        bar.setFixedWidth(tc.barWidth);
        bar.indicator()->setFixedWidth(tc.indicatorWidth);
        bar.setRange(0, tc.maximum);
        bar.setValue(tc.value);
        EXPECT_EQ(bar.fillSpacer()->minimumWidth(), tc.spacer);
        EXPECT_EQ(bar.fillSpacer()->maximumWidth(), tc.spacer);
        EXPECT_FALSE(bar.indicator()->isHidden());
        EXPECT_EQ(bar.indicator()->objectName(), "ProgressBarIndicator");
    }
    // An empty log shows each negative result was floored at 0 before it reached Qt.
    EXPECT_EQ(log.lines, QStringList());
}

// A 0..0 range (busy) hides the indicator. Once a real range returns, 60/100 of 200 = 120 minus 10
// gives a spacer of 110.
TEST_F(WidgetsTest, BusyBarHidesTheIndicatorUntilItHasARangeAgain)
{
    AniProgressBar bar;
    bar.setFixedWidth(200);
    bar.indicator()->setFixedWidth(20);
    bar.setRange(0, 0);
    bar.setValue(0);
    EXPECT_TRUE(bar.indicator()->isHidden());

    bar.setRange(0, 100);
    bar.setValue(60);
    EXPECT_FALSE(bar.indicator()->isHidden());
    EXPECT_EQ(bar.fillSpacer()->minimumWidth(), 110);
}
