// The instance lock: every holder counts, in this process and in others,
// and the Qt programs' OSUtil calls over it.
#include "linux/instancelock.h"
#include "linux/qtosutil.h"

#include "platform/platform_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process that takes the lock, says whether it existed, and holds it
// until told to leave.
class LockHolderProcess {
public:
	explicit LockHolderProcess(const std::string &path)
	{
		int up[2], down[2];
		if (::pipe(up) != 0 || ::pipe(down) != 0)
			return;
		m_pid = ::fork();
		if (m_pid == 0) {
			::close(up[0]);
			::close(down[1]);
			platform::InstanceLock lock;
			bool existed = false;
			const char answer = !lock.acquire(path, &existed) ? 'f' : existed ? 'y' :
																				'n';
			(void)!::write(up[1], &answer, 1);
			char leave;
			(void)!::read(down[0], &leave, 1);
			::_exit(0);
		}
		::close(up[1]);
		::close(down[0]);
		m_answerFd = up[0];
		m_leaveFd = down[1];
	}
	~LockHolderProcess() { leave(); }

	// 'y' it saw another holder, 'n' it did not, 'f' it could not open.
	char answer()
	{
		char c = '?';
		if (::read(m_answerFd, &c, 1) != 1)
			return '?';
		return c;
	}
	void leave()
	{
		if (m_pid <= 0)
			return;
		::close(m_leaveFd);
		::close(m_answerFd);
		int status = 0;
		::waitpid(m_pid, &status, 0);
		m_pid = -1;
	}

private:
	pid_t m_pid = -1;
	int m_answerFd = -1;
	int m_leaveFd = -1;
};

class InstanceLockTest : public PlatformTest {
protected:
	std::string lockPath(const char *name) const { return platform::instanceLockPath(dir() + "/", name); }
};

}  // namespace

TEST_F(InstanceLockTest, PathJoinsFolderAndNameWithoutSlashes)
{
	EXPECT_EQ(platform::instanceLockPath("/run/x/", "NimbraMutex"), "/run/x/NimbraMutex.lock");
	EXPECT_EQ(platform::instanceLockPath("/run/x/", "a/b/c"), "/run/x/a_b_c.lock");
}

TEST_F(InstanceLockTest, EveryHolderInThisProcessCounts)
{
	platform::InstanceLock first, second, third, other;
	bool existed = true;
	ASSERT_TRUE(first.acquire(lockPath("M"), &existed));
	EXPECT_FALSE(existed);
	ASSERT_TRUE(second.acquire(lockPath("M"), &existed));
	EXPECT_TRUE(existed);
	// The duplicate still holds the name after the first has gone.
	first.release();
	ASSERT_TRUE(third.acquire(lockPath("M"), &existed));
	EXPECT_TRUE(existed);
	ASSERT_TRUE(other.acquire(lockPath("Other"), &existed));
	EXPECT_FALSE(existed);
	second.release();
	third.release();
	third.release();  // twice is harmless
	ASSERT_TRUE(first.acquire(lockPath("M"), &existed));
	EXPECT_FALSE(existed);
}

TEST_F(InstanceLockTest, ReacquiringLeavesTheEarlierFileAndAFailureKeepsIt)
{
	platform::InstanceLock lock, probe;
	bool existed = true;
	ASSERT_TRUE(lock.acquire(lockPath("A"), &existed));
	EXPECT_FALSE(existed);
	// A lock file that cannot be made keeps what was held.
	errno = 0;
	EXPECT_FALSE(lock.acquire(dir() + "/missing/B.lock", &existed));
	EXPECT_EQ(errno, ENOENT);
	EXPECT_TRUE(lock.isOpen());
	ASSERT_TRUE(probe.acquire(lockPath("A"), &existed));
	EXPECT_TRUE(existed);
	probe.release();
	// Moving to another name lets the first go.
	ASSERT_TRUE(lock.acquire(lockPath("B"), &existed));
	ASSERT_TRUE(probe.acquire(lockPath("A"), &existed));
	EXPECT_FALSE(existed);
}

TEST_F(InstanceLockTest, HoldersInOtherProcessesCount)
{
	const std::string path = lockPath("TwoProcesses");
	{
		// Another process first: this one sees it, and is seen in turn.
		LockHolderProcess first(path);
		ASSERT_EQ(first.answer(), 'n');
		platform::InstanceLock mine;
		bool existed = false;
		ASSERT_TRUE(mine.acquire(path, &existed));
		EXPECT_TRUE(existed);
		first.leave();
		LockHolderProcess third(path);
		EXPECT_EQ(third.answer(), 'y');
	}
	// Once every holder has gone, the name is free again.
	LockHolderProcess again(path);
	EXPECT_EQ(again.answer(), 'n');
	again.leave();
	platform::InstanceLock mine;
	bool existed = true;
	ASSERT_TRUE(mine.acquire(path, &existed));
	EXPECT_FALSE(existed);
}

TEST_F(InstanceLockTest, OSUtilMutexSeesEveryOtherHolder)
{
	ScopedEnv runtime("XDG_RUNTIME_DIR", dir().c_str());
	EXPECT_FALSE(OSUtil::createSingleInstanceMutex("TaviTestMutex"));
	// The first holder is still open while the second call looks.
	EXPECT_TRUE(OSUtil::createSingleInstanceMutex("TaviTestMutex"));
	// And the second is still there for a third.
	EXPECT_TRUE(OSUtil::createSingleInstanceMutex("TaviTestMutex"));
	OSUtil::closeSingleInstanceMutex();
	EXPECT_FALSE(OSUtil::createSingleInstanceMutex("TaviTestMutex"));
	EXPECT_FALSE(OSUtil::createSingleInstanceMutex("OtherMutex"));
	OSUtil::closeSingleInstanceMutex();
	OSUtil::closeSingleInstanceMutex();  // closing twice is harmless
	EXPECT_TRUE(QFile::exists(QString::fromStdString(dir()) + "/Nimbra/TaviTestMutex.lock"));
}
