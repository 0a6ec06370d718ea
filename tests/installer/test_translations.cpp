// The installer always loads its Chinese translation; each text must sit
// under the context of the class whose tr() shows it.
#include "installerapp.h"
#include "mainwindow.h"
#include "msgbox.h"
#include "setupwindows.h"
#include "unpacker.h"
#include "support/qrc_resources.h"
#include "support/ts_coverage.h"

#include <gtest/gtest.h>

#include <QTranslator>

// Resource registration cannot be spelled inside a namespace.
static void registerTranslation()
{
    Q_INIT_RESOURCE(zh_CN_i18n);
}

namespace {

struct Case
{
    const char* context;
    const char* source;
    const char* shown;
};

TEST(InstallerTranslation, ShowsChineseUnderTheCodesContexts)
{
    registerTranslation();
    QTranslator translator;
    ASSERT_TRUE(translator.load("://zh_CN.qm"));

    const Case cases[] = {
        {MainWindow::staticMetaObject.className(), "Install Path:", "安装路径："},
        {MainWindow::staticMetaObject.className(), "Add to the Start menu", "添加到“开始菜单”"},
        {MainWindow::staticMetaObject.className(), "Required:%1MB", "所需空间：%1MB"},
        {MainWindow::staticMetaObject.className(), "Nimbra is not installed, are you sure to quit?",
         "安装尚未完成，是否确定退出安装？"},
        {ProgressWnd::staticMetaObject.className(), "Installing", "正在安装..."},
        {FinishedWnd::staticMetaObject.className(), "Start", "打开启动器"},
        {Unpacker::staticMetaObject.className(), "Failed to unpack package.", "解压安装包失败。"},
        // "Okay" reads differently in the agreement dialog.
        {AgreementsDlg::staticMetaObject.className(), "Okay", "我知道了"},
        {MsgBox::staticMetaObject.className(), "Okay", "确认"},
        {"Utilities", "Cloud gaming launcher", "云游戏启动器"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translator.translate(c.context, c.source), QString::fromUtf8(c.shown))
            << c.context << " / " << c.source;
    }
}

// The folder chooser is Qt's own dialog: its texts come from Qt's
// translation, which the installer carries and loads beside its own.
TEST(InstallerTranslation, FolderChooserSpeaksTheWindowsLanguage)
{
    initInstallerResources();
    QTranslator qt;
    ASSERT_TRUE(qt.load("://qtbase_zh_CN.qm"));
    const Case cases[] = {
        {"QFileDialog", "Look in:", "查找范围："},
        {"QFileSystemModel", "Name", "名称"},
        {"QFileSystemModel", "Date Modified", "修改日期"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qt.translate(c.context, c.source), QString::fromUtf8(c.shown)) << c.context << " / " << c.source;
}

TEST(InstallerTranslation, EveryTextInTheSourcesIsTranslatedUnderItsContext)
{
    QString error;
    const QSet<TsText> found = sourceTexts(sourceRoot() + "/Installer", &error);
    ASSERT_FALSE(found.isEmpty()) << error.toStdString();
    const QSet<TsText> translated = tsTexts(sourceRoot() + "/Installer/i18n/zh_CN.ts", true);
    ASSERT_FALSE(translated.isEmpty());
    // The installer always shows Chinese, so no text is exempt.
    for (const TsText& t : found) {
        EXPECT_TRUE(translated.contains(t))
            << "untranslated: " << t.first.toStdString() << " / " << t.second.toStdString();
    }
}

}  // namespace
