// The program folder and the private temporary folder, plain and through
// the Qt programs' OSUtil calls.
#include "linux/appfolders.h"
#include "linux/proclist.h"
#include "linux/qtosutil.h"

#include "platform/platform_fixture.h"

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int modeOf(const std::string &path)
{
	struct stat st;
	return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

bool makeDir(const std::string &path)
{
	return QDir().mkpath(QString::fromStdString(path));
}

using AppFoldersTest = PlatformTest;

}  // namespace

TEST_F(AppFoldersTest, ProgramFolderIsWhereThisProgramLies)
{
	const std::string program = platform::programPath();
	ASSERT_FALSE(program.empty());
	EXPECT_EQ(platform::fileNameOf(program), "test_platform");
	EXPECT_EQ(platform::programFolder() + "/test_platform", program);
	EXPECT_EQ(QString::fromStdString(platform::programFolder()), QCoreApplication::applicationDirPath());
}

TEST_F(AppFoldersTest, FoldersEndWithExactlyOneSlash)
{
	EXPECT_TRUE(OSUtil::appDir().endsWith('/'));
	EXPECT_FALSE(OSUtil::appDir().endsWith("//"));
	const QString prog = QString::fromStdString(path("prog")) + "/";
	OSUtil::overrideAppDirForTesting(prog);
	EXPECT_EQ(OSUtil::appDir(), prog);
	OSUtil::overrideAppDirForTesting(QString());
	EXPECT_EQ(OSUtil::appDir(), QCoreApplication::applicationDirPath() + "/");

	ScopedEnv runtime("XDG_RUNTIME_DIR", dir().c_str());
	EXPECT_EQ(platform::privateTempFolder(), path("Nimbra"));
	EXPECT_EQ(OSUtil::tempDir(), QString::fromStdString(path("Nimbra")) + "/");
	EXPECT_EQ(OSUtil::tempDir("updates"), QString::fromStdString(path("Nimbra")) + "/updates/");
}

TEST_F(AppFoldersTest, PrivateTempFolderIsOwnedAndClosed)
{
	ASSERT_TRUE(makeDir(path("tmp")));
	ScopedEnv tmp("TMPDIR", (path("tmp") + "/").c_str());
	const std::string inTmp = path("tmp") + "/Nimbra-" + std::to_string(::getuid());
	{
		// An existing folder open to others is tightened.
		ScopedEnv runtime("XDG_RUNTIME_DIR", path("run").c_str());
		ASSERT_TRUE(makeDir(path("run/Nimbra")));
		::chmod(path("run/Nimbra").c_str(), 0755);
		EXPECT_EQ(platform::privateTempFolder(), path("run/Nimbra"));
		EXPECT_EQ(modeOf(path("run/Nimbra")), 0700);
	}
	{
		// A link planted in place of the folder is not followed.
		ScopedEnv runtime("XDG_RUNTIME_DIR", path("run2").c_str());
		ASSERT_TRUE(makeDir(path("run2")));
		ASSERT_TRUE(makeDir(path("elsewhere")));
		ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("run2/Nimbra").c_str()), 0);
		EXPECT_EQ(platform::privateTempFolder(), inTmp);
		EXPECT_EQ(modeOf(inTmp), 0700);
	}
	{
		// No runtime folder, or a relative one, goes to the temporary folder.
		ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
		EXPECT_EQ(platform::privateTempFolder(), inTmp);
		ScopedEnv relative("XDG_RUNTIME_DIR", "run");
		EXPECT_EQ(platform::privateTempFolder(), inTmp);
	}
	{
		// When the temporary folder is taken too, the home cache is next.
		ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
		ScopedEnv home("HOME", path("home").c_str());
		ASSERT_TRUE(makeDir(path("home/.cache")));
		ASSERT_EQ(::rmdir(inTmp.c_str()), 0);
		ASSERT_EQ(::symlink(path("elsewhere").c_str(), inTmp.c_str()), 0);
		bool ok = false;
		EXPECT_EQ(platform::privateTempFolder(&ok), path("home/.cache/Nimbra-tmp"));
		EXPECT_TRUE(ok);
		ASSERT_EQ(::rmdir(path("home/.cache/Nimbra-tmp").c_str()), 0);
		ASSERT_EQ(::rmdir(path("home/.cache").c_str()), 0);
		EXPECT_EQ(platform::privateTempFolder(&ok), path("home/.cache/Nimbra-tmp"));
		EXPECT_FALSE(ok);
	}
}
