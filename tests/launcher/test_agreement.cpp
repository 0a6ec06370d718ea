// The agreement dialog: its text, and the answer it gives whichever way it ends.
#include "ui/agreementdlg.h"

#include "support/launcher_app.h"

#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <functional>

TEST(AgreementDialog, TextArrivesOnceTheLoopRunsAndCannotBeSelected)
{
    launcherTestApp();
    EUADlg dlg;
    QTextBrowser* text = dlg.findChild<QTextBrowser*>("textBrowser");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !text->toPlainText().isEmpty(); }));
    EXPECT_TRUE(text->toPlainText().startsWith("Nimbra User Agreement"));
    EXPECT_FALSE(text->toPlainText().contains('\r'));
    EXPECT_TRUE(text->toPlainText().contains(QString::fromUtf8("用户协议")));
    EXPECT_EQ(text->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_FALSE(dlg.isAgreed());
}

TEST(AgreementDialog, OnlyAgreeCountsAsAgreement)
{
    launcherTestApp();
    struct Case
    {
        const char* name;
        std::function<void(EUADlg&)> end;
        bool agreed;
    } cases[] = {
        {"agree", [](EUADlg& d) { d.findChild<QPushButton*>("pushButton_yes")->click(); }, true},
        {"reject", [](EUADlg& d) { d.findChild<QPushButton*>("pushButton_no")->click(); }, false},
        {"escape", [](EUADlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"closed", [](EUADlg& d) { d.close(); }, false},
        {"agree then reject",
         [](EUADlg& d) {
             d.findChild<QPushButton*>("pushButton_yes")->click();
             d.findChild<QPushButton*>("pushButton_no")->click();
         },
         false},
    };
    for (const Case& c : cases) {
        EUADlg dlg;
        QTimer::singleShot(0, &dlg, [&] { c.end(dlg); });
        // Whatever the answer, exec() reports the dialog as rejected.
        EXPECT_EQ(dlg.exec(), QDialog::Rejected) << c.name;
        EXPECT_EQ(dlg.isAgreed(), c.agreed) << c.name;
    }
}
