// The settings store: "comm.ini" filled from the defaults, the per-user
// file layered over it, and auto start switched on at first run.
#include "component/inimanager.h"
#include "platform/osutil.h"

#include "support/launcher_app.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"

namespace {

// Fixture built on support::InstallationTest, which supplies `dir`.
// FirstRunWritesAllDefaultsAndSwitchesAutoStartOn asserts that no comm.ini exists and auto start
// is off when it begins, so each test expects a fresh installation directory.
class IniManagerTest : public support::InstallationTest
{
protected:
    // Must be the same name IniManager writes to, because the tests open this path with their own
    // QSettings to see what reached the disk.
    QString commPath() const { return dir.filePath("comm.ini"); }
};

}  // namespace

TEST_F(IniManagerTest, DefaultsTableHasEveryKeyWithItsKind)
{
    // defaultValues hands back the table by reference. Its count of 39 must move together with the
    // on-disk count checked in FirstRunWritesAllDefaultsAndSwitchesAutoStartOn.
    const QMap<QString, QVariant>& d = IniManager::defaultValues();
    EXPECT_EQ(d.size(), 39);
    // Each case pins the value and its QVariant type. A default stored as the string "60" would
    // not pass where the int 60 is expected.
    struct Case
    {
        const char* key;
        QVariant value;
    } cases[] = {
        {"app/version", QString("0.0.986")},
        {"login/keep", false},
        {"login/eula", true},
        {"host/dev_game_type", 7},
        {"game/picture_quality", 6},
        {"sys/close_panel_behavior", -1},
        {"sys/video_fps", QString("60")},
        {"sys/encodec", QString("nv-encoder = auto")},
        {"sys/max_resolution_height", 1200},
        {"sys/width_threshold_4k_m", QString("")},
        {"debug/ctrl_proto", 2},
        {"debug/dynamic_push_rate", true},
        {"debug/visible", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(d.contains(c.key));
        // The type is compared before the value, so a wrong kind shows up as its own failure. For
        // example, sys/video_fps must be a QString while sys/max_resolution_height must be an int.
        EXPECT_EQ(d.value(c.key).userType(), c.value.userType());
        EXPECT_EQ(d.value(c.key), c.value);
    }
    // Only the end of the path is fixed, so the host part of the update address may change.
    EXPECT_TRUE(d.value("sys/update_url").toString().endsWith("/client/update/win/launcher_updates"));
    // These keys must have no default. login/name, for instance, falls back to the caller's
    // default in UserValuesLayerOverComm only because comm does not hold it.
    for (const char* outside : {"login/name", "login/pwd", "debug/price", "debug/priceid"})
        EXPECT_FALSE(d.contains(outside)) << outside;
}

TEST_F(IniManagerTest, FirstRunWritesAllDefaultsAndSwitchesAutoStartOn)
{
    // Together these prove the next call is a first run: there is no file yet and auto start is
    // still off.
    ASSERT_FALSE(QFile::exists(commPath()));
    ASSERT_FALSE(OSUtil::isAutoStart());

    // The first-run work happens inside this call: the file is filled from the defaults and auto
    // start is switched on before it returns.
    QSettings* comm = IniManager::CommInstance();
    EXPECT_TRUE(OSUtil::isAutoStart());
    // Flushes the instance so that a second QSettings on the same path reads what it holds.
    comm->sync();

    QSettings onDisk(commPath(), QSettings::IniFormat);
    // Exactly the defaults reach the disk, with no extra keys.
    EXPECT_EQ(onDisk.allKeys().size(), 39);
    const QMap<QString, QVariant>& d = IniManager::defaultValues();
    for (auto it = d.constBegin(); it != d.constEnd(); ++it)
        EXPECT_EQ(onDisk.value(it.key()).toString(), it.value().toString()) << qPrintable(it.key());
}

TEST_F(IniManagerTest, ExistingFileGetsOnlyMissingKeysBack)
{
    {
        // The seed is scoped so that it is destroyed, and its values written, before CommInstance
        // opens the same file. An existing file is what makes this not a first run.
        QSettings seed(commPath(), QSettings::IniFormat);
        seed.setValue("sys/video_fps", "30");
        // This key has no default, so it must survive the merge untouched.
        seed.setValue("sys/serverip", "127.0.0.1");
    }
    QSettings* comm = IniManager::CommInstance();
    EXPECT_FALSE(OSUtil::isAutoStart());  // only a first run switches it on
    // An existing value wins over the default: "30" stays although the default is "60".
    EXPECT_EQ(comm->value("sys/video_fps").toString(), "30");
    EXPECT_EQ(comm->value("sys/serverip").toString(), "127.0.0.1");
    // The seed lacked this key, so the default of 500 was added.
    EXPECT_EQ(comm->value("debug/gop").toInt(), 500);

    // A key removed later comes back on the next access.
    comm->remove("debug/min_qp");
    IniManager::CommInstance();
    // The removed key is back with its default of 30, and the existing "30" for sys/video_fps is
    // left as it was.
    EXPECT_EQ(comm->value("debug/min_qp").toInt(), 30);
    EXPECT_EQ(comm->value("sys/video_fps").toString(), "30");
}

TEST_F(IniManagerTest, UserValuesLayerOverComm)
{
    // This is written to comm before the user store exists, so the user layer sees it as the
    // shared value.
    IniManager::CommInstance()->setValue("sys/resolution", "720p");
    IniManager::SetupUserInstance("alice", false);
    // UserInstance is the static pointer that each SetupUserInstance call replaces.
    IniManager* user = IniManager::UserInstance;
    ASSERT_NE(user, nullptr);
    // cleanPath on both sides keeps separator and "." differences from failing the check.
    EXPECT_EQ(QDir::cleanPath(user->fileName()),
              QDir::cleanPath(dir.filePath("userdata/alice/settings.ini")));

    // comm's value wins over whatever default the caller passes.
    EXPECT_EQ(user->value("sys/resolution", "1080p").toString(), "720p");
    // With no user entry and no caller default, comm's "60" comes through.
    EXPECT_EQ(user->value("sys/video_fps").toString(), "60");
    // Keys outside comm fall back to the caller.
    EXPECT_EQ(user->value("login/name", "nobody").toString(), "nobody");

    user->setValue("sys/resolution", "1440p");
    EXPECT_EQ(user->value("sys/resolution").toString(), "1440p");
    // QSettings::contains is named explicitly to skip IniManager's layering and ask the user file
    // itself.
    EXPECT_TRUE(user->QSettings::contains("sys/resolution"));

    // Writing comm's value removes the user's entry instead of storing it.
    user->setValue("sys/resolution", "720p");
    // Storing the same value as comm erases the user's override, so the user file keeps only real
    // differences. The int 6 at the next line matches comm's default in the same way.
    EXPECT_FALSE(user->QSettings::contains("sys/resolution"));
    user->setValue("game/picture_quality", 6);
    EXPECT_FALSE(user->QSettings::contains("game/picture_quality"));

    user->setValue("login/name", "alice");
    user->sync();
    QSettings onDisk(user->fileName(), QSettings::IniFormat);
    // After sync, only the key that comm lacks is left in the user file.
    EXPECT_EQ(onDisk.allKeys(), QStringList{"login/name"});
}

TEST_F(IniManagerTest, EachAccountHasItsOwnFile)
{
    // Each account gets userdata/<account>/settings.ini, and calling SetupUserInstance again
    // switches UserInstance to another file.
    IniManager::SetupUserInstance("alice", false);
    IniManager::UserInstance->setValue("sys/decoder", "on");
    IniManager::UserInstance->sync();
    IniManager::SetupUserInstance("bob", false);
    // The second account sees comm's "auto" and not the first account's "on".
    EXPECT_EQ(IniManager::UserInstance->value("sys/decoder").toString(), "auto");
    EXPECT_TRUE(QDir(dir.filePath("userdata/alice")).exists());
    EXPECT_TRUE(QDir(dir.filePath("userdata/bob")).exists());
    // The players' settings are this account's only.
    const QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const char* folder : {"userdata", "userdata/alice", "userdata/bob"})
        EXPECT_EQ(QFile::permissions(dir.filePath(folder)) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                  privateFolder)
            << folder;

    // Switching back reads the first account's file again, and its override returns.
    IniManager::SetupUserInstance("alice", false);
    EXPECT_EQ(IniManager::UserInstance->value("sys/decoder").toString(), "on");
}

TEST_F(IniManagerTest, UncreatableUserFolderStillGivesAStore)
{
    // A plain file named userdata makes it impossible to create the folders below it.
    QFile blocker(dir.filePath("userdata"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Setup must still give a store, and that store reads comm's default "auto".
    IniManager::SetupUserInstance("carol", false);
    ASSERT_NE(IniManager::UserInstance, nullptr);
    EXPECT_EQ(IniManager::UserInstance->value("sys/push_rate").toString(), "auto");
}
