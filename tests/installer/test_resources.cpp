// The installer's resources live in its library: the program registers them
// at start, or the window shows no style, no pictures and no agreement.
#include "installerapp.h"
#include "launcher/qrc_resources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

namespace {

TEST(InstallerResources, EveryListedFileOpensAfterTheProgramsSetUp)
{
    initInstallerResources();
    const QVector<QrcEntry> entries = qrcEntries(sourceRoot() + "/Installer/installer.qrc");
    ASSERT_FALSE(entries.isEmpty());
    for (const QrcEntry& e : entries) {
        QFile res(e.resource);
        ASSERT_TRUE(res.open(QIODevice::ReadOnly)) << e.resource.toStdString();
        EXPECT_EQ(res.size(), QFileInfo(e.source).size()) << e.resource.toStdString();
        if (e.resource.endsWith(".png"))
            EXPECT_FALSE(QImage(e.resource).isNull()) << e.resource.toStdString();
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

}  // namespace
