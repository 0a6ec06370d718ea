// The updater registers its resources at start: every file its .qrc lists,
// and every picture its style sheet names, must open afterwards.
#include "applog.h"
#include "cmain.h"

#include "support/launcher_app.h"
#include "support/qrc_resources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

namespace {

TEST(UpdaterResources, EveryListedFileAndStyledPictureOpensAfterTheProgramsSetUp)
{
    launcherTestApp();
    // The set-up's look, names and log file are the test's alone.
    const support::SavedApplicationSetUp before;
    struct CloseLog
    {
        ~CloseLog() { shutdownLogger(); }
    } closeLog;
    initUpdaterApp();
    // The set-up sends the log to its own file; tests keep Qt's default.
    qInstallMessageHandler(nullptr);
    const QVector<QrcEntry> entries = qrcEntries(sourceRoot() + "/Updater/updater.qrc");
    ASSERT_FALSE(entries.isEmpty());
    for (const QrcEntry& e : entries) {
        QFile res(e.resource);
        ASSERT_TRUE(res.open(QIODevice::ReadOnly)) << e.resource.toStdString();
        EXPECT_EQ(res.size(), QFileInfo(e.source).size()) << e.resource.toStdString();
    }
    QFile css(":/def.css");
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    for (const QString& url : styleSheetUrls(QString::fromUtf8(css.readAll())))
        EXPECT_FALSE(QImage(url).isNull()) << url.toStdString();
}

}  // namespace
