// The agreement dialog: its text, and the answer it gives whichever way it ends.
#include "ui/agreementdlg.h"

#include "support/launcher_app.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>

// Run once in English and once in Chinese; each pass checks that the clause text is missing right
// after construction and shows up only once the event loop has run.
TEST(AgreementDialog, TextArrivesOnceTheLoopRunsInTheInterfacesLanguage)
{
    launcherTestApp();
    // Matches any character in the CJK Unified Ideographs block, U+4E00 to U+9FFF, which tells a
    // Chinese clause from an English one.
    const QRegularExpression han(QString::fromUtf8("[\\x{4e00}-\\x{9fff}]"));
    for (bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "zh" : "en");
        // Local to each pass and installed only in the Chinese pass, so the English pass runs with
        // no translation.
        QTranslator translator;
        if (chinese) {
            ASSERT_TRUE(translator.load("://i18n/zh_cn.qm"));
            QCoreApplication::installTranslator(&translator);
        }
        // Built after the translator is installed, so the Chinese pass sees translated strings.
        EUADlg dlg;
        QTextBrowser* text = dlg.findChild<QTextBrowser*>("textBrowser");
        ASSERT_NE(text, nullptr);
        // The constructor leaves the text empty; it is filled by queued work that spinUntil
        // drives, within its default 15 s limit.
        EXPECT_TRUE(text->toPlainText().isEmpty());
        ASSERT_TRUE(spinUntil([&] { return !text->toPlainText().isEmpty(); }));
        // Removed before the translator goes out of scope. The title label is checked after this
        // and must still be Chinese, so its text is already fixed by then.
        QCoreApplication::removeTranslator(&translator);

        const QString shown = text->toPlainText();
        EXPECT_FALSE(shown.contains('\r'));
        // SkipEmptyParts drops blank lines between clauses, so only the six clause lines are
        // counted.
        const QStringList lines = shown.split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 6);
        // Every clause in the one language: no English clause in the Chinese
        // text, no Chinese in the English one.
        for (const QString& line : lines)
            EXPECT_EQ(line.contains(han), chinese) << line.toStdString();
        EXPECT_EQ(dlg.findChild<QLabel*>("label_title")->text(),
                  chinese ? QString::fromUtf8("Nimbra 用户协议") : QString("Nimbra User Agreement"));
        // The agreement text can be neither selected nor clicked.
        EXPECT_EQ(text->textInteractionFlags(), Qt::NoTextInteraction);
        EXPECT_FALSE(dlg.isAgreed());
    }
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
             // Both clicks run in one callback; the expected false shows that the later reject
             // overrides the earlier agree.
             d.findChild<QPushButton*>("pushButton_yes")->click();
             d.findChild<QPushButton*>("pushButton_no")->click();
         },
         false},
    };
    for (const Case& c : cases) {
        EUADlg dlg;
        // A zero-delay timer fires only once exec() has started its own loop, so the action hits
        // the open modal dialog; capturing dlg and c by reference works because both outlive
        // exec().
        QTimer::singleShot(0, &dlg, [&] { c.end(dlg); });
        // Whatever the answer, exec() reports the dialog as rejected.
        EXPECT_EQ(dlg.exec(), QDialog::Rejected) << c.name;
        EXPECT_EQ(dlg.isAgreed(), c.agreed) << c.name;
    }
}
