// bench_rest: the client programs at rest and at start, each beside a plain
// program doing the same in the same run.
//
// playwire against ffplay (Debian's ffmpeg package), both showing the same
// H.264 clip (640x360, 30 frames a second, 120 frames, no audio):
//  - first frame: from the start of the process to the clip's picture on the
//    screen (playwire gets the clip from the loopback streaming server,
//    ffplay reads it from a file);
//  - resident size while the clip plays, 2.5 s after the first frame;
//  - idle CPU once the clip has ended and nothing arrives any more: playwire
//    connected to a server that sends nothing, ffplay holding its last frame;
//    the CPU time of all the process's threads over the measured seconds (the
//    scheduler's own count, not clock ticks: a process at rest runs for only
//    a few ticks), in percent of one core.
// Nimbra against a Qt hello-world (bench_qt_hello: a QApplication with the
// attributes Nimbra sets, so widgets paint through the raster engine and no GL
// driver is loaded, and one QWidget): the time from the start of the process
// to its first window on the screen, and the main thread's CPU time until
// then.
//
// Everything runs on one Xvfb server the benchmark starts (1280x720, black
// background); a window counts as shown when its pixels are on the screen.
// The project's program and the anchor take turns within each run (the order
// alternates); every row prints min/median/max over the runs, and the ratio
// row the min/median/max of the per-run ratios.
//
// Usage: bench_rest [--runs N] [--idle-seconds S] [--no-nimbra] [--no-playwire]
//                   [--bin DIR] [--threads]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeStreamingServer.h"
#include "support/loopback_media.h"
#include "utility.h"

namespace {

typedef std::chrono::steady_clock Clock;

const char kToken[] = "bench-session";
const char kUser[] = "player";
const int kScreenWidth = 1280;
const int kScreenHeight = 720;
const int kVideoWidth = 640;
const int kVideoHeight = 360;
const double kClipSeconds = 120.0 / 30.0;

double msSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

//---------------------------------------------------------------------
// processes
//---------------------------------------------------------------------
struct Child {
	pid_t pid = -1;
	Clock::time_point started;
};

// Starts argv[0] in the folder with the environment changes (an empty value
// removes the variable); its output goes to the log file.
Child spawn(const std::vector<std::string> &argv, const std::string &folder,
	const std::map<std::string, std::string> &env, const std::string &log)
{
	Child child;
	child.started = Clock::now();
	child.pid = fork();
	if (child.pid == 0) {
		setpgid(0, 0);
		for (const auto &entry : env) {
			if (entry.second.empty()) unsetenv(entry.first.c_str());
			else setenv(entry.first.c_str(), entry.second.c_str(), 1);
		}
		if (chdir(folder.c_str()) != 0) _exit(127);
		int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
		int in = open("/dev/null", O_RDONLY);
		if (out >= 0) {
			dup2(out, 1);
			dup2(out, 2);
		}
		if (in >= 0) dup2(in, 0);
		std::vector<char *> args;
		for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	return child;
}

bool alive(const Child &child)
{
	return child.pid > 0 && waitpid(child.pid, nullptr, WNOHANG) == 0;
}

void stop(Child &child)
{
	if (child.pid <= 0) return;
	kill(child.pid, SIGTERM);
	for (int i = 0; i < 300; i++) {
		if (waitpid(child.pid, nullptr, WNOHANG) != 0) {
			child.pid = -1;
			return;
		}
		sleepMs(10);
	}
	kill(-child.pid, SIGKILL);
	kill(child.pid, SIGKILL);
	waitpid(child.pid, nullptr, 0);
	child.pid = -1;
}

// The CPU time a thread ran, in milliseconds (the scheduler's own count).
double threadCpuMs(pid_t pid, pid_t tid)
{
	std::string text = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
	return text.empty() ? 0 : strtoull(text.c_str(), nullptr, 10) / 1e6;
}

// Every thread's name and CPU milliseconds.
std::map<pid_t, std::pair<std::string, double>> threadTimes(pid_t pid)
{
	std::map<pid_t, std::pair<std::string, double>> times;
	const std::string folder = "/proc/" + std::to_string(pid) + "/task";
	DIR *dir = opendir(folder.c_str());
	if (dir == nullptr) return times;
	while (dirent *entry = readdir(dir)) {
		if (entry->d_name[0] == '.') continue;
		pid_t tid = atoi(entry->d_name);
		std::string name = readFile(folder + "/" + entry->d_name + "/comm");
		while (!name.empty() && name.back() == '\n') name.pop_back();
		times[tid] = {name, threadCpuMs(pid, tid)};
	}
	closedir(dir);
	return times;
}

double residentMb(pid_t pid)
{
	std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
	std::string line;
	while (std::getline(status, line)) {
		if (line.compare(0, 6, "VmRSS:") == 0) return strtod(line.c_str() + 6, nullptr) / 1024.0;
	}
	return 0;
}

//---------------------------------------------------------------------
// the screen
//---------------------------------------------------------------------
class XScreen {
public:
	bool start()
	{
		for (int number = 91; number < 130; number++) {
			if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) continue;
			if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
			_name = ":" + std::to_string(number);
			const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
			_server = spawn({"/usr/bin/Xvfb", _name, "-screen", "0", size, "-nolisten", "tcp", "-br"}, "/", {},
				"/dev/null");
			for (int i = 0; i < 200 && _display == nullptr; i++) {
				sleepMs(25);
				if (!alive(_server)) break;
				_display = XOpenDisplay(_name.c_str());
			}
			if (_display != nullptr) return true;
			stop(_server);
		}
		return false;
	}
	~XScreen()
	{
		if (_display != nullptr) XCloseDisplay(_display);
		stop(_server);
	}
	const std::string &name() const { return _name; }

	// The share of sampled pixels in the rectangle that are not black.
	double litShare(int x, int y, int width, int height, int step)
	{
		XImage *image = XGetImage(_display, DefaultRootWindow(_display), x, y, width, height, AllPlanes, ZPixmap);
		if (image == nullptr) return 0;
		int lit = 0, total = 0;
		for (int py = step / 2; py < height; py += step) {
			for (int px = step / 2; px < width; px += step) {
				unsigned long pixel = XGetPixel(image, px, py);
				int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
				if (r > 24 || g > 24 || b > 24) lit++;
				total++;
			}
		}
		XDestroyImage(image);
		return total > 0 ? (double)lit / total : 0;
	}
	// The clip's picture, centred as both players place it.
	bool pictureShown()
	{
		return litShare((kScreenWidth - kVideoWidth) / 2, (kScreenHeight - kVideoHeight) / 2, kVideoWidth,
				   kVideoHeight, 16) > 0.5;
	}
	// Any window with something drawn in it.
	bool anythingShown() { return litShare(0, 0, kScreenWidth, kScreenHeight, 8) > 0.02; }
	bool blank() { return litShare(0, 0, kScreenWidth, kScreenHeight, 8) == 0; }

	// Polls every 2 ms; the milliseconds since the child started, or -1.
	double waitFor(const Child &child, const std::function<bool()> &shown, int limitMs)
	{
		while (msSince(child.started) < limitMs) {
			if (shown()) return msSince(child.started);
			if (!alive(child)) return -1;
			sleepMs(2);
		}
		return -1;
	}
	void waitBlank()
	{
		for (int i = 0; i < 250 && !blank(); i++) sleepMs(20);
	}

private:
	std::string _name;
	Child _server;
	Display *_display = nullptr;
};

//---------------------------------------------------------------------
// figures
//---------------------------------------------------------------------
struct Series {
	std::vector<double> values;
	void add(double v) { values.push_back(v); }
	double at(double q) const
	{
		if (values.empty()) return 0;
		std::vector<double> v = values;
		std::sort(v.begin(), v.end());
		return v[(size_t)(q * (v.size() - 1) + 0.5)];
	}
	std::string text(const char *format) const
	{
		if (values.empty()) return "-";
		char buffer[128];
		std::string f = std::string(format) + "/" + format + "/" + format;
		snprintf(buffer, sizeof(buffer), f.c_str(), at(0), at(0.5), at(1));
		return buffer;
	}
};

struct Row {
	Row(const char *rowName, const char *rowFormat) : name(rowName), format(rowFormat) {}
	std::string name;
	const char *format;
	Series project, anchor, ratio;
	void add(double p, double a)
	{
		project.add(p);
		anchor.add(a);
		if (a > 0) ratio.add(p / a);
	}
};

void printRow(const Row &row)
{
	printf("%-34s %22s %22s %20s\n", row.name.c_str(), row.project.text(row.format).c_str(),
		row.anchor.text(row.format).c_str(), row.ratio.text("%.2fx").c_str());
}

//---------------------------------------------------------------------
// the players
//---------------------------------------------------------------------
struct PlayerFigures {
	double firstFrameMs = -1;
	double residentMb = 0;
	double idlePercent = 0;
	std::map<pid_t, std::pair<std::string, double>> threadsBefore, threadsAfter;
};

struct Options {
	int runs = 5;
	int idleSeconds = 8;
	bool nimbra = true;
	bool playwire = true;
	bool threads = false;
	std::string bin;
};

// The CPU milliseconds the threads ran between the two looks (a thread that
// started in between counts from zero).
double idleCpuMs(const PlayerFigures &figures)
{
	double ms = 0;
	for (const auto &after : figures.threadsAfter) {
		auto before = figures.threadsBefore.find(after.first);
		ms += after.second.second - (before != figures.threadsBefore.end() ? before->second.second : 0);
	}
	return ms;
}

// The phases both players go through once their process runs: the first
// picture, the size while playing, and the CPU once the clip is over.
// clipOver: when the last frame was handed over (or will have been).
bool measurePlayer(XScreen &screen, Child &child, const std::function<Clock::time_point()> &clipOver,
	const Options &options, PlayerFigures &figures)
{
	figures.firstFrameMs = screen.waitFor(
		child, [&] { return screen.pictureShown(); }, 20000);
	if (figures.firstFrameMs < 0) return false;
	sleepMs(2500);
	figures.residentMb = residentMb(child.pid);
	Clock::time_point over = clipOver();
	while (Clock::now() < over + std::chrono::milliseconds(1500)) sleepMs(20);
	if (!alive(child)) return false;
	figures.threadsBefore = threadTimes(child.pid);
	Clock::time_point begin = Clock::now();
	sleepMs(options.idleSeconds * 1000);
	figures.threadsAfter = threadTimes(child.pid);
	double seconds = msSince(begin) / 1000.0;
	figures.idlePercent = 100.0 * idleCpuMs(figures) / 1000.0 / seconds;
	return alive(child);
}

bool runFfplay(XScreen &screen, const Options &options, const std::string &clipFile, const std::string &work,
	PlayerFigures &figures)
{
	Child child = spawn({"/usr/bin/ffplay", "-hide_banner", "-loglevel", "error", "-an", "-sn", clipFile}, work,
		{{"DISPLAY", screen.name()}}, work + "/ffplay.log");
	Clock::time_point started = child.started;
	bool ok = measurePlayer(
		screen, child,
		[&] {
			return started + std::chrono::milliseconds((int)(figures.firstFrameMs + kClipSeconds * 1000));
		},
		options, figures);
	stop(child);
	screen.waitBlank();
	return ok;
}

bool runPlaywire(XScreen &screen, const Options &options, const support::LoopbackMedia &media,
	const std::string &work, PlayerFigures &figures)
{
	fakes::FakeStreamingServer server(fakes::FakeStreamingServer::Transport::Tcp, 11);
	server.SetClip(media.clip);
	if (!server.Start(joinedStringsMd5Hex(kToken, kUser))) {
		fprintf(stderr, "bench_rest: the streaming server cannot start\n");
		return false;
	}
	const std::string config = work + "/client.config";
	std::ofstream(config) << "control-enabled = true\n"
							 "control-proto = tcp\n"
							 "enable-watchdog = false\n"
							 "video-renderer = software\n";
	// The clip once, at its frame rate, as soon as the client is there.
	std::atomic<bool> quit{false};
	std::atomic<int64_t> overAt{0};
	std::thread sender([&] {
		while (!quit && !server.Media().HasClient()) sleepMs(1);
		if (quit) return;
		server.PlayClip((int)media.clip.size(), 20, 33, 0);
		overAt = Clock::now().time_since_epoch().count();
	});
	Child child = spawn({options.bin + "/playwire", config,
							"pellam://127.0.0.1:" + std::to_string(server.MediaPort()) + "/ostmark",
							std::to_string(server.ControlPort() - 10000), "0", "0", "1", kToken, kUser, "0"},
		options.bin, {{"DISPLAY", screen.name()}, {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "dummy"}},
		work + "/playwire.log");
	bool ok = measurePlayer(
		screen, child,
		[&] {
			while (overAt.load() == 0 && alive(child)) sleepMs(10);
			return Clock::time_point(Clock::duration(overAt.load()));
		},
		options, figures);
	stop(child);
	quit = true;
	sender.join();
	server.Stop();
	screen.waitBlank();
	return ok;
}

//---------------------------------------------------------------------
// first windows
//---------------------------------------------------------------------
struct WindowFigures {
	double shownMs = -1;
	double mainThreadCpuMs = 0;
};

bool runFirstWindow(XScreen &screen, const std::vector<std::string> &argv, const std::string &folder,
	const std::string &home, WindowFigures &figures)
{
	std::string cmd = "rm -rf '" + home + "' && mkdir -p '" + home + "/run' && chmod 700 '" + home + "/run'";
	if (system(cmd.c_str()) != 0) return false;
	Child child = spawn(argv, folder,
		{{"DISPLAY", screen.name()}, {"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"},
			{"XDG_DATA_HOME", home + "/data"}, {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_RUNTIME_DIR", home + "/run"},
			{"QT_QPA_PLATFORM", ""}},
		home + "/out.log");
	figures.shownMs = screen.waitFor(
		child, [&] { return screen.anythingShown(); }, 20000);
	if (figures.shownMs >= 0) figures.mainThreadCpuMs = threadCpuMs(child.pid, child.pid);
	stop(child);
	screen.waitBlank();
	return figures.shownMs >= 0;
}

std::string programFolder()
{
	char path[4096];
	ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (n <= 0) return ".";
	path[n] = '\0';
	std::string text(path);
	return text.substr(0, text.rfind('/'));
}

void printThreads(const char *who, const PlayerFigures &figures, int seconds)
{
	std::vector<std::pair<double, std::string>> rows;
	for (const auto &after : figures.threadsAfter) {
		auto before = figures.threadsBefore.find(after.first);
		double ms = after.second.second - (before != figures.threadsBefore.end() ? before->second.second : 0);
		rows.push_back({ms, after.second.first});
	}
	std::sort(rows.rbegin(), rows.rend());
	printf("  %s at rest, CPU by thread over %d s (last run):", who, seconds);
	for (size_t i = 0; i < rows.size() && i < 8; i++) printf(" %s %.1f ms;", rows[i].second.c_str(), rows[i].first);
	printf("\n");
}

int usage()
{
	fprintf(stderr,
		"usage: bench_rest [--runs N] [--idle-seconds S] [--no-nimbra] [--no-playwire] [--bin DIR] [--threads]\n");
	return 2;
}

}  // namespace

int main(int argc, char **argv)
{
	Options options;
	options.bin = programFolder();
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--runs" && i + 1 < argc) options.runs = std::max(1, atoi(argv[++i]));
		else if (a == "--idle-seconds" && i + 1 < argc) options.idleSeconds = std::max(1, atoi(argv[++i]));
		else if (a == "--bin" && i + 1 < argc) options.bin = argv[++i];
		else if (a == "--no-nimbra") options.nimbra = false;
		else if (a == "--no-playwire") options.playwire = false;
		else if (a == "--threads") options.threads = true;
		else return usage();
	}
	signal(SIGPIPE, SIG_IGN);
	if (options.playwire && access("/usr/bin/ffplay", X_OK) != 0) {
		fprintf(stderr, "bench_rest: the anchor /usr/bin/ffplay is missing (Debian package ffmpeg)\n");
		return 1;
	}
	char workTemplate[] = "/tmp/bench_rest.XXXXXX";
	if (mkdtemp(workTemplate) == nullptr) return 1;
	const std::string work = workTemplate;

	XScreen screen;
	if (!screen.start()) {
		fprintf(stderr, "bench_rest: cannot start Xvfb\n");
		return 1;
	}
	support::LoopbackMedia media;
	std::string error;
	if (!support::MakeLoopbackMedia(30, 1, media, error)) {
		fprintf(stderr, "bench_rest: %s\n", error.c_str());
		return 1;
	}
	const std::string clipFile = work + "/clip.h264";
	{
		std::ofstream out(clipFile, std::ios::binary);
		for (const auto &unit : media.clip) out.write((const char *)unit.bytes.data(), unit.bytes.size());
	}

	printf("bench_rest: %d runs on Xvfb %s (%dx%d); project and anchor take turns in every run\n", options.runs,
		screen.name().c_str(), kScreenWidth, kScreenHeight);
	printf("  clip: H.264 %dx%d, 30 fps, %zu frames, no audio; anchors: ffplay (Debian ffmpeg) on the clip file,"
		   " bench_qt_hello (Nimbra's attributes: raster widgets, no GL)\n",
		kVideoWidth, kVideoHeight, media.clip.size());

	Row idle("idle CPU, % of a core", "%.2f");
	Row first("first frame, ms", "%.0f");
	Row resident("resident size streaming, MB", "%.1f");
	Row window("Nimbra first window, ms", "%.0f");
	Row mainCpu("Nimbra main-thread CPU until then, ms", "%.0f");
	PlayerFigures lastPlaywire, lastFfplay;
	int failures = 0;
	for (int run = 0; run < options.runs; run++) {
		const bool anchorFirst = run % 2 == 0;
		if (options.playwire) {
			PlayerFigures p, a;
			bool ok;
			if (anchorFirst) ok = runFfplay(screen, options, clipFile, work, a) && runPlaywire(screen, options, media, work, p);
			else ok = runPlaywire(screen, options, media, work, p) && runFfplay(screen, options, clipFile, work, a);
			if (ok) {
				idle.add(p.idlePercent, a.idlePercent);
				first.add(p.firstFrameMs, a.firstFrameMs);
				resident.add(p.residentMb, a.residentMb);
				lastPlaywire = p;
				lastFfplay = a;
			} else {
				failures++;
				fprintf(stderr, "bench_rest: run %d: a player did not show the clip (logs in %s)\n", run + 1,
					work.c_str());
			}
		}
		if (options.nimbra) {
			WindowFigures p, a;
			const std::vector<std::string> nimbra = {options.bin + "/Nimbra", "-u"};
			const std::vector<std::string> hello = {options.bin + "/bench_qt_hello"};
			bool ok;
			if (anchorFirst) ok = runFirstWindow(screen, hello, options.bin, work + "/home", a) &&
				runFirstWindow(screen, nimbra, options.bin, work + "/home", p);
			else ok = runFirstWindow(screen, nimbra, options.bin, work + "/home", p) &&
				runFirstWindow(screen, hello, options.bin, work + "/home", a);
			if (ok) {
				window.add(p.shownMs, a.shownMs);
				mainCpu.add(p.mainThreadCpuMs, a.mainThreadCpuMs);
			} else {
				failures++;
				fprintf(stderr, "bench_rest: run %d: a first window did not show\n", run + 1);
			}
		}
		fprintf(stderr, "bench_rest: run %d of %d done\n", run + 1, options.runs);
	}

	printf("%-34s %22s %22s %20s\n", "min/median/max", "project", "anchor", "project/anchor");
	if (options.playwire) {
		printf("playwire (anchor: ffplay)\n");
		printRow(idle);
		printRow(first);
		printRow(resident);
		if (options.threads && !lastPlaywire.threadsAfter.empty()) {
			printThreads("playwire", lastPlaywire, options.idleSeconds);
			printThreads("ffplay", lastFfplay, options.idleSeconds);
		}
	}
	if (options.nimbra) {
		printf("Nimbra (anchor: Qt hello-world)\n");
		printRow(window);
		printRow(mainCpu);
	}
	if (failures == 0) {
		std::string cmd = "rm -rf '" + work + "'";
		if (system(cmd.c_str()) != 0) fprintf(stderr, "bench_rest: cannot remove %s\n", work.c_str());
	}
	return failures == 0 ? 0 : 1;
}
