#include "Startup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <SDL.h>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControlChannel.h"
#include "ControllerQueue.h"
#include "ControllerThread.h"
#include "Dispatcher.h"
#include "DumperLoader.h"
#include "EngineLog.h"
#include "InputEvents.h"
#include "MediaRecv.h"
#include "MediaStream.h"
#include "OwnedThreads.h"
#include "PlatformThreads.h"
#include "RtspConfig.h"
#include "ShellPlayer.h"
#include "Statistics.h"
#include "VoiceBridge.h"
#include "Watchdog.h"
#include "configreader.h"
#include "platform/LazyLibraries.h"
#include "platform/PowerEvents.h"
#include "player/VideoDecoder.h"
#include "player/renderer/OverlayContext.h"
#include "source/rtpclient.h"
#include "system/byteorder.h"
#include "utility.h"

namespace {

volatile sig_atomic_t s_stopSignal = 0;
// The write end of the stop-signal watcher's pipe, -1 without a watcher.
volatile sig_atomic_t s_stopWakeFd = -1;

void onStopSignal(int sig)
{
	s_stopSignal = sig;
	const int fd = s_stopWakeFd;
	if (fd >= 0) {
		const int saved = errno;
		const char byte = 1;
		ssize_t ignored = write(fd, &byte, 1);
		(void)ignored;
		errno = saved;
	}
}

// The main loop sleeps in its event wait until an event comes. A stop
// signal reaches it through this watcher: the handler writes a byte into
// the pipe, and the watcher, asleep on the other end, posts an event.
class StopSignalWatch {
public:
	~StopSignalWatch() { stop(); }
	void start()
	{
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0) return;
		fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
		_read = fds[0];
		_write = fds[1];
		try {
			_thread = std::thread([this] { run(); });
		} catch (const std::system_error &) {
			closeAll();
			return;
		}
		s_stopWakeFd = _write;
	}
	void stop()
	{
		if (!_thread.joinable()) return;
		s_stopWakeFd = -1;
		_ending.store(true);
		const char byte = 0;
		ssize_t ignored = write(_write, &byte, 1);
		(void)ignored;
		_thread.join();
		closeAll();
	}

private:
	void run()
	{
		setThreadName("stopSignal");
		for (;;) {
			char byte;
			const ssize_t got = read(_read, &byte, 1);
			if (got < 0 && errno == EINTR) continue;
			if (got <= 0 || _ending.load()) return;
			SDL_Event event;
			memset(&event, 0, sizeof(event));
			event.type = SDL_USEREVENT;
			event.user.code = SDL_USEREVENT_NATIVE_WINDOW;
			SDL_PushEvent(&event);
		}
	}
	void closeAll()
	{
		close(_read);
		close(_write);
		_read = _write = -1;
	}

	std::thread _thread;
	std::atomic<bool> _ending{false};
	int _read = -1;
	int _write = -1;
};

}  // namespace

const char *playwireUsage(void)
{
	return "usage: playwire CONFIG URL PORTS PLAYER-FLAGS WINDOW-TYPE PROTOCOL TOKEN USER BITRATE\n"
		   "  The streaming client; the launcher starts it with all nine arguments.\n"
		   "  CONFIG        configuration file\n"
		   "  URL           stream address, pellam://HOST:PORT/ostmark (rtsp:// also read)\n"
		   "  PORTS         server port + 100000 x controller port (0: server port + 10000)\n"
		   "  PLAYER-FLAGS  bit 0 allows hardware video decoding\n"
		   "  WINDOW-TYPE   1 for full screen\n"
		   "  PROTOCOL      control channel: 0 ENet, 1 TCP, other Rudp\n"
		   "  TOKEN, USER   the launch token and the user name; both given as - are read\n"
		   "                from standard input, the token on the first line, the user\n"
		   "                name on the second\n"
		   "  BITRATE       bandwidth figure; below 1 keeps the default bitrate\n";
}

void installStopSignals(void)
{
	s_stopSignal = 0;
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = onStopSignal;
	// Calls interrupted on other threads go on; the main thread looks.
	action.sa_flags = SA_RESTART;
	sigemptyset(&action.sa_mask);
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
}

int stopSignalReceived(void)
{
	return (int)s_stopSignal;
}

void splitPortsArgument(int ports, int *serverPort, int *controllerPort)
{
	*serverPort = ports % 100000;
	*controllerPort = ports / 100000;
	if (*controllerPort == 0) *controllerPort = *serverPort + 10000;
}

double displayScaleFromDpi(int status, float horizontalDpi)
{
	if (status != 0 || !(horizontalDpi > 0.0f) || horizontalDpi > 100000.0f) return 1.0;
	return (double)horizontalDpi / DISPLAY_BASE_DPI;
}

double displayScale(void)
{
	// The scale is wanted before SDL runs: open the video subsystem for the
	// question alone when nothing else has.
	bool opened = false;
	if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
		if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 1.0;
		opened = true;
	}
	float hdpi = 0.0f;
	int status = SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr);
	if (opened) SDL_QuitSubSystem(SDL_INIT_VIDEO);
	return displayScaleFromDpi(status, hdpi);
}

int bitrateFromBandwidth(long value)
{
	// Worked in double: the figure comes from the service and may be any
	// long; a bitrate is never below 0.
	const int kbps = clampToInt((double)value * 8.0 * 0.7);
	return kbps < 0 ? 0 : kbps;
}

// A quality key read as text of at most 63 characters, then strtol with
// base detection; 0 when absent.
static int presetFromKey(const char *key)
{
	char text[64];
	if (config_get_string(key, text, sizeof(text)) == nullptr) return 0;
	return bitrateFromBandwidth(strtol(text, nullptr, 0));
}

// One line of fd into line, without its "\n" and a "\r" before it; read a
// byte at a time so nothing past the line is taken. 0, -1 when the line
// is longer than max, -2 when the input ends before a line does (a last
// line without its "\n" counts) or a stop signal came.
static int readSecretLine(int fd, size_t max, std::string *line)
{
	line->clear();
	for (;;) {
		struct pollfd wait = {fd, POLLIN, 0};
		const int ready = poll(&wait, 1, 100);
		if (stopSignalReceived()) return -2;
		if (ready < 0 && errno != EINTR) return -2;
		if (ready <= 0) continue;
		char c;
		const ssize_t got = read(fd, &c, 1);
		if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
		if (got <= 0) return line->empty() ? -2 : 0;
		if (c == '\n') break;
		// Room for the "\r" that may end the line.
		if (line->size() > max) return -1;
		line->push_back(c);
	}
	if (!line->empty() && line->back() == '\r') line->pop_back();
	return line->size() > max ? -1 : 0;
}

int readLaunchSecrets(int fd, std::string *token, std::string *user)
{
	const int tokenRead = readSecretLine(fd, PASSWORD_MAX_LENGTH, token);
	if (tokenRead == -1) {
		CXLogError("%s, passwd strlen exceed %u", "SDL_main", (unsigned)PASSWORD_MAX_LENGTH);
		return -1;
	}
	const int userRead = tokenRead == 0 ? readSecretLine(fd, USER_NAME_MAX_LENGTH, user) : -2;
	if (userRead == -1) {
		CXLogError("%s, user strlen exceed %u", "SDL_main", (unsigned)USER_NAME_MAX_LENGTH);
		return -1;
	}
	if (userRead == -2) {
		CXLogError("%s, passwd and user not both on standard input", "SDL_main");
		return -2;
	}
	return 0;
}

int applyLaunchArguments(int argc, char *argv[])
{
	if (argc <= PLAYWIRE_ARGUMENTS) return -1;
	RtspConfig *conf = g_rtspConfig;
	ClientContext &ctx = g_clientContext;

	int ports = atoi(argv[3]);
	int serverPort = 0, controllerPort = 0;
	splitPortsArgument(ports, &serverPort, &controllerPort);
	conf->serverPort = serverPort;
	conf->controllerPort = controllerPort;
	CXLogInfo("# [config]: %d ==> server port = %d, controller port = %d", ports, serverPort, controllerPort);

	conf->playerFlags = atoi(argv[4]);
	ctx.windowType = atoi(argv[5]);
	ctx.controlProtocol = atoi(argv[6]);

	// "-" "-": the launcher writes both on standard input, out of sight of
	// other accounts' process lists.
	std::string token = argv[7], user = argv[8];
	if (token == LAUNCH_SECRET_FROM_INPUT && user == LAUNCH_SECRET_FROM_INPUT) {
		const int secrets = readLaunchSecrets(STDIN_FILENO, &token, &user);
		if (secrets < 0) return secrets;
	}
	if (token.size() > PASSWORD_MAX_LENGTH) {
		CXLogError("%s, passwd strlen exceed %u", "SDL_main", (unsigned)PASSWORD_MAX_LENGTH);
		return -1;
	}
	snprintf(ctx.password, sizeof(ctx.password), "%s", token.c_str());
	if (user.size() > USER_NAME_MAX_LENGTH) {
		CXLogError("%s, user strlen exceed %u", "SDL_main", (unsigned)USER_NAME_MAX_LENGTH);
		return -1;
	}
	snprintf(ctx.userName, sizeof(ctx.userName), "%s", user.c_str());

	conf->encodeBitrateKbps = DEFAULT_ENCODE_BITRATE_KBPS;
	g_bitratePresetKbps[0] = DEFAULT_ENCODE_BITRATE_KBPS;
	g_bitratePresetKbps[1] = presetFromKey("VideoQualityLow");
	g_bitratePresetKbps[2] = presetFromKey("VideoQualityMedium");
	g_bitratePresetKbps[3] = presetFromKey("VideoQualityHigh");
	int bandwidth = atoi(argv[9]);
	if (bandwidth >= 1) {
		int kbps = bitrateFromBandwidth(bandwidth);
		conf->encodeBitrateKbps = (uint32_t)kbps;
		g_bitratePresetKbps[0] = kbps;
	}
	CXLogInfo("[Video Quality] %d %d %d %d", g_bitratePresetKbps[0], g_bitratePresetKbps[1],
		g_bitratePresetKbps[2], g_bitratePresetKbps[3]);
	g_currentEncodeBitrateKbps = conf->encodeBitrateKbps;
	return 0;
}

// Resolves the server name (dotted IPv4 directly, else the first IPv4
// address of a lookup) into the stream configuration; a failed lookup
// leaves the address 0.
static void resolveServer(void)
{
	RtspConfig *conf = g_rtspConfig;
	memset(&conf->serverAddress, 0, sizeof(conf->serverAddress));
	conf->serverAddress.sin_family = AF_INET;
	const char *name = conf->serverName ? conf->serverName : "";
	if (inet_pton(AF_INET, name, &conf->serverAddress.sin_addr) != 1) {
		struct addrinfo hints;
		memset(&hints, 0, sizeof(hints));
		hints.ai_family = AF_INET;
		struct addrinfo *result = nullptr;
		if (getaddrinfo(name, nullptr, &hints, &result) == 0 && result != nullptr) {
			conf->serverAddress.sin_addr = ((struct sockaddr_in *)result->ai_addr)->sin_addr;
		}
		if (result != nullptr) freeaddrinfo(result);
	}
	char text[INET_ADDRSTRLEN] = "0.0.0.0";
	inet_ntop(AF_INET, &conf->serverAddress.sin_addr, text, sizeof(text));
	CXLogInfo("Remote server @ %s[%s]:%d", name, text, conf->serverPort);
	g_clientContext.serverAddressText = text;
}

// The transports' run flag: control-enabled as the start-up found it,
// cleared to stop them. Atomic of its own: the transports and their
// counter thread read it while the main thread clears it.
static std::atomic<int32_t> s_controlRunning{0};

// Tells the transports to stop and wakes their send loop.
static void stopControlChannel(void)
{
	{
		std::lock_guard<std::mutex> guard(g_ctrlQueue.mutex);
		s_controlRunning.store(0);
		g_rtspConfig->controlEnabled = 0;
	}
	g_ctrlQueueWakeup.notify_all();
	g_ctrlStopWakeup.notify_all();
}

static void sendInitialBitrate(void)
{
	uint32_t kbps = g_rtspConfig->encodeBitrateKbps;
	CXLogInfo("controlstream init encode bitrateKbps: %d", (int)kbps);
	uint8_t payload[4];
	byteorder::putLe32(payload, kbps);
	if (ctrl_send_stream_packet(CONTROL_STREAM_PACKET_ENCODE_BITRATE, payload, sizeof(payload)) == 0)
		CXLogError("controlstream init encode bitrateKbps failed");
}

// A start the launcher's arguments cannot carry: one line for whoever
// started the program by hand (the log has the details).
static int badStart(const std::string &why)
{
	// Nothing of SDL outlives a start that ends before SDL's own start.
	if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_Quit();
	fprintf(stderr, "playwire: %s (see playwire --help)\n", why.c_str());
	return PLAYWIRE_EXIT_FAILURE;
}

bool videoDriverShows(void)
{
	const char *driver = SDL_GetCurrentVideoDriver();
	if (driver == nullptr) return false;
	if (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0) return true;
	// SDL falls back to drawing nowhere when no display answers; that is
	// only meant when asked for by name (headless tests).
	const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
	std::string list = asked ? asked : "";
	size_t start = 0;
	while (start <= list.size()) {
		size_t end = list.find(',', start);
		if (end == std::string::npos) end = list.size();
		if (end - start == strlen(driver) && strncasecmp(list.c_str() + start, driver, end - start) == 0) return true;
		start = end + 1;
	}
	return false;
}

static void shutdownLog(void)
{
	CXLog::Instance().Shutdown();
}

static void mainLoop(void)
{
	StopSignalWatch stopWatch;
	stopWatch.start();
	while (g_clientContext.running) {
		if (stopSignalReceived()) {
			CXLogInfo("signal %d: quitting.", stopSignalReceived());
			g_clientContext.running = 0;
			break;
		}
		SDL_Event event;
		memset(&event, 0, sizeof(event));
		// Asleep until an event comes; a stop signal posts one.
		if (SDL_WaitEvent(&event) && (g_clientContext.window != nullptr || event.type == SDL_USEREVENT || event.type == SDL_QUIT))
			ProcessEvent(&event);
	}
}

int SDL_main(int argc, char *argv[])
{
	// Asked for its usage, the program only answers: no log folder.
	if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
		fputs(playwireUsage(), stdout);
		fflush(stdout);
		return PLAYWIRE_EXIT_OK;
	}
	CXLog::Instance().Open("./logs/streaming-log", "strieaming");

	// The usage goes out before the log's console echo of the arguments.
	const bool usage = argc - 1 < PLAYWIRE_ARGUMENTS;
	if (usage) {
		fputs(playwireUsage(), stderr);
		fflush(stderr);
	}
	for (int i = 0; i < argc; i++) {
		// The launch token is a secret: logged masked.
		std::string value = i == 7 ? Brumeway::MaskSecret(argv[i]) : std::string(argv[i]);
		CXLogInfo("argv[%d]=%s", i, value.c_str());
	}
	if (usage) {
		shutdownLog();
		return PLAYWIRE_EXIT_OK;
	}
	// SIGINT and SIGTERM end the program through its own shutdown at every
	// stage; SDL's handlers would only queue a quit nobody reads before the
	// window exists.
	SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	installStopSignals();

	DumperStart();
	g_engineLogHook = CXLogInfo;
	setVideoLossHook(onVideoLossRate);
	setReceivedBytesHook(addReceivedBytes);
	config_set_decoder_lookup(findDecoderByName);
	clientContextReset();
	windowMapClear();

	// FFmpeg loads while the video subsystem opens, which then loads and
	// starts nothing: SDL opens its desktop-bus library with the first
	// subsystem (the events here), and that would wait for the loader. The
	// configuration's decoder lookup waits for FFmpeg.
	SDL_InitSubSystem(SDL_INIT_EVENTS);
	WorkerThreads libraryLoad;
	libraryLoad.start(openMediaLibraries);
	// Opened once for the scale question and kept for SDL's start below:
	// opening the video subsystem costs more than the rest of that start.
	SDL_InitSubSystem(SDL_INIT_VIDEO);
	double scale = displayScale();
	CXLogInfo("windows system scale: %lf ", scale);
	if (scale != 1.0) {
		// The window system scales high-DPI windows itself once SDL's
		// high-DPI flag is set; smooth the renderer's scaling.
		SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
		CXLogInfo("set process dpi aware.");
	}

	CXLogInfo("url=%s", argv[2]);
	if (load_config(argv[1], argv[2]) < 0) {
		CXLogError("cannot load configuration file '%s'", argv[1]);
		return badStart(std::string("cannot use the configuration file '") + argv[1] + "' or the stream URL '" +
			argv[2] + "'");
	}
	g_relativeMouseMode = config_get_bool("control-relative-mouse-mode", 0) != 0;
	if (g_relativeMouseMode) CXLogError("*** Relative mouse mode enabled.");
	char title[WINDOW_TITLE_SIZE];
	if (config_get_string("window-title", title, sizeof(title)) != nullptr) windowTitleSetText(title);
	else windowTitleSetText(DEFAULT_WINDOW_TITLE_FORMAT);

	g_rtspConfig = &g_rtspConfigRecord;
	if (parse_rtsp_config() < 0) {
		CXLogError("parse configuration failed.");
		return badStart("the configuration cannot be used");
	}
	const int applied = applyLaunchArguments(argc, argv);
	if (applied == -2) return badStart("the launch token and the user name are not both on standard input");
	if (applied < 0) return badStart("the launch token or the user name is too long");
	resolveServer();

	// The close box decides whether closing the window ends the program.
	SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
	if (SDL_Init(SDL_INIT_EVERYTHING) != 0) {
		CXLogError("SDL init failed: %s", SDL_GetError());
		fprintf(stderr, "playwire: SDL init failed: %s\n", SDL_GetError());
		return PLAYWIRE_EXIT_FAILURE;
	}
	if (!videoDriverShows()) {
		CXLogError("SDL init failed: no display (video driver %s)", SDL_GetCurrentVideoDriver());
		fprintf(stderr, "playwire: SDL init failed: no display to show the game on (DISPLAY is not set or not reachable)\n");
		SDL_Quit();
		return PLAYWIRE_EXIT_FAILURE;
	}
	if (g_rtspConfig->softwareRenderer == 0) {
		CXLogInfo("SDL: prefer opengl hardware renderer.");
		SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
	}

	RtspConfig *conf = g_rtspConfig;
	ClientContext &ctx = g_clientContext;
	ControlChannelSettings &settings = g_controlChannelSettings;
	settings.serverName = conf->serverName ? conf->serverName : "";
	settings.serverPort = conf->serverPort;
	s_controlRunning.store(conf->controlEnabled);
	settings.running = &s_controlRunning;
	settings.controllerPort = conf->controllerPort;
	settings.managerHost = conf->streamingManagerHost;
	settings.managerPort = (int32_t)conf->streamingManagerPort;
	printf("control port: %u\n", (unsigned)conf->controllerPort);
	fflush(stdout);
	FirstConnectResultPtr firstConnect = std::make_shared<FirstConnectResult>();

	std::thread controller;
	if (conf->controlEnabled) {
		if (ctrl_queue_init() < 0) {
			CXLogError("Cannot initialize controller queue, controller disabled.");
			conf->controlEnabled = 0;
			s_controlRunning.store(0);
		} else {
			ctrl_client_set_receive_callback(sdlmsg_client_replay_callback);
			int protocol = ctx.controlProtocol;
			controller = std::thread([protocol, &settings, firstConnect]() {
				setThreadName("controller");
				ControllerThread(protocol, &settings, firstConnect);
			});
			if (protocol == CTRL_PROTO_ENET || protocol == CTRL_PROTO_RUDP) {
				std::future<int> connected = firstConnect->future();
				while (connected.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready &&
					!stopSignalReceived()) {
				}
				if (stopSignalReceived()) {
					CXLogInfo("signal %d while connecting: quitting.", stopSignalReceived());
					stopControlChannel();
					SDL_Quit();
					controller.join();
					shutdownLog();
					DumperRelease();
					return PLAYWIRE_EXIT_OK;
				}
				int result = connected.get();
				if (result < 0) {
					stopControlChannel();
					CXLogError("control stream connect timeout!");
					SDL_Quit();
					CXLogInfo("[SDL] exit ...\n");
					controller.join();
					CXLogInfo("[CtrlClient] exit ...\n");
					std::this_thread::sleep_for(std::chrono::milliseconds(1500));
					shutdownLog();
					DumperRelease();
					return PLAYWIRE_EXIT_CONTROL_CONNECT;
				}
				sendInitialBitrate();
				getTimeStaticInfo(ctx.password, ctx.userName);
			}
		}
	}

	if (config_get_bool("enable-watchdog", 1)) {
		startWatchdogThread();
	} else {
		CXLogInfo("watchdog disabled.");
	}

	ctx.streamUrl = argv[2];
	ctx.serverName = conf->serverName ? conf->serverName : "";
	ctx.serverPort = (uint16_t)conf->serverPort;
	ctx.videoPort = (uint16_t)conf->videoPort;
	ctx.audioPort = (uint16_t)conf->audioPort;
	ctx.firstVersion = CLIENT_FIRST_VERSION_TEXT;
	ctx.secondVersion = CLIENT_SECOND_VERSION_TEXT;
	ctx.running = 1;

	startMediaStream();
	SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
	PowerListener power;
	power.start(std::string(), postPowerEvent);
	startStatisticsThread();
	SendStartEncodeMsg();
	addStatisticsTimers();

	Player &player = shellPlayer();
	if (player.probeHardwareDecoder(27)) CXLogDebug("[MediaPlayer] Hardware support h264 decoder.\n");
	if (player.probeHardwareDecoder(173)) CXLogDebug("[MediaPlayer] Hardware support hevc decoder.\n");
	VoiceBridge::instance().start();
	ensureOverlayContext();
	player.markInitialised();
	player.start(conf->playerFlags);

	mainLoop();

	// Every thread started above is joined before the log shuts down.
	power.stop();
	removeStatisticsTimers();
	// It reads the player's figures and sends on the control channel.
	stopStatisticsThread();
	player.stop();
	CXLogInfo("[MediaPlayer] exit ...\n");
	SDL_Quit();
	CXLogInfo("[SDL] exit ...\n");
	stopControlChannel();
	if (controller.joinable()) controller.join();
	CXLogInfo("[CtrlClient] exit ...\n");
	// No message starts a worker or the voice bridge any more.
	int busyWorkers = dispatcherJoinWorkers(FILE_WORKER_STOP_MS);
	if (busyWorkers != 0) CXLogInfo("file workers still busy at exit: %d", busyWorkers);
	VoiceBridge::instance().stop();
	stopMediaStream();
	CXLogInfo("[meidiaStream] exit ...\n");
	// Last: until here it still ends a shutdown that hangs with the stream
	// gone.
	stopWatchdogThread();
	shutdownLog();
	DumperRelease();
	return PLAYWIRE_EXIT_OK;
}
