// The launcher's message box: its two shapes, its buttons and results, the
// alignment of plain and rich messages, and Escape doing nothing.
#include "ui/msgbox.h"

#include "support/widget_test_app.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Fixture for the box tests; the helpers find the box's parts by object name and return null when
// no child has that name, so a renamed object in the box makes every caller that dereferences them
// crash rather than fail.
class MsgBoxTest : public ::testing::Test
{
protected:
    // Each test builds widgets, so the shared test application is requested before any MsgBox
    // exists.
    void SetUp() override { widgetTestApp(); }

    static QPushButton* okButton(MsgBox& box) { return box.findChild<QPushButton*>("pushButton_ok"); }
    static QPushButton* cancelButton(MsgBox& box) { return box.findChild<QPushButton*>("pushButton_cancel"); }
    static QLabel* label(MsgBox& box) { return box.findChild<QLabel*>("label"); }

    // Runs exec() while whileOpen acts on the open box; whileOpen must end it.
    static int runModal(MsgBox& box, std::function<void()> whileOpen)
    {
        // A zero-delay timer fires only after exec() has started its event loop, so whileOpen acts
        // on the running modal box; the reference captures stay valid because exec() does not
        // return until the box is ended.
        QTimer::singleShot(0, &box, [&] {
            EXPECT_TRUE(spinUntil([&] { return box.isVisible(); }));
            whileOpen();
        });
        // If whileOpen leaves the box open, exec() never returns and the test hangs rather than
        // fails.
        return box.exec();
    }
};

}  // namespace

TEST_F(MsgBoxTest, ShapeSetsSizeMarginsAndSquareProperty)
{
    struct Case
    {
        bool square;
        QSize size;
        QMargins margins;
        bool squareProperty;
    };
    // Square box 505 by 276 with a wider left margin, wide strip 604 by 147; equal minimum and
    // maximum sizes keep either shape from being resized.
    const Case cases[] = {
        {true, QSize(505, 276), QMargins(95, 40, 50, 30), true},
        {false, QSize(604, 147), QMargins(50, 15, 50, 15), false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.square ? "square" : "wide");
        MsgBox box(tc.square, nullptr);
        EXPECT_EQ(box.minimumSize(), tc.size);
        EXPECT_EQ(box.maximumSize(), tc.size);
        QWidget* bg = box.findChild<QWidget*>("widget_bg");
        ASSERT_NE(bg, nullptr);
        EXPECT_EQ(bg->layout()->contentsMargins(), tc.margins);
        // The property sits on the background widget, not on the box; an unset property also reads
        // false, so the wide case cannot tell unset from false.
        EXPECT_EQ(bg->property("is_square").toBool(), tc.squareProperty);
        EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(box.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(okButton(box)->text(), "Okay");
        EXPECT_EQ(cancelButton(box)->text(), "Cancel");
    }
}

TEST_F(MsgBoxTest, ButtonsAndWindowCloseGiveTheirResults)
{
    struct Case
    {
        const char* name;
        std::function<void(MsgBox&)> act;
        int result;
    };
    // The first button accepts and the second rejects whatever their texts; a close through the
    // window system rejects too.
    const Case cases[] = {
        {"okay", [](MsgBox& b) { QTest::mouseClick(okButton(b), Qt::LeftButton); }, QDialog::Accepted},
        {"cancel", [](MsgBox& b) { QTest::mouseClick(cancelButton(b), Qt::LeftButton); }, QDialog::Rejected},
        {"window system close", [](MsgBox& b) { b.close(); }, QDialog::Rejected},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        MsgBox box(false, nullptr);
        box.setText("Continue?");
        box.setButtonTexts("Yes", "No");
        EXPECT_EQ(runModal(box, [&] { tc.act(box); }), tc.result);
    }
}

TEST_F(MsgBoxTest, NoticeShowsOnlyOkayAndAcceptsIt)
{
    MsgBox box(true, nullptr);
    box.setText("Coming soon");
    box.setButtonsVisible(true, false);
    // Visibility is only meaningful while the box is shown, so the buttons are checked inside the
    // modal run.
    const int result = runModal(box, [&] {
        EXPECT_TRUE(okButton(box)->isVisible());
        EXPECT_FALSE(cancelButton(box)->isVisible());
        QTest::mouseClick(okButton(box), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
}

TEST_F(MsgBoxTest, EmptyCancelTextHidesCancelForGood)
{
    MsgBox box(false, nullptr);
    box.setButtonTexts("Update Now", "");
    // Shown first so that isVisible reflects the button's own state; on a hidden box every child
    // reads invisible.
    box.show();
    EXPECT_EQ(okButton(box)->text(), "Update Now");
    EXPECT_FALSE(cancelButton(box)->isVisible());

    box.setButtonTexts("Update Now", "Ignore");
    EXPECT_EQ(cancelButton(box)->text(), "Ignore");
    // Setting a non-empty cancel text again relabels the button but leaves it hidden.
    EXPECT_FALSE(cancelButton(box)->isVisible());

    // Only an explicit request brings it back.
    box.setButtonsVisible(true, true);
    EXPECT_TRUE(cancelButton(box)->isVisible());
}

TEST_F(MsgBoxTest, EscapeKeepsTheBoxOpenAndGoesNoFurther)
{
    MsgBox box(false, nullptr);
    box.setText("Queue position 3");
    const int result = runModal(box, [&] {
        QTest::keyClick(&box, Qt::Key_Escape);
        // Also when a button has the focus.
        QTest::keyClick(okButton(box), Qt::Key_Escape);
        // Both Escape and Cancel would give Rejected, so this visibility check, not the result,
        // shows that Escape did nothing.
        EXPECT_TRUE(box.isVisible());
        QTest::mouseClick(cancelButton(box), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Rejected);

    // Swallowed means accepted, so a parent never sees the key.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Starts ignored, so the accepted state afterwards can only come from swallowEscapeKey.
    escape.ignore();
    EXPECT_TRUE(swallowEscapeKey(&escape));
    EXPECT_TRUE(escape.isAccepted());
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_FALSE(swallowEscapeKey(&other));
}

TEST_F(MsgBoxTest, RichMessagesAlignLeftPlainOnesStayCentred)
{
    const QString longPlain = QString("The streaming server is busy, please try again later. ").repeated(4);
    struct Case
    {
        QStringList texts;  // set in this order
        Qt::Alignment alignment;
    };
    // A plain text stays centred even when long enough to wrap; once a rich text has been set, the
    // alignment stays left after plain text replaces it, as the last case shows.
    const Case cases[] = {
        {{"Invalid Account."}, Qt::AlignCenter},
        {{longPlain}, Qt::AlignCenter},
        {{"first line<br>second line"}, Qt::AlignLeft | Qt::AlignVCenter},
        {{"<b>bold</b> notice", "plain afterwards"}, Qt::AlignLeft | Qt::AlignVCenter},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.texts.join(" | ").toStdString());
        MsgBox box(true, nullptr);
        for (const QString& text : tc.texts)
            box.setText(text);
        EXPECT_EQ(label(box)->text(), tc.texts.last());
        EXPECT_EQ(label(box)->alignment(), tc.alignment);
        EXPECT_TRUE(label(box)->wordWrap());
    }
}

// A wrapped message is spread over its lines: the last one never holds a
// lone character or word while the first runs the full width.
TEST_F(MsgBoxTest, WrappedMessagesKeepNoOrphanOnTheLastLine)
{
    // One text has no spaces between its words and one has them, so both kinds of wrapping are
    // exercised.
    const QString texts[] = {
        QString::fromUtf8("本次测试，每个充值档位仅可购买一次，大侠已经充值完全部档位，感谢您的支持！"),
        "The streaming server is busy at the moment, please try again a little later, thanks!",
    };
    for (bool square : {false, true}) {
        for (const QString& text : texts) {
            SCOPED_TRACE((square ? "square: " : "strip: ") + text.toStdString());
            MsgBox box(square, nullptr);
            box.setText(text);
            box.show();
            // The label's width is only settled once the box is laid out and exposed, and the
            // check below depends on it.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            QLabel* l = label(box);
            EXPECT_EQ(l->text(), text);
            const QMargins m = l->contentsMargins();
            // Lays the text out again with the label's font, word wrapping and the label's width
            // less its contents margins, to get the lines the check judges.
            QTextLayout layout(text, l->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            QStringList lines;
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(l->width() - m.left() - m.right());
                lines << text.mid(line.textStart(), line.textLength()).trimmed();
            }
            layout.endLayout();
            ASSERT_GE(lines.size(), 1);
            if (lines.size() > 1) {
                // The last line must be at least a third of the first: with a 30-character first
                // line, a 10-character last line passes (30 ≥ 30) and a 9-character one fails (27
                // < 30). A message on one line is not checked.
                EXPECT_GE(lines.last().size() * 3, lines.first().size()) << lines.join(" / ").toStdString();
            }
        }
    }
}
