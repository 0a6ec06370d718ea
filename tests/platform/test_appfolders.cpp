// The program folder and the private temporary folder, plain and through
// the Qt programs' OSUtil calls.
#include "linux/appfolders.h"
#include "linux/proclist.h"
#include "linux/qtosutil.h"

#include "platform/platform_fixture.h"

#include <QDir>

#include <fstream>
#include <functional>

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

// Removes a file, a link (not what it points to) or a folder with all in it.
void removeEntry(const std::string &path)
{
	struct stat st;
	if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		QDir(QString::fromStdString(path)).removeRecursively();
	else
		::unlink(path.c_str());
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
}

// When the temporary folder's name is taken by something unusable, the
// folder goes into the home's cache, which a fresh home gets; a link or
// another account's folder there is refused too, and a missing home is not
// made.
TEST_F(AppFoldersTest, HomeCacheIsTheLastResort)
{
	ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
	ASSERT_TRUE(makeDir(path("tmp")));
	ASSERT_TRUE(makeDir(path("elsewhere")));
	ScopedEnv tmp("TMPDIR", path("tmp").c_str());
	const std::string inTmp = path("tmp") + "/Nimbra-" + std::to_string(::getuid());
	const bool root = ::geteuid() == 0;
	const std::string elsewhere = path("elsewhere");
	const auto file = [](const std::string &p) { return bool(std::ofstream(p) << "x"); };
	const auto link = [&](const std::string &p) { return ::symlink(elsewhere.c_str(), p.c_str()) == 0; };
	const auto others = [](const std::string &p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), 65534, 65534) == 0; };
	const struct
	{
		const char *name;
		bool needsRoot;
		std::function<bool(const std::string &)> takeTmp;    // what holds the temporary folder's name
		std::function<bool(const std::string &)> takeCache;  // what holds the home cache's, or nothing
		bool made;
	} cases[] = {
		{"a file in the temporary folder", false, file, nullptr, true},
		{"a link in the temporary folder", false, link, nullptr, true},
		{"another account's folder in the temporary folder", true, others, nullptr, true},
		{"a link in the home cache too", false, file, link, false},
		{"another account's folder in the home cache too", true, file, others, false},
	};
	int skipped = 0;
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
		const auto &c = cases[i];
		SCOPED_TRACE(c.name);
		if (c.needsRoot && !root) {
			++skipped;
			continue;
		}
		removeEntry(inTmp);
		ASSERT_TRUE(c.takeTmp(inTmp));
		const std::string home = path("home") + std::to_string(i);
		ASSERT_TRUE(makeDir(home));
		ScopedEnv homeEnv("HOME", home.c_str());
		const std::string inCache = home + "/.cache/Nimbra-tmp";
		if (c.takeCache) {
			ASSERT_TRUE(makeDir(home + "/.cache"));
			ASSERT_TRUE(c.takeCache(inCache));
		}
		bool ok = !c.made;
		EXPECT_EQ(platform::privateTempFolder(&ok), inCache);
		EXPECT_EQ(ok, c.made);
		if (c.made) {
			EXPECT_EQ(modeOf(home + "/.cache"), 0700);
			EXPECT_EQ(modeOf(inCache), 0700);
		}
		EXPECT_TRUE(QDir(QString::fromStdString(elsewhere)).isEmpty());
	}
	{
		// A home that does not exist is not made.
		ScopedEnv homeEnv("HOME", path("missing").c_str());
		bool ok = true;
		EXPECT_EQ(platform::privateTempFolder(&ok), path("missing") + "/.cache/Nimbra-tmp");
		EXPECT_FALSE(ok);
		EXPECT_EQ(modeOf(path("missing")), -1);
	}
	if (skipped)
		GTEST_SKIP() << skipped << " cases need another account's folder, which only root can make";
}
