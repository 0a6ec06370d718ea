// The Installer's windows: the progress page, its message box, and the
// rules of the main window.
#include "aniprogressbar.h"
#include "mainwindow.h"
#include "msgbox.h"
#include "setupwindows.h"

#include <gtest/gtest.h>

#include "installer/private_home.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// The bar glides to each step; the words show what the bar shows on the
// way, so "30%" never stands beside an empty bar, and end on the step.
TEST(SetupWindows, ProgressWordsFollowTheBar)
{
    home();
    ProgressWnd page;
    page.show();
    struct Case
    {
        double p;
        const char* text;
        int value;
    };
    for (const Case c : {Case{0.3, "30%", 3000}, Case{0.6, "60%", 6000}, Case{1.0, "100%", 10000}}) {
        page.updatePercentValue(c.p);
        QElapsedTimer t;
        t.start();
        do {
            const int shown = page.percentLabel()->text().chopped(1).toInt();
            EXPECT_LE(shown * 100, page.progressBar()->value() + 50) << page.percentLabel()->text().toStdString();
            QTest::qWait(20);
        } while (page.progressBar()->animation()->state() == QAbstractAnimation::Running && t.elapsed() < 10000);
        EXPECT_EQ(page.percentLabel()->text(), c.text);
        EXPECT_EQ(page.progressBar()->value(), c.value);
    }
    // Back to 0 jumps without gliding.
    page.updatePercentValue(0.0);
    QTest::qWait(50);
    EXPECT_EQ(page.percentLabel()->text(), "0%");
    EXPECT_EQ(page.progressBar()->value(), 0);
    EXPECT_EQ(page.progressBar()->animation()->duration(), 0);
}

TEST(SetupWindows, EscapeDoesNotCloseTheMessageBox)
{
    home();
    MsgBox4Setup box(false);
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.size(), QSize(610, 272));
    box.setButtonTexts("Reselect", QString());
    EXPECT_TRUE(box.cancelButton()->isHidden());
}

TEST(MainWindowRules, ChosenFolderAndFreeSpace)
{
    home();
    struct Case
    {
        const char* chosen;
        const char* path;
    };
    const Case cases[] = {
        {"C:\\Games", "C:/Games/Nimbra/"},
        {"/opt/games/", "/opt/games/Nimbra/"},
        {"/opt/NIMBRA", "/opt/NIMBRA/"},
        {"/opt/nimbra/", "/opt/nimbra/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::normalizeChosenFolder(c.chosen), c.path) << c.chosen;
    EXPECT_EQ(MainWindow::freeMegabytes("//server/share/"), 0);
    EXPECT_GT(MainWindow::freeMegabytes(QDir::tempPath() + "/not/yet/made/"), 0);

    // The chooser opens where the player would look: above the install
    // folder, at the nearest folder that exists.
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Games/Nimbra"));
    const Case starts[] = {
        {"/Games/Nimbra/", "/Games"},
        {"/Games/New/Nimbra/", "/Games"},
        {"/Games/", ""},
    };
    for (const Case& c : starts)
        EXPECT_EQ(MainWindow::chooserStart(tmp.path() + c.chosen), tmp.path() + c.path) << c.chosen;
}

TEST(MainWindowRules, AgreementBoxGatesInstall)
{
    home().reset();
    MainWindow w;
    EXPECT_TRUE(w.installButton()->isEnabled());
    w.agreementBox()->click();
    EXPECT_FALSE(w.installButton()->isEnabled());
    w.agreementBox()->click();
    EXPECT_TRUE(w.installButton()->isEnabled());
    EXPECT_TRUE(w.pathLine()->isReadOnly());
}

// A close from the window manager (Alt+F4) goes through the same question
// as the window's own close button.
TEST(MainWindowRules, EveryCloseAsksOnTheStartPage)
{
    home().reset();
    struct Case
    {
        const char* name;
        bool finishPage;
        bool quit;  // the answer, when asked
        bool asked, closed;
    };
    const Case cases[] = {
        {"start page, answered cancel", false, false, true, false},
        {"start page, answered quit", false, true, true, true},
        {"finish page", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.show();
        if (c.finishPage) {
            ASSERT_TRUE(QMetaObject::invokeMethod(&w, "onProgressDone"));
        }
        QString asked;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<MsgBox*>(QApplication::activeModalWidget())) {
                asked = box->label()->text();
                (c.quit ? box->okButton() : box->cancelButton())->click();
            }
        });
        answer.start(20);
        QCloseEvent close;
        QCoreApplication::sendEvent(w.windowHandle(), &close);
        EXPECT_EQ(asked, c.asked ? "Nimbra is not installed, are you sure to quit?" : "");
        EXPECT_EQ(w.isVisible(), !c.closed);
    }
}

}  // namespace
