// The close-behaviour dialog: what "Okay" stores for each choice, that
// "Cancel", Escape and a window close store nothing, the "Set as default"
// state carried to the next dialog, and the usage statistics it feeds.
#include "ui/mainwnd/closebehaviordlg.h"

#include "component/datacollector.h"
#include "component/inimanager.h"
#include "platform/osutil.h"
#include "ui/systemtrayicon.h"

#include "support/widget_test_app.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"

#include <functional>

namespace {

// The user settings key the dialog writes its stored choice to.
const QString kKey = QStringLiteral("sys/close_panel_behavior");

class CloseBehaviorTest : public support::InstallationTest
{
protected:
    void SetUp() override
    {
        widgetTestApp();
        ASSERT_NO_FATAL_FAILURE(enterInstallation());
        // Creates the per-user settings object the dialog reads and writes; every test
        // dereferences it, hence the assertion.
        IniManager::SetupUserInstance("u1001", false);
        ASSERT_NE(IniManager::UserInstance, nullptr);
        // Every test starts as a fresh run would.
        CloseBehaviorDlg::s_closeSetAsDefault = true;
    }

    static QRadioButton* exitRadio(CloseBehaviorDlg& d) { return d.findChild<QRadioButton*>("radioButton_exit"); }
    static QRadioButton* minRadio(CloseBehaviorDlg& d) { return d.findChild<QRadioButton*>("radioButton_min"); }
    static QCheckBox* asDefault(CloseBehaviorDlg& d) { return d.findChild<QCheckBox*>("checkBox_set_as_def"); }
    static QPushButton* button(CloseBehaviorDlg& d, const char* name) { return d.findChild<QPushButton*>(name); }

    // Unlike the alerts' helper, this one never rejects on its own, so whileOpen must close the
    // dialog or exec() never returns.
    static int runModal(CloseBehaviorDlg& dlg, std::function<void()> whileOpen)
    {
        QTimer::singleShot(0, &dlg, [&] {
            EXPECT_TRUE(spinUntil([&] { return dlg.isVisible(); }));
            whileOpen();
        });
        return dlg.exec();
    }

    // The stored value as the next start of the launcher reads it from disk.
    QVariant storedOnDisk() const
    {
        // A separate QSettings on the same file, so only what has reached disk is seen, not the
        // values UserInstance holds in memory.
        QSettings file(IniManager::UserInstance->fileName(), QSettings::IniFormat);
        return file.value(kKey);
    }
};

}  // namespace

// A fresh dialog has minimize checked and remembering ticked, and it reports behavior 0.
TEST_F(CloseBehaviorTest, FirstQuestionOffersMinimizeAndRemembering)
{
    CloseBehaviorDlg dlg;
    EXPECT_TRUE(minRadio(dlg)->isChecked());
    EXPECT_FALSE(exitRadio(dlg)->isChecked());
    EXPECT_TRUE(asDefault(dlg)->isChecked());
    EXPECT_EQ(dlg.getCheckedBehavior(), 0);
    EXPECT_TRUE(dlg.windowFlags() & Qt::Tool);
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(CloseBehaviorTest, WithoutATrayTheMinimizeChoiceDoesNotNameIt)
{
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray);
        // 1 forces a tray and 0 forces none; the minimize label depends on it.
        SystemTrayIcon::overrideAvailabilityForTesting(tray ? 1 : 0);
        CloseBehaviorDlg dlg;
        EXPECT_TRUE(minRadio(dlg)->isChecked());
        EXPECT_EQ(minRadio(dlg)->text(),
                  tray ? CloseBehaviorDlg::tr("Minimize to system tray") : CloseBehaviorDlg::tr("Minimize"));
        EXPECT_EQ(dlg.getCheckedBehavior(), 0);
    }
    // Reset so later tests do not inherit the forced availability.
    SystemTrayIcon::overrideAvailabilityForTesting(-1);
}

TEST_F(CloseBehaviorTest, OkayStoresTheChoiceOnlyWhenSetAsDefault)
{
    // behavior is 1 for exit and 0 for minimize; stored is -1 when the choice is not set as
    // default.
    struct Case
    {
        bool setAsDefault;
        bool exit;
        int behavior;  // what the main window acts on this time
        int stored;
    };
    const Case cases[] = {
        {true, true, 1, 1},
        {true, false, 0, 0},
        {false, true, 1, -1},
        {false, false, 0, -1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "default " << tc.setAsDefault << " exit " << tc.exit);
        // Seeded with 5, which no case stores, so a value the dialog failed to overwrite would
        // show.
        IniManager::UserInstance->setValue(kKey, 5);
        CloseBehaviorDlg dlg;
        const int result = runModal(dlg, [&] {
            if (tc.exit)
                QTest::mouseClick(exitRadio(dlg), Qt::LeftButton);
            // The box state carries from one dialog to the next across cases, so it is clicked
            // only when it differs from what the case wants.
            if (asDefault(dlg)->isChecked() != tc.setAsDefault)
                QTest::mouseClick(asDefault(dlg), Qt::LeftButton);
            QTest::mouseClick(button(dlg, "pushButton_ok"), Qt::LeftButton);
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(dlg.getCheckedBehavior(), tc.behavior);
        EXPECT_EQ(IniManager::UserInstance->value(kKey).toInt(), tc.stored);
        // -1 equals the installation's value, so the user's file drops the key.
        if (tc.stored == -1)
            EXPECT_FALSE(storedOnDisk().isValid());
        else
            EXPECT_EQ(storedOnDisk().toInt(), tc.stored);
    }
}

TEST_F(CloseBehaviorTest, CancelEscapeAndCloseStoreNothing)
{
    const std::pair<const char*, std::function<void(CloseBehaviorDlg&)>> cases[] = {
        {"cancel", [](CloseBehaviorDlg& d) { QTest::mouseClick(button(d, "pushButton_cancel"), Qt::LeftButton); }},
        {"escape", [](CloseBehaviorDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"window close", [](CloseBehaviorDlg& d) { d.close(); }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.first);
        // Synced to disk first, so storedOnDisk() reads 0 unless the dialog writes.
        IniManager::UserInstance->setValue(kKey, 0);
        IniManager::UserInstance->sync();
        CloseBehaviorDlg dlg;
        const int result = runModal(dlg, [&] {
            // Exit is picked first, so a store would turn the 0 into 1.
            QTest::mouseClick(exitRadio(dlg), Qt::LeftButton);
            tc.second(dlg);
        });
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(IniManager::UserInstance->value(kKey).toInt(), 0);
        EXPECT_EQ(storedOnDisk().toInt(), 0);
    }
}

TEST_F(CloseBehaviorTest, SetAsDefaultCarriesOverToTheNextDialog)
{
    {
        CloseBehaviorDlg dlg;
        // The box is unticked and the dialog cancelled; the unticked state still carries to the
        // next dialog.
        runModal(dlg, [&] {
            QTest::mouseClick(asDefault(dlg), Qt::LeftButton);
            QTest::mouseClick(button(dlg, "pushButton_cancel"), Qt::LeftButton);
        });
    }
    {
        CloseBehaviorDlg dlg;
        EXPECT_FALSE(asDefault(dlg)->isChecked());
        // setChecked on a dialog that is never shown or confirmed is still carried to the dialog
        // made at 853.
        asDefault(dlg)->setChecked(true);
    }
    CloseBehaviorDlg dlg;
    EXPECT_TRUE(asDefault(dlg)->isChecked());
}

TEST_F(CloseBehaviorTest, ChoicesFeedTheUsageStatisticsButInitialStatesDoNot)
{
    DataCollector* stats = DataCollector::instance();
    stats->closeChoice = "untouched";
    stats->keepCloseChoice = false;

    CloseBehaviorDlg dlg;
    // Showing the dialog with its initial checks reports nothing to the statistics; only user
    // clicks do.
    dlg.show();
    EXPECT_EQ(stats->closeChoice, "untouched");
    EXPECT_FALSE(stats->keepCloseChoice);

    QTest::mouseClick(exitRadio(dlg), Qt::LeftButton);
    EXPECT_EQ(stats->closeChoice, "Exit");
    QTest::mouseClick(minRadio(dlg), Qt::LeftButton);
    EXPECT_EQ(stats->closeChoice, "Min");
    // Remembering starts ticked, so the first click unticks it (false) and the second ticks it
    // again (true).
    QTest::mouseClick(asDefault(dlg), Qt::LeftButton);
    EXPECT_FALSE(stats->keepCloseChoice);
    QTest::mouseClick(asDefault(dlg), Qt::LeftButton);
    EXPECT_TRUE(stats->keepCloseChoice);
}

TEST_F(CloseBehaviorTest, NoOptionCheckedIsReportedAsNone)
{
    LogCapture log;
    CloseBehaviorDlg dlg;
    dlg.show();
    QButtonGroup* group = dlg.findChild<QButtonGroup*>();
    ASSERT_NE(group, nullptr);
    // With the group exclusive, Qt keeps one radio checked; turning that off lets the test uncheck
    // minimize and leave none checked.
    group->setExclusive(false);
    minRadio(dlg)->setChecked(false);
    EXPECT_EQ(dlg.getCheckedBehavior(), -1);
    // getCheckedBehavior() logs a line naming its source file when no option is checked.
    EXPECT_TRUE(log.contains("closebehaviordlg.cpp"));

    // Remembering "no choice" means asking again.
    IniManager::UserInstance->setValue(kKey, 1);
    // Okay with nothing checked stores -1 in place of the seeded 1.
    QTest::mouseClick(button(dlg, "pushButton_ok"), Qt::LeftButton);
    EXPECT_EQ(IniManager::UserInstance->value(kKey).toInt(), -1);
}
