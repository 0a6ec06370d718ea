// The programs the launcher starts besides the streaming client (the probe,
// the updater for a check and for an update, the desktop's opener for a web
// page) get none of its files or sockets: each is a stand-in that reports
// its descriptors, started while the launcher's log file is open.
#include "component/applog.h"
#include "component/bandwidthprobe.h"
#include "onlineupdate/onlineupdate.h"
#include "platform/osutil.h"
#include "platform/webpageopener.h"

#include "support/launcher_app.h"
#include "support/qt_programs.h"
#include "support/scoped_env.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <functional>

namespace {

class ChildPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("app"));
        ASSERT_TRUE(QDir(root.path()).mkpath("run"));
        QFile::setPermissions(root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        OSUtil::overrideAppDirForTesting(root.filePath("app"));
    }
    void TearDown() override { OSUtil::overrideAppDirForTesting(QString()); }

    // A program in folder that reports into the file "fds" and ends.
    QString installReporter(const QString& folder, const QString& name)
    {
        const QString program = QDir(folder).filePath(name);
        support::writeShellProgram(program, "exec '" NC_BIN_DIR "/fd_report' '" + report() + "'");
        return program;
    }
    QString report() const { return root.filePath("fds"); }

    QTemporaryDir root;
    support::ScopedEnv runtime{"XDG_RUNTIME_DIR", QFile::encodeName(root.filePath("run")).constData()};
};

TEST_F(ChildPrograms, GetOnlyTheStandardDescriptors)
{
    const QString app = OSUtil::appDir();
    const QString path = root.filePath("path");
    ASSERT_TRUE(QDir().mkpath(path));
    installReporter(path, "xdg-open");
    const support::ScopedEnv searched("PATH", QFile::encodeName(path + ":/usr/bin:/bin").constData());

    const struct
    {
        const char* name;
        const char* program;
        std::function<void()> start;
    } ways[] = {
        {"probe", "linkprobe",
         [] {
             int bandwidth = 0, rtt = 0;
             runBandwidthProbe("127.0.0.1", 4000, &bandwidth, &rtt);
         }},
        {"update check", "updater",
         [] {
             OnlineUpdate update(nullptr);
             bool ended = false;
             QObject::connect(&update, &OnlineUpdate::sigCheckErr, [&] { ended = true; });
             update.checkUpdates("0.0.986", "http://127.0.0.1:1/version.json");
             spinUntil([&] { return ended; }, 30000);
         }},
        {"update", "updater", [] { OnlineUpdate(nullptr).startUpdate(); }},
        {"web page", nullptr,
         [] {
             WebPageOpener opener;
             opener.install();
             QDesktopServices::openUrl(QUrl("https://127.0.0.1:9/page"));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        QFile::remove(report());
        if (way.program)
            installReporter(app, way.program);
        {
            // Opened without close-on-exec, as ever.
            const auto log = initLogger(root.filePath("TaviLauncher.log"));
            way.start();
            spdlog::drop("app");
        }
        ASSERT_TRUE(spinUntil([&] { return QFile::exists(report()); }, 30000));
        QFile f(report());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "fds: 0 1 2\n");
    }
}

}  // namespace
