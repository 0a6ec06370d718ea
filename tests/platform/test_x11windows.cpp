// The X11 window layer against a real desktop: Xvfb on a free display with
// openbox managing it, and windows this test creates on its own connections
// standing in for other programs. Skipped where Xvfb or openbox is missing.
#include "linux/x11windows.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include "support/compositor_standin.h"
#include "support/scoped_env.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using support::ScopedEnv;

bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (!done()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

bool onPath(const char *program)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	size_t start = 0;
	while (start <= dirs.size()) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		const std::string file = dirs.substr(start, end - start) + "/" + program;
		if (::access(file.c_str(), X_OK) == 0)
			return true;
		start = end + 1;
	}
	return false;
}

// Starts a program with extra environment entries; its output goes to
// outFd when given (else /dev/null). Returns the pid, -1 on failure.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv, int outFd = -1)
{
	std::vector<std::string> env(extraEnv);
	for (char **e = environ; *e; ++e) {
		const std::string entry = *e;
		bool replaced = false;
		for (const std::string &x : extraEnv)
			replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
		if (!replaced)
			env.push_back(entry);
	}
	std::vector<char *> cargv, cenv;
	for (const std::string &a : argv)
		cargv.push_back(const_cast<char *>(a.c_str()));
	cargv.push_back(nullptr);
	for (const std::string &e : env)
		cenv.push_back(const_cast<char *>(e.c_str()));
	cenv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	if (outFd >= 0)
		posix_spawn_file_actions_adddup2(&actions, outFd, 1);
	else
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t pid = -1;
	if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

void stop(pid_t &pid)
{
	if (pid <= 0)
		return;
	::kill(pid, SIGTERM);
	int status = 0;
	::waitpid(pid, &status, 0);
	pid = -1;
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
	xcb_intern_atom_reply_t *r =
		xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
	const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
	std::free(r);
	return a;
}

xcb_window_t rootOf(xcb_connection_t *c)
{
	return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Another program's top-level window: its own connection, the title and
// pid it is given, and a thread that reads its events and notes a
// WM_DELETE_WINDOW message.
class HelperWindow {
public:
	struct Options {
		std::string netWmName;   // UTF-8, "" for none
		std::string legacyName;  // WM_NAME (Latin-1), "" for none
		uint32_t pid = 0;        // _NET_WM_PID, 0 for none
		bool deleteProtocol = true;
		bool mapped = true;
	};

	HelperWindow(const std::string &display, const Options &o)
	{
		m_conn = xcb_connect(display.c_str(), nullptr);
		if (xcb_connection_has_error(m_conn))
			return;
		const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
		m_window = xcb_generate_id(m_conn);
		const uint32_t mask = XCB_CW_EVENT_MASK;
		const uint32_t values[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
		xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, screen->root, 10, 10, 200, 120, 0,
			XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
		m_protocols = internAtom(m_conn, "WM_PROTOCOLS");
		m_delete = internAtom(m_conn, "WM_DELETE_WINDOW");
		if (!o.netWmName.empty())
			xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, internAtom(m_conn, "_NET_WM_NAME"),
				internAtom(m_conn, "UTF8_STRING"), 8, uint32_t(o.netWmName.size()),
				o.netWmName.data());
		if (!o.legacyName.empty())
			xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
				uint32_t(o.legacyName.size()), o.legacyName.data());
		if (o.pid)
			xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, internAtom(m_conn, "_NET_WM_PID"),
				XCB_ATOM_CARDINAL, 32, 1, &o.pid);
		if (o.deleteProtocol)
			xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, m_protocols, XCB_ATOM_ATOM, 32, 1,
				&m_delete);
		if (o.mapped)
			xcb_map_window(m_conn, m_window);
		xcb_flush(m_conn);
		m_reader = std::thread([this] { readEvents(); });
	}

	~HelperWindow()
	{
		m_stop = true;
		if (m_reader.joinable())
			m_reader.join();
		xcb_disconnect(m_conn);
	}

	bool ok() const { return m_window != 0; }
	xcb_window_t id() const { return m_window; }
	bool askedToClose() const { return m_askedToClose; }
	// The server ended the connection (a killed client).
	bool disconnected() const { return m_disconnected; }

private:
	void readEvents()
	{
		pollfd p = {xcb_get_file_descriptor(m_conn), POLLIN, 0};
		while (!m_stop) {
			while (xcb_generic_event_t *ev = xcb_poll_for_event(m_conn)) {
				if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
					auto *cm = reinterpret_cast<xcb_client_message_event_t *>(ev);
					if (cm->type == m_protocols && cm->data.data32[0] == m_delete)
						m_askedToClose = true;
				}
				std::free(ev);
			}
			if (xcb_connection_has_error(m_conn)) {
				m_disconnected = true;
				return;
			}
			::poll(&p, 1, 20);
		}
	}

	xcb_connection_t *m_conn = nullptr;
	xcb_window_t m_window = 0;
	xcb_atom_t m_protocols = 0;
	xcb_atom_t m_delete = 0;
	std::thread m_reader;
	std::atomic<bool> m_stop{false};
	std::atomic<bool> m_askedToClose{false};
	std::atomic<bool> m_disconnected{false};
};

// One X server with openbox for the whole suite.
class X11WindowsTest : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if (!onPath("Xvfb") || !onPath("openbox")) {
			s_skipReason = "Xvfb or openbox not installed";
			return;
		}
		int fds[2];
		if (::pipe2(fds, O_CLOEXEC) != 0)
			return;
		s_xvfb = spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, {}, fds[1]);
		::close(fds[1]);
		std::string number;
		pollfd p = {fds[0], POLLIN, 0};
		char buf[16];
		while (number.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
			const ssize_t n = ::read(fds[0], buf, sizeof(buf));
			if (n <= 0)
				break;
			number.append(buf, size_t(n));
		}
		::close(fds[0]);
		if (number.find('\n') == std::string::npos)
			return;
		s_display = ":" + number.substr(0, number.find('\n'));

		char cache[] = "/tmp/x11windows-XXXXXX";
		if (::mkdtemp(cache))
			s_cacheDir = cache;
		s_openbox = spawn({"openbox", "--sm-disable"},
			{"DISPLAY=" + s_display, "XDG_CACHE_HOME=" + s_cacheDir});
		// The manager is up once it names its check window on the root.
		xcb_connection_t *c = xcb_connect(s_display.c_str(), nullptr);
		if (!xcb_connection_has_error(c)) {
			const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
			s_ready = waitFor([&] {
				xcb_get_property_reply_t *r = xcb_get_property_reply(
					c, xcb_get_property(c, 0, rootOf(c), check, XCB_ATOM_WINDOW, 0, 1), nullptr);
				const bool up = r && xcb_get_property_value_length(r) == 4;
				std::free(r);
				return up;
			});
		}
		xcb_disconnect(c);
	}

	static void TearDownTestSuite()
	{
		stop(s_openbox);
		stop(s_xvfb);
		if (!s_cacheDir.empty())
			std::system(("rm -rf '" + s_cacheDir + "'").c_str());
	}

	void SetUp() override
	{
		if (!s_skipReason.empty())
			GTEST_SKIP() << s_skipReason;
		ASSERT_TRUE(s_ready) << "Xvfb with openbox did not come up";
		m_env.reset(new ScopedEnv("DISPLAY", s_display.c_str()));
	}

	// Waits for done while touching a root property on every look: a
	// manager can hold a request it has already read (during start-up, or
	// under load) until the next event wakes it.
	static bool settle(const std::function<bool()> &done, int ms = 10000)
	{
		xcb_connection_t *c = xcb_connect(s_display.c_str(), nullptr);
		const xcb_atom_t nudge = internAtom(c, "_X11WINDOWS_TEST_NUDGE");
		uint32_t count = 0;
		const bool settled = waitFor([&] {
			++count;
			xcb_change_property(c, XCB_PROP_MODE_REPLACE, rootOf(c), nudge, XCB_ATOM_CARDINAL, 32, 1, &count);
			xcb_flush(c);
			return done();
		},
			ms);
		xcb_disconnect(c);
		return settled;
	}

	// Waits until the manager lists the window in _NET_CLIENT_LIST.
	static bool managed(xcb_window_t w)
	{
		xcb_connection_t *c = xcb_connect(s_display.c_str(), nullptr);
		const xcb_atom_t list = internAtom(c, "_NET_CLIENT_LIST");
		const bool listed = settle([&] {
			xcb_get_property_reply_t *r = xcb_get_property_reply(
				c, xcb_get_property(c, 0, rootOf(c), list, XCB_ATOM_WINDOW, 0, 1024), nullptr);
			bool found = false;
			if (r) {
				const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
				for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
					found = found || ids[i] == w;
			}
			std::free(r);
			return found;
		});
		xcb_disconnect(c);
		return listed;
	}

	static std::string s_display;
	static std::string s_skipReason;
	static std::string s_cacheDir;
	static pid_t s_xvfb;
	static pid_t s_openbox;
	static bool s_ready;
	std::unique_ptr<ScopedEnv> m_env;
};

std::string X11WindowsTest::s_display;
std::string X11WindowsTest::s_skipReason;
std::string X11WindowsTest::s_cacheDir;
pid_t X11WindowsTest::s_xvfb = -1;
pid_t X11WindowsTest::s_openbox = -1;
bool X11WindowsTest::s_ready = false;

}  // namespace

TEST(X11WindowsNoDisplay, EveryLookupFindsNothing)
{
	// Unset, empty, and a display nobody serves.
	for (const char *display : {static_cast<const char *>(nullptr), "", ":9731"}) {
		ScopedEnv env("DISPLAY", display);
		platform::X11Display d;
		EXPECT_FALSE(d.isOpen());
		EXPECT_TRUE(d.topLevels(true).empty());
		EXPECT_EQ(0u, d.findByTitle("p1.png"));
		EXPECT_EQ(0u, d.findByPid(::getpid()));
		EXPECT_EQ(0u, d.activeWindow());
		EXPECT_FALSE(d.requestClose(0x400001));
		EXPECT_FALSE(platform::closeWindowByTitle("p1.png"));
		EXPECT_FALSE(platform::raiseProcessWindow(::getpid()));
	}
}

TEST_F(X11WindowsTest, FindsWindowsByUtf8TitleLegacyNameAndWithdrawn)
{
	HelperWindow utf8(s_display, {"图片 p1.png", "ignored", 0, true, true});
	HelperWindow legacy(s_display, {"", "caf\xe9.png", 0, true, true});
	HelperWindow withdrawn(s_display, {"tray.png", "", 0, true, false});
	ASSERT_TRUE(utf8.ok() && legacy.ok() && withdrawn.ok());
	ASSERT_TRUE(managed(utf8.id()));
	ASSERT_TRUE(managed(legacy.id()));

	platform::X11Display d;
	ASSERT_TRUE(d.isOpen());
	EXPECT_EQ(utf8.id(), d.findByTitle("图片 p1.png"));
	EXPECT_EQ("图片 p1.png", d.title(utf8.id()));
	// WM_NAME is Latin-1 and reads back as UTF-8.
	EXPECT_EQ(legacy.id(), d.findByTitle("caf\xc3\xa9.png"));
	EXPECT_EQ(withdrawn.id(), d.findByTitle("tray.png"));
	// Whole titles only: no prefix, no other case.
	for (const char *absent : {"p1.png", "图片", "图片 P1.PNG", "ignored", "nothing.png", ""})
		EXPECT_EQ(0u, d.findByTitle(absent)) << absent;
}

TEST_F(X11WindowsTest, CloseByTitleSendsDeleteWindowToThatWindowOnly)
{
	HelperWindow target(s_display, {"p1.png", "", 0, true, true});
	HelperWindow other(s_display, {"p2.png", "", 0, true, true});
	ASSERT_TRUE(target.ok() && other.ok());
	ASSERT_TRUE(managed(target.id()));
	ASSERT_TRUE(managed(other.id()));

	EXPECT_FALSE(platform::closeWindowByTitle("p9.png"));
	EXPECT_TRUE(platform::closeWindowByTitle("p1.png"));
	EXPECT_TRUE(settle([&] { return target.askedToClose(); }));
	EXPECT_FALSE(other.askedToClose());
	EXPECT_FALSE(target.disconnected());
}

TEST_F(X11WindowsTest, WindowOutsideTheDeleteProtocolIsLeftOpen)
{
	HelperWindow stubborn(s_display, {"p3.png", "", 0, false, true});
	ASSERT_TRUE(stubborn.ok());
	ASSERT_TRUE(managed(stubborn.id()));
	EXPECT_FALSE(platform::closeWindowByTitle("p3.png"));
	// Its program keeps its connection and the window stays listed.
	EXPECT_FALSE(settle([&] { return stubborn.disconnected(); }, 500));
	EXPECT_TRUE(managed(stubborn.id()));
}

TEST_F(X11WindowsTest, RaiseByProcessMakesItsWindowActive)
{
	// Pids the windows claim; no such processes need to exist.
	const uint32_t firstPid = 4000001, secondPid = 4000002;
	HelperWindow first(s_display, {"repair", "", firstPid, true, true});
	ASSERT_TRUE(first.ok());
	ASSERT_TRUE(managed(first.id()));
	HelperWindow second(s_display, {"game", "", secondPid, true, true});
	ASSERT_TRUE(second.ok());
	ASSERT_TRUE(managed(second.id()));

	platform::X11Display d;
	EXPECT_EQ(first.id(), d.findByPid(firstPid));
	EXPECT_EQ(secondPid, uint32_t(d.windowPid(second.id())));
	// The newer window takes the focus when it is mapped.
	ASSERT_TRUE(settle([&] { return d.activeWindow() == second.id(); }));

	EXPECT_FALSE(platform::raiseProcessWindow(4000003));
	EXPECT_FALSE(platform::raiseProcessWindow(0));
	EXPECT_TRUE(platform::raiseProcessWindow(firstPid));
	EXPECT_TRUE(settle([&] { return d.activeWindow() == first.id(); }));
	// Topmost first: the raised window leads the stacking order.
	EXPECT_TRUE(settle([&] {
		const std::vector<platform::X11Window> order = d.topLevels();
		return !order.empty() && order.front() == first.id();
	}));
}

// A window manager is no compositor (openbox runs here); a program that
// owns the screen's compositor selection is one while it owns it.
TEST_F(X11WindowsTest, ACompositorIsTheOwnerOfItsSelection)
{
	platform::X11Display d;
	EXPECT_FALSE(d.compositorRunning());
	{
		support::CompositorStandIn compositor;
		ASSERT_TRUE(compositor.owns());
		EXPECT_TRUE(d.compositorRunning());
	}
	EXPECT_FALSE(d.compositorRunning());
}
