// The settings dialog and its System and Game pages, and the main window's
// settings button area: what each shows, what it writes and when.
#include "component/datacollector.h"
#include "component/inimanager.h"
#include "network/apiendpoint.h"
#include "platform/osutil.h"
#include "ui/settings/iniwnd4debug.h"
#include "ui/settings/maininiwnd.h"
#include "ui/settings/maininiwnd4game.h"
#include "ui/settings/maininiwnd4sys.h"
#include "ui/settingsbuttonarea.h"
#include "ui/widgets/qcheckboxwithlink.h"

#include "support/launcher_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QHoverEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"
#include "support/qt_children.h"

#include <functional>

namespace {

using support::child;

// Current text of the combo box named box under page; the tests compare it with the texts the page
// shows.
QString shown(const QObject* page, const char* box)
{
    return child<QComboBox>(page, box)->currentText();
}

// A signed-in user over a fresh installation in a folder of its own.
class SettingsTest : public support::InstallationTest
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        // Base fixture step: a signed-in user "u1" over the fresh installation; a fatal failure in
        // it stops SetUp.
        ASSERT_NO_FATAL_FAILURE(enterAsUser("u1"));

        // The Debug page asks for the game-server list: a loopback port
        // where nothing listens answers at once.
        QTcpServer probe;
        // Listening on port 0 lets the system pick a free port. Closing it at once leaves a
        // loopback port where connections are refused rather than left waiting.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        // The Debug page's server list is replaced by these four hosts for every test of the
        // fixture.
        IniWnd4Debug::setServerHostsForTesting({"127.0.0.1", "ws-dev.test", "127.0.0.2", "ws.test"});
        ApiEndpoint::instance().setPortForTesting(closedPort);
    }
    void TearDown() override
    {
        // The host list and port are set back before the base TearDown, so later tests in the same
        // process see the defaults.
        IniWnd4Debug::setServerHostsForTesting({});
        ApiEndpoint::instance().setPortForTesting(0);
        InstallationTest::TearDown();
    }
};

// The dialog shown (not exec'd) with its System page built.
struct OpenDialog
{
    MainIniWnd dlg;
    // Shows the dialog and gives the event loop turns until findPage returns the System page. A
    // timeout is only an EXPECT, so the test goes on and sys() may return null.
    OpenDialog()
    {
        dlg.show();
        EXPECT_TRUE(spinUntil([&] { return dlg.findPage("MainIniWnd4Sys") != nullptr; }));
    }
    QWidget* sys() { return dlg.findPage("MainIniWnd4Sys"); }
    QPushButton* button(const char* name) { return child<QPushButton>(&dlg, name); }
    QWidget* current() { return child<QStackedWidget>(&dlg, "stackedWidget")->currentWidget(); }
};

}  // namespace

// --- Settings dialog ----------------------------------------------------------

TEST_F(SettingsTest, DialogOpensOnSystemPageAndCountsEachOpening)
{
    // Counter before the two openings below.
    const quint16 before = DataCollector::instance()->setSystemSetupClicks;
    {
        OpenDialog open;
        EXPECT_EQ(open.current(), open.sys());
        EXPECT_STREQ(open.current()->metaObject()->className(), "MainIniWnd4Sys");
        EXPECT_TRUE(open.button("pushButton_nav_sys")->isVisibleTo(&open.dlg));
        EXPECT_TRUE(open.button("pushButton_reset")->isVisibleTo(&open.dlg));
        EXPECT_FALSE(open.button("pushButton_nav_debug")->isVisibleTo(&open.dlg));
        EXPECT_FALSE(open.button("pushButton_nav_game")->isVisibleTo(&open.dlg));
        EXPECT_FALSE(open.button("pushButton_apply")->isEnabled());
        EXPECT_EQ(open.dlg.findPage("IniWnd4Debug"), nullptr);
    }
    OpenDialog again;
    // Each shown dialog counts once, two in all. The quint16 cast keeps the comparison right if
    // the counter wraps: 65535 before gives 1 after.
    EXPECT_EQ(DataCollector::instance()->setSystemSetupClicks, quint16(before + 2));
}

TEST_F(SettingsTest, DebugButtonFollowsTheInstallationSettingOnly)
{
    // An invalid QVariant means that the key is removed rather than set. Only the installation's
    // debug/visible decides; the user's value is ignored even when true.
    struct Case
    {
        QVariant commVisible, userVisible;
        bool shown;
    } cases[] = {
        {true, QVariant(), true},
        {false, true, false},
        {QVariant(), true, false},  // the default, false
    };
    for (const Case& c : cases) {
        comm()->remove("debug/visible");
        if (c.commVisible.isValid())
            comm()->setValue("debug/visible", c.commVisible);
        // The qualified call reaches the base QSettings member directly, past whatever the user
        // settings class adds over it.
        user()->QSettings::remove("debug/visible");
        if (c.userVisible.isValid())
            user()->QSettings::setValue("debug/visible", c.userVisible);
        // A fresh dialog for each case, never shown, so visibility is judged with isVisibleTo.
        MainIniWnd dlg;
        EXPECT_EQ(child<QPushButton>(&dlg, "pushButton_nav_debug")->isVisibleTo(&dlg), c.shown)
            << c.commVisible.toString().toStdString() << "/" << c.userVisible.toString().toStdString();
    }
}

TEST_F(SettingsTest, CancelWritesNothingButKeepsWhatApplyWrote)
{
    {
        OpenDialog open;
        child<QComboBox>(open.sys(), "comboBox_resolution")->setCurrentText("1080p");
        // An edit on the System page enables Apply.
        EXPECT_TRUE(open.button("pushButton_apply")->isEnabled());
        open.button("pushButton_cancel")->click();
        EXPECT_FALSE(open.dlg.isVisible());
    }
    // Cancel after an unapplied edit leaves the user settings without the key.
    EXPECT_FALSE(userHolds("sys/resolution"));

    {
        OpenDialog open;
        child<QComboBox>(open.sys(), "comboBox_resolution")->setCurrentText("1080p");
        open.button("pushButton_apply")->click();
        // Apply writes at once and disables itself while the dialog stays open.
        EXPECT_FALSE(open.button("pushButton_apply")->isEnabled());
        EXPECT_TRUE(open.dlg.isVisible());
        EXPECT_EQ(user()->value("sys/resolution").toString(), "1080p");
        child<QComboBox>(open.sys(), "comboBox_resolution")->setCurrentText("720p");
        open.button("pushButton_cancel")->click();
    }
    // The later Cancel drops only the unapplied 720p; what Apply wrote stays.
    EXPECT_EQ(user()->value("sys/resolution").toString(), "1080p");
}

TEST_F(SettingsTest, OkayEndsRejectedAndSavesOnlyThePagesThatWereOpened)
{
    comm()->setValue("debug/visible", true);
    user()->QSettings::setValue("debug/gop", 77);
    const QString serverIp = comm()->value("sys/serverip").toString();

    MainIniWnd dlg;
    // Queued so it runs inside exec's own event loop; exec blocks until the dialog ends.
    QTimer::singleShot(0, &dlg, [&] {
        spinUntil([&] { return dlg.findPage("MainIniWnd4Sys") != nullptr; });
        child<QPushButton>(&dlg, "pushButton_ok")->click();
    });
    // Okay saves but still ends the dialog as Rejected.
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);

    // System page: written, "auto" shown as "High" stores the item's value.
    EXPECT_EQ(user()->value("sys/push_rate").toString(), "VideoQualityHigh");
    // -1 is the close behaviour that asks every time.
    EXPECT_EQ(user()->value("sys/close_panel_behavior").toInt(), -1);
    // Debug page never built: nothing of it touched.
    EXPECT_EQ(user()->value("debug/gop").toInt(), 77);
    EXPECT_EQ(comm()->value("sys/serverip").toString(), serverIp);
    EXPECT_FALSE(userHolds("debug/ctrl_proto"));
}

TEST_F(SettingsTest, EscapeEndsTheDialogWithoutSaving)
{
    MainIniWnd dlg;
    QTimer::singleShot(0, &dlg, [&] {
        spinUntil([&] { return dlg.findPage("MainIniWnd4Sys") != nullptr; });
        child<QComboBox>(dlg.findPage("MainIniWnd4Sys"), "comboBox_fps")->setCurrentText("30");
        QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    // The fps change was never saved, so the value read is still the installation's 60.
    EXPECT_EQ(user()->value("sys/video_fps").toString(), "60");
}

TEST_F(SettingsTest, ResetShowsDefaultsAndOnlyOkayStoresThem)
{
    // Values that differ from the defaults, so Reset visibly changes each of them.
    user()->setValue("sys/resolution", "1080p");
    user()->setValue("sys/decoder", "on");
    user()->setValue("sys/close_panel_behavior", 1);
    OSUtil::setAutoStart(false);

    {
        OpenDialog open;
        open.button("pushButton_reset")->click();
        // Reset only changes what the page shows; Cancel afterwards keeps every stored value,
        // auto-start included.
        EXPECT_EQ(shown(open.sys(), "comboBox_resolution"), "Automatic");
        EXPECT_EQ(shown(open.sys(), "comboBox_decoder"), "Automatic");
        EXPECT_TRUE(child<QCheckBox>(open.sys(), "checkBox_auto_start")->isChecked());
        // The default asks on close: neither button.
        EXPECT_FALSE(child<QRadioButton>(open.sys(), "radioButton_close_panel_exit")->isChecked());
        EXPECT_FALSE(child<QRadioButton>(open.sys(), "radioButton_close_panel_minimize")->isChecked());
        EXPECT_TRUE(open.button("pushButton_apply")->isEnabled());
        open.button("pushButton_cancel")->click();
    }
    EXPECT_EQ(user()->value("sys/resolution").toString(), "1080p");
    EXPECT_FALSE(OSUtil::isAutoStart());

    {
        OpenDialog open;
        open.button("pushButton_reset")->click();
        open.button("pushButton_ok")->click();
    }
    // The user's decoder is stored as "auto" and close behaviour as -1, and auto-start is switched
    // on.
    EXPECT_FALSE(userHolds("sys/resolution"));  // equal to the installation's
    EXPECT_EQ(user()->value("sys/decoder").toString(), "auto");
    EXPECT_EQ(user()->value("sys/close_panel_behavior").toInt(), -1);
    EXPECT_TRUE(OSUtil::isAutoStart());
}

TEST_F(SettingsTest, PagesAreBuiltOnceAndDebugEditsNeverEnableApply)
{
    comm()->setValue("debug/visible", true);
    OpenDialog open;
    QWidget* sys = open.sys();
    // Applied first, so Apply is disabled before the Debug page is visited.
    child<QComboBox>(sys, "comboBox_resolution")->setCurrentText("720p");
    open.button("pushButton_apply")->click();
    ASSERT_FALSE(open.button("pushButton_apply")->isEnabled());

    // The first click builds the Debug page and makes it current.
    open.button("pushButton_nav_debug")->click();
    QWidget* debug = open.dlg.findPage("IniWnd4Debug");
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(open.current(), debug);
    child<QSpinBox>(debug, "spinBox_gop")->setValue(1234);
    child<QRadioButton>(debug, "radioButton_rc_mode_vbr")->click();
    child<QCheckBox>(debug, "checkBox_speed_test")->click();
    // Edits on the Debug page leave Apply disabled.
    EXPECT_FALSE(open.button("pushButton_apply")->isEnabled());

    // The System page is edited while Debug is current; returning to it shows that edit on the
    // same page object.
    child<QComboBox>(sys, "comboBox_resolution")->setCurrentText("1080p");
    open.button("pushButton_nav_sys")->click();
    EXPECT_EQ(open.current(), sys);
    EXPECT_EQ(open.dlg.findPage("MainIniWnd4Sys"), sys);
    EXPECT_EQ(shown(sys, "comboBox_resolution"), "1080p");
    // Two pages in the stack: System and Debug, each built once. The Game page was never visited.
    EXPECT_EQ(child<QStackedWidget>(&open.dlg, "stackedWidget")->count(), 2);

    // Apply saves both pages, debug edits included.
    open.button("pushButton_apply")->click();
    EXPECT_EQ(user()->value("sys/resolution").toString(), "1080p");
    EXPECT_EQ(user()->value("debug/gop").toInt(), 1234);
    // The VBR button is stored as rc_mode 1.
    EXPECT_EQ(user()->value("debug/rc_mode").toInt(), 1);
}

TEST_F(SettingsTest, HoverOverAPageButtonGlowsUntilThePointerLeaves)
{
    OpenDialog open;
    QPushButton* nav = open.button("pushButton_nav_sys");
    // A move inside the page button gives it a white drop-shadow glow with blur 20 and no offset.
    QHoverEvent move(QEvent::HoverMove, QPointF(5, 5), QPointF(4, 4));
    QCoreApplication::sendEvent(nav, &move);
    auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(nav->graphicsEffect());
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->color(), QColor("white"));
    EXPECT_EQ(glow->blurRadius(), 20);
    EXPECT_EQ(glow->offset(), QPointF(0, 0));

    // The QPointer becomes null when the first effect is deleted. Setting a new graphics effect
    // deletes the previous one, so each hover replaces the glow.
    QPointer<QGraphicsEffect> first = glow;
    QCoreApplication::sendEvent(nav, &move);
    EXPECT_TRUE(first.isNull()) << "a new hover replaces the glow";
    EXPECT_NE(nav->graphicsEffect(), nullptr);

    // Posted, so the deferred deletion belongs to the running loop as in real use.
    QCoreApplication::postEvent(nav, new QHoverEvent(QEvent::HoverLeave, QPointF(-1, -1), QPointF(5, 5)));
    // The HoverLeave clears the effect, within the turns of the event loop that spinUntil gives.
    EXPECT_TRUE(spinUntil([&] { return nav->graphicsEffect() == nullptr; }));

    // Reset is no page button: no glow.
    QCoreApplication::sendEvent(open.button("pushButton_reset"), &move);
    // The same hover on Reset leaves it without any effect.
    EXPECT_EQ(open.button("pushButton_reset")->graphicsEffect(), nullptr);
}

// --- System page ----------------------------------------------------------------

TEST_F(SettingsTest, SystemPageShowsStoredValuesAndSavesTheShownItems)
{
    struct Case
    {
        const char* name;
        QMap<QString, QVariant> stored;
        // texts lists one expected item per box, in the order of the boxes array below.
        QStringList texts;  // resolution, decoder, codec, window, fps, push rate
        int closeChecked;   // 0 minimize, 1 exit, -1 neither
        QMap<QString, QVariant> saved;
    } cases[] = {
        {"defaults", {}, {"Automatic", "Automatic", "Automatic", "Window", "60", "High"}, -1, {{"sys/push_rate", "VideoQualityHigh"}, {"sys/close_panel_behavior", -1}, {"sys/resolution", "auto"}}},
        {"chosen",
         {{"sys/resolution", "720p"}, {"sys/decoder", "on"}, {"sys/encodec", "nv-encoder = h264"}, {"sys/streaming_window_type", 1}, {"sys/video_fps", "30"}, {"sys/close_panel_behavior", 0}},
         {"720p", "On", "Force H.264", "Fullscreen", "30", "High"},
         0,
         {{"sys/decoder", "on"}, {"sys/encodec", "nv-encoder = h264"}, {"sys/streaming_window_type", 1}, {"sys/close_panel_behavior", 0}}},
        {"unknown values keep the first items",
         {{"sys/resolution", "4k"}, {"sys/decoder", "maybe"}, {"sys/streaming_window_type", 5}, {"sys/video_fps", "45"}, {"sys/close_panel_behavior", 7}},
         {"Automatic", "Automatic", "Automatic", "Window", "30", "High"},
         0,
         {{"sys/resolution", "auto"}, {"sys/streaming_window_type", 0}, {"sys/video_fps", "30"}, {"sys/close_panel_behavior", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every user key is cleared through the base class, so each case starts from the
        // installation's values alone.
        for (const QString& key : user()->allKeys())
            user()->QSettings::remove(key);
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            user()->QSettings::setValue(it.key(), it.value());

        // The page alone, without the dialog, is enough to check loading and SaveIni.
        MainIniWnd4Sys page;
        const char* boxes[] = {"comboBox_resolution", "comboBox_decoder", "comboBox_codec",
                               "comboBox_wnd_mode", "comboBox_fps", "comboBox_pushrate"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(shown(&page, boxes[i]), c.texts[i]) << boxes[i];
        EXPECT_EQ(child<QRadioButton>(&page, "radioButton_close_panel_minimize")->isChecked(), c.closeChecked == 0);
        EXPECT_EQ(child<QRadioButton>(&page, "radioButton_close_panel_exit")->isChecked(), c.closeChecked == 1);

        // Saved values are compared as strings, so a stored int 1 must read back as "1".
        page.SaveIni();
        for (auto it = c.saved.begin(); it != c.saved.end(); ++it)
            EXPECT_EQ(user()->value(it.key()).toString(), it.value().toString()) << qPrintable(it.key());
    }
}

// The close panel shows what the main window's close button does: neither
// button while it asks every time; saving keeps that until a button is picked.
TEST_F(SettingsTest, ClosePanelShowsTheBehaviourInForce)
{
    const struct
    {
        const char* name;
        QVariant stored;    // invalid: nothing stored
        const char* shown;  // nullptr: neither
        int saved;
    } cases[] = {
        {"nothing stored: asks every time", QVariant(), nullptr, -1},
        {"ask every time", -1, nullptr, -1},
        {"minimize to the tray", 0, "radioButton_close_panel_minimize", 0},
        {"exit", 1, "radioButton_close_panel_exit", 1},
        {"unknown value: hides like minimize", 7, "radioButton_close_panel_minimize", 0},
    };
    const QStringList buttons = {"radioButton_close_panel_minimize", "radioButton_close_panel_exit"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is removed first, so a case with an invalid QVariant really has nothing stored.
        user()->QSettings::remove("sys/close_panel_behavior");
        if (c.stored.isValid())
            user()->QSettings::setValue("sys/close_panel_behavior", c.stored);
        MainIniWnd4Sys page;
        for (const QString& button : buttons)
            EXPECT_EQ(child<QRadioButton>(&page, qPrintable(button))->isChecked(),
                      c.shown != nullptr && button == c.shown)
                << qPrintable(button);
        // With neither button checked, saving keeps -1 and still does not pick a behaviour.
        page.SaveIni();
        EXPECT_EQ(user()->value("sys/close_panel_behavior").toInt(), c.saved);

        // Picking a button stores it, the one already shown too.
        for (int picked : {0, 1}) {
            // Clicking the button that is already shown still stores it: 0 for minimize and 1 for
            // exit, in turn.
            child<QRadioButton>(&page, qPrintable(buttons[picked]))->click();
            page.SaveIni();
            EXPECT_EQ(user()->value("sys/close_panel_behavior").toInt(), picked);
        }
    }
}

TEST_F(SettingsTest, SystemPageWritesAutoStartOnEverySave)
{
    OSUtil::setAutoStart(true);
    MainIniWnd4Sys page;
    // The check box starts checked because auto-start was on when the page was built.
    QCheckBox* box = child<QCheckBox>(&page, "checkBox_auto_start");
    ASSERT_TRUE(box->isChecked());

    OSUtil::setAutoStart(false);  // e.g. removed by hand meanwhile
    // Saving writes the check box's state even though it did not change, so the auto-start removed
    // outside the page comes back.
    page.SaveIni();
    EXPECT_TRUE(OSUtil::isAutoStart());

    box->click();
    page.SaveIni();
    EXPECT_FALSE(OSUtil::isAutoStart());
}

TEST_F(SettingsTest, SystemPageReportsChangesButNotItsOwnLoading)
{
    DataCollector* dc = DataCollector::instance();
    // Placeholder values that loading must leave untouched. The spy is attached only after
    // construction, so any signals sent while the page loads its values are not counted.
    dc->resolution = dc->displayMode = dc->frameRate = "untouched";
    MainIniWnd4Sys page;
    EXPECT_EQ(dc->resolution, "untouched");
    EXPECT_EQ(dc->displayMode, "untouched");
    EXPECT_EQ(dc->frameRate, "untouched");

    QSignalSpy changed(&page, &MainIniWnd4Sys::sigIniChanged);
    struct Case
    {
        const char* box;
        QString text;
        // Pointer to the DataCollector field that each box's change must fill with the shown text.
        QString DataCollector::*field;
    } cases[] = {
        {"comboBox_resolution", "1080p", &DataCollector::resolution},
        {"comboBox_decoder", "Disabled", &DataCollector::hardwareAcceleration},
        {"comboBox_codec", "Force HEVC", &DataCollector::videoDecoder},
        {"comboBox_wnd_mode", "Fullscreen", &DataCollector::displayMode},
        {"comboBox_fps", "30", &DataCollector::frameRate},
    };
    for (const Case& c : cases) {
        const int before = changed.count();
        child<QComboBox>(&page, c.box)->setCurrentText(c.text);
        // Each text change emits sigIniChanged exactly once.
        EXPECT_EQ(changed.count(), before + 1) << c.box;
        EXPECT_EQ(dc->*c.field, c.text) << c.box;
    }

    const int before = changed.count();
    child<QRadioButton>(&page, "radioButton_close_panel_exit")->click();
    // Exit sets exitOnClose and minimize clears it. Together with the auto-start box, these three
    // clicks must raise the count by three.
    EXPECT_TRUE(dc->exitOnClose);
    child<QRadioButton>(&page, "radioButton_close_panel_minimize")->click();
    EXPECT_FALSE(dc->exitOnClose);
    QCheckBox* autoStart = child<QCheckBox>(&page, "checkBox_auto_start");
    autoStart->click();
    // The collector records the box's state after the click, whichever way it went.
    EXPECT_EQ(dc->autoStart, autoStart->isChecked());
    EXPECT_EQ(changed.count(), before + 3);
}

namespace {
// Enough of the Chinese translation for the decoder items.
class DecoderChinese : public QTranslator
{
public:
    // A translator that reports itself as empty is skipped by Qt, so this must return false.
    bool isEmpty() const override { return false; }
    // Translates only the "On" and "Disabled" items of MainIniWnd4Sys. An empty result makes Qt
    // fall back to the source text for everything else.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "MainIniWnd4Sys") != 0)
            return QString();
        if (qstrcmp(source, "On") == 0)
            return QString::fromUtf8("开启");
        if (qstrcmp(source, "Disabled") == 0)
            return QString::fromUtf8("禁用");
        return QString();
    }
};
}  // namespace

TEST_F(SettingsTest, SystemPageMatchesTranslatedTexts)
{
    DecoderChinese chinese;
    QCoreApplication::installTranslator(&chinese);
    user()->setValue("sys/decoder", "on");
    {
        MainIniWnd4Sys page;
        // The stored "on" is found even though the item shows the translated text.
        EXPECT_EQ(shown(&page, "comboBox_decoder"), QString::fromUtf8("开启"));
        child<QComboBox>(&page, "comboBox_decoder")->setCurrentText(QString::fromUtf8("禁用"));
        page.SaveIni();
    }
    QCoreApplication::removeTranslator(&chinese);
    // An item picked by its translated text is still stored as the value "disabled", independent
    // of the language.
    EXPECT_EQ(user()->value("sys/decoder").toString(), "disabled");
}

// --- Game page --------------------------------------------------------------------

TEST_F(SettingsTest, GamePageShowsKnownQualityElseEfficient)
{
    // With nothing stored, the movie button is checked and 6 is saved. The unknown values 0 and 9
    // both fall back to the efficient button, which saves as 5.
    struct Case
    {
        QVariant stored;
        const char* checked;
        int saved;
    } cases[] = {
        {QVariant(), "radioButton_movie", 6},  // the default
        {1, "radioButton_minimalist", 1},
        {7, "radioButton_extreme", 7},
        {0, "radioButton_efficient", 5},
        {9, "radioButton_efficient", 5},
    };
    for (const Case& c : cases) {
        user()->QSettings::remove("game/picture_quality");
        if (c.stored.isValid())
            user()->QSettings::setValue("game/picture_quality", c.stored);
        MainIniWnd4Game page;
        EXPECT_TRUE(child<QRadioButton>(&page, c.checked)->isChecked()) << c.checked;
        // The image-quality group stays hidden on every case.
        EXPECT_FALSE(child<QGroupBox>(&page, "groupBox_image_quality")->isVisibleTo(&page));
        page.SaveIni();
        EXPECT_EQ(user()->value("game/picture_quality").toInt(), c.saved) << c.stored.toInt();
    }
}

TEST_F(SettingsTest, GamePageReportsClicks)
{
    MainIniWnd4Game page;
    QSignalSpy changed(&page, &MainIniWnd4Game::sigIniChanged);
    child<QRadioButton>(&page, "radioButton_balanced")->click();
    EXPECT_EQ(changed.count(), 1);
    page.SaveIni();
    // The balanced button is stored as quality 3.
    EXPECT_EQ(user()->value("game/picture_quality").toInt(), 3);
}

// --- Settings button area -----------------------------------------------------------

namespace {
// Which of the three button pictures the style sheet names. If several are named, the first one in
// this order is returned: pressed, then hovered, then normal.
QString picture(const QWidget* bg)
{
    const QString sheet = bg->styleSheet();
    for (const char* name : {"settings_btn_pressed.png", "settings_btn_hovrt.png", "settings_btn.png"}) {
        if (sheet.contains(QLatin1String(name)))
            return QLatin1String(name);
    }
    return QString();
}
}  // namespace

TEST(SettingsButtonArea, AnyPressOpensTheSettingsAtOnce)
{
    launcherTestApp();
    MainWndIniArea area;
    QSignalSpy clicked(&area, &MainWndIniArea::sigIniBtnClicked);
    QWidget* bg = child(&area, "widget_bg");
    EXPECT_TRUE(bg->testAttribute(Qt::WA_Hover));
    // Left and right presses both work the same: each shows the pressed picture and emits one
    // click.
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        QTest::mousePress(bg, button, Qt::NoModifier, QPoint(10, 10));
        EXPECT_EQ(picture(bg), "settings_btn_pressed.png");
        QTest::mouseRelease(bg, button, Qt::NoModifier, QPoint(10, 10));
    }
    EXPECT_EQ(clicked.count(), 2);
    // The picture is set under a selector that names the main window, so it applies only inside
    // that window.
    EXPECT_TRUE(bg->styleSheet().contains("#MainWnd #widget_ini #widget_bg"));
    EXPECT_EQ(area.checkBox(), area.checkboxWithLink()->checkBox());
}

TEST(SettingsButtonArea, PictureFollowsThePointer)
{
    launcherTestApp();
    MainWndIniArea area;
    area.resize(624, 436);
    area.show();
    // Positions from mapToGlobal and the real pointer placements below need the window on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QWidget* bg = child(&area, "widget_bg");
    QWidget* cb = child(&area, "widget_cb");
    // Where things are, asked anew at each step: the style may move them.
    auto overButton = [bg] { return bg->mapToGlobal(QPoint(5, 5)); };
    auto overCheckBox = [cb] { return cb->mapToGlobal(cb->rect().center()); };
    auto outside = [bg] { return bg->mapToGlobal(QPoint(-50, -50)); };

    // Moves the real pointer before sending the event, and fails if the platform cannot place it.
    // An ASSERT inside this lambda only returns from the lambda, not from the test.
    auto hover = [&](QEvent::Type type, const QPoint& global) {
        QCursor::setPos(global);
        ASSERT_EQ(QCursor::pos(), global) << "the platform cannot place the pointer";
        QHoverEvent event(type, bg->mapFromGlobal(global), bg->mapFromGlobal(global));
        QCoreApplication::sendEvent(bg, &event);
    };
    struct Step
    {
        QEvent::Type type;
        std::function<QPoint()> where;
        const char* picture;
    } steps[] = {
        {QEvent::HoverEnter, overButton, "settings_btn_hovrt.png"},
        {QEvent::HoverMove, overCheckBox, "settings_btn.png"},
        {QEvent::HoverMove, overButton, "settings_btn_hovrt.png"},
        {QEvent::HoverLeave, outside, "settings_btn.png"},
    };
    for (const Step& s : steps) {
        hover(s.type, s.where());
        EXPECT_EQ(picture(bg), s.picture) << int(s.type);
    }

    // Release: hovered when the pointer is still on the button, else normal.
    QCursor::setPos(overButton());
    QTest::mousePress(bg, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(bg, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // After a release, the picture depends on where the real pointer is, not on where the press
    // happened: the same press and release at (5, 5) give the hovered picture here and the normal
    // one below.
    EXPECT_EQ(picture(bg), "settings_btn_hovrt.png");
    QCursor::setPos(outside());
    QTest::mousePress(bg, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(bg, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(picture(bg), "settings_btn.png");
}
