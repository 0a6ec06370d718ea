// The launcher's resources are compiled into its library and registered by
// its start-up: every file its .qrc lists, and every picture its style sheet
// names, must open afterwards.
#include "support/qrc_resources.h"
#include "support/launcher_app.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>

namespace {

// Collects every .qrc file under the launcher's source folder, subfolders included, so a new
// resource file is checked without any change here.
QStringList launcherQrcFiles()
{
    QStringList files;
    QDirIterator it(sourceRoot() + "/launcher/src", {"*.qrc"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

TEST(LauncherResources, EveryListedFileOpensAfterTheProgramsSetUp)
{
    launcherTestApp();  // runs initLauncherResources
    const QStringList qrcs = launcherQrcFiles();
    // With a wrong source root the loop below would find nothing and pass; needing at least six
    // files makes that case fail.
    ASSERT_GE(qrcs.size(), 6);
    for (const QString& qrc : qrcs) {
        const QVector<QrcEntry> entries = qrcEntries(qrc);
        EXPECT_FALSE(entries.isEmpty()) << qrc.toStdString();
        for (const QrcEntry& e : entries) {
            QFile res(e.resource);
            ASSERT_TRUE(res.open(QIODevice::ReadOnly)) << e.resource.toStdString();
            // The opened resource must have the same byte size as the file it was compiled from.
            EXPECT_EQ(res.size(), QFileInfo(e.source).size()) << e.resource.toStdString();
            if (e.resource.endsWith(".png")) {
                // Pictures must also decode, not only open.
                EXPECT_FALSE(QImage(e.resource).isNull()) << e.resource.toStdString();
            }
        }
    }
    EXPECT_TRUE(QFile::exists("://i18n/zh_cn.qm"));
}

TEST(LauncherResources, EveryPictureTheStyleSheetNamesExists)
{
    launcherTestApp();
    QFile qss(":/def.qss");
    ASSERT_TRUE(qss.open(QIODevice::ReadOnly));
    // Every picture path taken from the sheet must decode. An empty list fails, so a sheet that
    // names none cannot pass.
    const QStringList urls = styleSheetUrls(QString::fromUtf8(qss.readAll()));
    ASSERT_FALSE(urls.isEmpty());
    for (const QString& url : urls)
        EXPECT_FALSE(QImage(url).isNull()) << url.toStdString();
}

}  // namespace
