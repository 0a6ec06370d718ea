// The Chinese translation the launcher loads at start: texts must sit under
// the context of the class whose tr() shows them, or they never appear.
#include "gamecontroller.h"
#include "support/launcher_app.h"
#include "support/qrc_resources.h"
#include "support/ts_coverage.h"
#include "network/tcpsocketcontroller.h"
#include "network/websocketcontroller.h"
#include "ui/launchwaitingwnd.h"
#include "ui/loginwnd.h"
#include "ui/mainwnd/closebehaviordlg.h"
#include "ui/mainwnd/mainwnd.h"
#include "ui/mainwnd/paymentdlg.h"
#include "ui/msgbox.h"
#include "ui/networkcheckwnd.h"
#include "ui/settings/maininiwnd.h"
#include "ui/settings/maininiwnd4sys.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QRawFont>
#include <QLabel>
#include <QTranslator>

namespace {

struct Case
{
    const char* context;
    const char* source;
    const char* shown;
};

TEST(LauncherTranslation, ShowsChineseUnderTheCodesContexts)
{
    launcherTestApp();
    QTranslator translator;
    ASSERT_TRUE(translator.load("://i18n/zh_cn.qm"));

    const Case cases[] = {
        {LoginWnd::staticMetaObject.className(), "Varrick passport login", "Varrick通行证登录"},
        {LoginWnd::staticMetaObject.className(), "Accepted", "我同意"},
        {MainWnd::staticMetaObject.className(), "Sorry, the cloud point is run out.",
         "抱歉，云点消耗完了，期待再次与您相遇。"},
        {MainWnd::staticMetaObject.className(), "User $%1,", "用户%1，"},
        {TcpSocketController::staticMetaObject.className(), "Host Not Found Error", "当前网络无法访问"},
        {GameController::staticMetaObject.className(), "Host Not Found Error", "当前网络无法访问"},
        // Failures the player reads are sentences of the interface's language.
        {TcpSocketController::staticMetaObject.className(),
         "Cannot connect to the server. Check your network and try again.", "无法连接服务器，请检查网络后重试。"},
        {GameController::staticMetaObject.className(), "The game closed unexpectedly. Please start it again.",
         "游戏意外关闭，请重新启动。"},
        {GameController::staticMetaObject.className(),
         "The connection to the game service was lost. Please try again.", "与游戏服务的连接已断开，请重试。"},
        {MainIniWnd::staticMetaObject.className(), "Settings", "设置"},
        {MainWnd::staticMetaObject.className(), "Film quality", "尊享画质"},
        {MainWnd::staticMetaObject.className(), "Explorer quality", "探索画质"},
        {MainWnd::staticMetaObject.className(), "Efficiency quality", "畅享画质"},
        {MainWnd::staticMetaObject.className(), "Feedback submit ok.", "反馈提交成功。"},
        {WebSocketController::staticMetaObject.className(), "Tavi is maintaining.", "Nimbra正在维护中。"},
        {WebSocketController::staticMetaObject.className(), "initializeing game", "游戏初始化中"},
        {LaunchWaitingWnd::staticMetaObject.className(), "In the %1 queue, the current queue is %2.",
         "正在%1队列中，当前排队第%2位。"},
        {PaymentDlg::staticMetaObject.className(), "(Extra cloudpoint %1 point)", "(额外赠送%1点)"},
        {MainIniWnd4Sys::staticMetaObject.className(), "On", "开启"},
        // One source text, different wording per window.
        {MsgBox::staticMetaObject.className(), "Okay", "确定"},
        {NetworkCheckWnd::staticMetaObject.className(), "Retry", "重新测速"},
        {PaymentDlg::staticMetaObject.className(), "Retry", "重试"},
        {CloseBehaviorDlg::staticMetaObject.className(), "Exit", "退出程序"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translator.translate(c.context, c.source), QString::fromUtf8(c.shown))
            << c.context << " / " << c.source;
    }
    // A text the translation leaves alone falls back to the source.
    EXPECT_TRUE(translator.translate("IniWnd4Debug", "CBR").isEmpty());
}

TEST(LauncherTranslation, InstalledTranslatorReachesTheClassesOwnTr)
{
    launcherTestApp();
    QTranslator translator;
    ASSERT_TRUE(translator.load("://i18n/zh_cn.qm"));
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    const QString title = LoginWnd::tr("Varrick passport login");
    const QString alert = MainWnd::tr("Coming soon");
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(title, QString::fromUtf8("Varrick通行证登录"));
    EXPECT_EQ(alert, QString::fromUtf8("敬请期待"));
    EXPECT_EQ(LoginWnd::tr("Varrick passport login"), QString("Varrick passport login"));
}

TEST(LauncherTranslation, ChineseTextFindsAFontWithItsGlyphs)
{
    launcherTestApp();
    // The launcher asks for "黑体"; the system font lookup must fall back to
    // a face that has the glyphs, or every Chinese text shows as boxes.
    const QRawFont face = QRawFont::fromFont(QFont(QString::fromUtf8("黑体")), QFontDatabase::SimplifiedChinese);
    ASSERT_TRUE(face.isValid());
    // Without any such face Qt hands out a placeholder that draws boxes.
    EXPECT_TRUE(QFontDatabase().families(QFontDatabase::SimplifiedChinese).contains(face.familyName()))
        << "'" << face.familyName().toStdString() << "'";
    for (const QChar c : QString::fromUtf8("正在尊享画质队列中当前网络无法访问"))
        EXPECT_TRUE(face.supportsCharacter(c)) << QString(c).toStdString() << " in " << face.familyName().toStdString();
}

TEST(LauncherTranslation, QueueWindowNamesTheMainWindowsQualityInChinese)
{
    launcherTestApp();
    QTranslator translator;
    ASSERT_TRUE(translator.load("://i18n/zh_cn.qm"));
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    {
        // The main window hands the queue window its checked radio's text.
        LaunchWaitingWnd wnd(nullptr);
        wnd.onQueueChanged(QCoreApplication::translate("MainWnd", "Film quality"), 12);
        EXPECT_EQ(wnd.findChild<QLabel*>("label_waiting_info")->text(),
                  QString::fromUtf8("正在尊享画质队列中，当前排队第12位。"));
        EXPECT_EQ(wnd.findChild<QComboBox*>("comboBox_pq")->currentData().toInt(), 6);
    }
    QCoreApplication::removeTranslator(&translator);
}

// Texts the code shows whose Chinese is not given: they stay in English.
const TsText kUntranslated[] = {
    // The program's name.
    {"CMain", "Nimbra"},
    // Names of rate-control modes and media protocols on the debug page.
    {"IniWnd4Debug", "CBR"},
    {"IniWnd4Debug", "VBR"},
    {"IniWnd4Debug", "pellam"},
    {"IniWnd4Debug", "rtsp"},
};

TEST(LauncherTranslation, EveryTextInTheSourcesIsTranslatedUnderItsContext)
{
    QString error;
    const QSet<TsText> found = sourceTexts(sourceRoot() + "/launcher/src", &error);
    ASSERT_FALSE(found.isEmpty()) << error.toStdString();
    const QSet<TsText> translated = tsTexts(sourceRoot() + "/launcher/src/i18n/zh_cn.ts", true);
    ASSERT_FALSE(translated.isEmpty());
    QSet<TsText> exempt;
    for (const TsText& t : kUntranslated) {
        exempt.insert(t);
        // Once a text has its Chinese, it leaves this list.
        EXPECT_FALSE(translated.contains(t)) << "translated now: " << t.first.toStdString() << " / "
                                             << t.second.toStdString();
        // A stale exception hides nothing and should go.
        EXPECT_TRUE(found.contains(t)) << "no longer in the code: " << t.first.toStdString() << " / "
                                       << t.second.toStdString();
    }
    for (const TsText& t : found) {
        if (!exempt.contains(t)) {
            EXPECT_TRUE(translated.contains(t))
                << "untranslated: " << t.first.toStdString() << " / " << t.second.toStdString();
        }
    }
}

}  // namespace
