// Where an open folder lies now, and whether one resolved path lies inside
// another.
#include "linux/folderpath.h"

#include "platform/platform_fixture.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FolderPathTest = PlatformTest;

}  // namespace

TEST(FolderPath, InsideMeansTheRootOrBelowItNotANameThatStartsLikeIt)
{
	struct Case {
		const char *path;
		const char *root;
		bool inside;
	} cases[] = {
		{"/a/b", "/a/b", true},
		{"/a/b/c", "/a/b", true},
		{"/a/bc", "/a/b", false},
		{"/a", "/a/b", false},
		{"/a/b", "/", true},
		{"/a/b", "", false},
	};
	for (const Case &c : cases) EXPECT_EQ(platform::pathInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

// The path follows the folder itself: its resolved place, where it was
// moved to, and nothing once it is removed.
TEST_F(FolderPathTest, DescriptorPathFollowsTheFolder)
{
	ASSERT_EQ(mkdir(path("real").c_str(), 0700), 0);
	ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
	char resolved[PATH_MAX];
	ASSERT_NE(realpath(dir().c_str(), resolved), nullptr);
	const std::string root = resolved;

	const int fd = open(path("link").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(platform::descriptorPath(fd), root + "/real");
	ASSERT_EQ(rename(path("real").c_str(), path("moved").c_str()), 0);
	EXPECT_EQ(platform::descriptorPath(fd), root + "/moved");
	ASSERT_EQ(rmdir(path("moved").c_str()), 0);
	EXPECT_EQ(platform::descriptorPath(fd), "");
	close(fd);
	EXPECT_EQ(platform::descriptorPath(fd), "");
}
