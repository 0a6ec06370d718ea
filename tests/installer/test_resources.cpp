// The installer's resources live in its library: the program registers them
// at start, or the window shows no style, no pictures and no agreement.
#include "installerapp.h"
#include "setupwindows.h"
#include "support/qrc_resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QRawFont>
#include <QTextBrowser>
#include <QTranslator>
#include <QImage>

namespace {

void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char arg0[] = "test_installer";
    static char* argv[] = {arg0, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

TEST(InstallerResources, EveryListedFileOpensAfterTheProgramsSetUp)
{
    initInstallerResources();
    const QVector<QrcEntry> entries = qrcEntries(sourceRoot() + "/Installer/installer.qrc");
    ASSERT_FALSE(entries.isEmpty());
    for (const QrcEntry& e : entries) {
        QFile res(e.resource);
        ASSERT_TRUE(res.open(QIODevice::ReadOnly)) << e.resource.toStdString();
        EXPECT_EQ(res.size(), QFileInfo(e.source).size()) << e.resource.toStdString();
        if (e.resource.endsWith(".png")) {
            EXPECT_FALSE(QImage(e.resource).isNull()) << e.resource.toStdString();
        }
    }
    QFile agreement(":/agreements.txt");
    ASSERT_TRUE(agreement.open(QIODevice::ReadOnly));
    EXPECT_GT(agreement.size(), 100);
    EXPECT_TRUE(QFile::exists("://zh_CN.qm"));
    EXPECT_FALSE(QImage("://app.ico").isNull());
}

TEST(InstallerResources, EveryPictureTheStyleSheetNamesExists)
{
    initInstallerResources();
    QFile css(":/def.css");
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    const QStringList urls = styleSheetUrls(QString::fromUtf8(css.readAll()));
    ASSERT_FALSE(urls.isEmpty());
    for (const QString& url : urls)
        EXPECT_FALSE(QImage(url).isNull()) << url.toStdString();
}

TEST(InstallerResources, AgreementDialogShowsTheAgreementInTheWindowsLanguage)
{
    ensureApp();
    initInstallerResources();
    {
        AgreementsDlg dlg;
        const QString text = dlg.browser()->toPlainText();
        EXPECT_TRUE(text.contains("Nimbra"));
        EXPECT_TRUE(text.contains("agreement"));
    }
    // With the Chinese translation in, the agreement is the Chinese one, not
    // English clauses under a Chinese window.
    QTranslator translator;
    ASSERT_TRUE(translator.load("://zh_CN.qm"));
    QCoreApplication::installTranslator(&translator);
    {
        AgreementsDlg dlg;
        const QString text = dlg.browser()->toPlainText();
        EXPECT_TRUE(text.contains(QString::fromUtf8("协议")));
        EXPECT_FALSE(text.contains("agreement"));
    }
    QCoreApplication::removeTranslator(&translator);
}

TEST(InstallerResources, ChineseTextFindsAFontWithItsGlyphs)
{
    ensureApp();
    // The installer asks for "Microsoft Yahei"; the system font lookup must
    // fall back to a face with the glyphs, or its texts show as boxes.
    const QRawFont face = QRawFont::fromFont(QFont("Microsoft Yahei"), QFontDatabase::SimplifiedChinese);
    ASSERT_TRUE(face.isValid());
    // Without any such face Qt hands out a placeholder that draws boxes.
    EXPECT_TRUE(QFontDatabase().families(QFontDatabase::SimplifiedChinese).contains(face.familyName()))
        << "'" << face.familyName().toStdString() << "'";
    for (const QChar c : QString::fromUtf8("安装路径：添加到“开始菜单”我知道了"))
        EXPECT_TRUE(face.supportsCharacter(c)) << QString(c).toStdString() << " in " << face.familyName().toStdString();
}

}  // namespace
