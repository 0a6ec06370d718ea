/*
 * Exercises the configuration reader from single lines up to the filled RTSP record: line cleaning
 * into the process-wide key/value store, bracketed option groups, includes and their failure
 * cases, the typed getters, URL loading, and parse_rtsp_config writing into g_rtspConfigRecord.
 * Each test starts with an empty store inside a scratch work folder, no decoder lookup, and
 * g_rtspConfig pointing at the record, and TearDown clears the store and lookup again. LogCapture
 * switches on full logging and collects stdout and stderr so tests can search the reader's
 * messages. valueOf reads a key back as text, with "<absent>" marking a missing key so the tables
 * compare plain strings.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CXLog.h"
#include "configreader.h"
#include "support/files.h"

namespace {

// Turns the process-wide logger on (console only) and collects what the
// reader prints and logs.
class LogCapture {
public:
	// Keeps the current mask so stop() can put it back and later tests do not inherit full
	// logging.
	LogCapture() : _saved(CXLog::Instance().LevelMask())
	{
		// 255 sets every bit of the mask, so every level is printed, including the ERROR and info
		// lines the tests search for.
		CXLog::Instance().SetLevelMask(255);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
	}
	~LogCapture()
	{
		// A capture must be ended before the next one begins; this closes one that an early ASSERT
		// left open, and does nothing once stop() has run.
		if (!_done) stop();
	}
	// Returns stdout followed by stderr as one string and restores the saved mask; meant to be
	// called once.
	std::string stop()
	{
		_done = true;
		std::string text = testing::internal::GetCapturedStdout();
		text += testing::internal::GetCapturedStderr();
		CXLog::Instance().SetLevelMask(_saved);
		return text;
	}

private:
	uint32_t _saved;
	bool _done = false;
};

// With no buffer, config_get_string hands back a heap copy that the caller frees, or null for a
// missing key, which becomes "<absent>".
std::string valueOf(const char *key)
{
	char *text = config_get_string(key, nullptr, 0);
	std::string value = text ? text : "<absent>";
	free(text);
	return value;
}

class ConfigTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Every file below is written relative to the scratch folder, so the test stops if it was
		// not set up.
		ASSERT_TRUE(work.ok());
		// The store is process-wide, so leftovers from an earlier test would break the "<absent>"
		// checks.
		config_clear();
		config_set_decoder_lookup(nullptr);
		// parse_rtsp_config writes through g_rtspConfig, and ParseWithoutRecordFails sets it to
		// null, so each test restores it.
		g_rtspConfig = &g_rtspConfigRecord;
	}
	void TearDown() override
	{
		config_clear();
		config_set_decoder_lookup(nullptr);
	}
	support::ScopedWorkFolder work;
};

}  // namespace

TEST_F(ConfigTest, LinesStoreCleanedKeysAndValues)
{
	struct Case {
		const char *line;
		const char *key;
		const char *value;  // "<absent>" when the line is ignored
	};
	const Case cases[] = {
		{"fps = 30 # frames", "fps", "30"},
		{"  spaced   =   two words  \r\n", "spaced", "two words"},
		{"empty =", "empty", "<absent>"},
		{"blank =   # only a comment", "blank", "<absent>"},
		{"= orphan", "", "<absent>"},
		{"no equals sign", "no equals sign", "<absent>"},
		{"site = http://example.org/x", "site", "http:"},
		{"path = a/b//c", "path", "a/b//c"},
		{"semi = a;b", "semi", "a"},
		{"list = [1, 2]", "list", "<absent>"},
		{"[section = 1]", "[section", "<absent>"},
	};
	for (const Case &c : cases) {
		// sn_vars returns 0 for stored and ignored lines alike; only malformed options fail.
		EXPECT_EQ(sn_vars("t.config", 1, c.line), 0) << c.line;
		EXPECT_EQ(valueOf(c.key), c.value) << c.line;
	}
	// A later line replaces the earlier value, so fps moves from 30 to 60.
	sn_vars("t.config", 2, "fps = 60");
	EXPECT_EQ(valueOf("fps"), "60");
}

TEST_F(ConfigTest, MalformedOptionsFailWithFileAndLine)
{
	struct Case {
		const char *line;
		const char *message;
	};
	const Case cases[] = {
		{"video-specific[preset = fast", "# bad.config:3: malformed option (video-specific[preset without right bracket)."},
		{"video-specific[] = fast", "# bad.config:3: malformed option (video-specific[] without a key)."},
		{"video-specific[preset]x = fast", "# bad.config:3: malformed option (video-specific[preset]x?)."},
	};
	for (const Case &c : cases) {
		// b = 2 follows the bad line, so its absence shows that reading stops at the error.
		support::WriteFile("bad.config", std::string("a = 1\n\n") + c.line + "\nb = 2\n");
		LogCapture capture;
		int result = config_read_file("bad.config");
		std::string logged = capture.stop();
		EXPECT_EQ(result, -1) << c.line;
		EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
		EXPECT_EQ(valueOf("b"), "<absent>");
		// Loading the same file through load_config fails as well, so one malformed option fails
		// the whole load.
		EXPECT_EQ(load_config("bad.config", nullptr), -1);
	}
}

TEST_F(ConfigTest, OptionsWalkInNameOrderAndAssignmentEmptiesThem)
{
	support::WriteFile("opts.config",
		"video-specific[tune] = zerolatency\n"
		"video-specific[preset] = fast\n"
		"video-specific[profile] = main\n");
	// The result is the number of lines read into the store, here 3.
	EXPECT_EQ(config_read_file("opts.config"), 3);
	ASSERT_EQ(config_option_count("video-specific"), 3);

	// The walk comes back in name order, not file order, starting from the cursor that rewind
	// resets.
	config_option_rewind("video-specific");
	std::vector<std::string> seen;
	char name[16], value[16];
	for (char *n = config_option_name("video-specific", name, sizeof(name)); n;
		 n = config_option_next("video-specific", name, sizeof(name))) {
		// config_option_value copies the value at the cursor into the buffer and returns that
		// buffer.
		ASSERT_EQ(config_option_value("video-specific", value, sizeof(value)), value);
		seen.push_back(std::string(n) + "=" + value);
	}
	EXPECT_EQ(seen, (std::vector<std::string>{"preset=fast", "profile=main", "tune=zerolatency"}));
	// Past the last name, both next and name return null until the cursor is rewound.
	EXPECT_EQ(config_option_next("video-specific", name, sizeof(name)), nullptr);
	EXPECT_EQ(config_option_name("video-specific", name, sizeof(name)), nullptr);
	EXPECT_EQ(config_option_count("missing"), 0);

	// A plain assignment to the group's own key drops its three options and stores an ordinary
	// value.
	sn_vars("opts.config", 4, "video-specific = plain");
	EXPECT_EQ(config_option_count("video-specific"), 0);
	EXPECT_EQ(valueOf("video-specific"), "plain");
}

TEST_F(ConfigTest, IncludesResolveBesideTheIncludingFile)
{
	ASSERT_EQ(mkdir("config", 0755), 0);
	ASSERT_EQ(mkdir("config/sub", 0755), 0);
	// Include paths resolve against the including file's folder, and the backslash in
	// "sub\\deep.config" is taken as a folder separator.
	support::WriteFile("config/client.config", "include = inc.config\ninclude = sub\\deep.config\nmain = 1\n");
	support::WriteFile("config/inc.config", "from-include = yes\n");
	support::WriteFile("config/sub/deep.config", "from-deep = yes\n");
	LogCapture capture;
	int lines = config_read_file("config/client.config");
	std::string logged = capture.stop();
	// The count covers the three lines of client.config; lines of included files are not added to
	// it.
	EXPECT_EQ(lines, 3);
	EXPECT_EQ(valueOf("from-include"), "yes");
	EXPECT_EQ(valueOf("from-deep"), "yes");
	EXPECT_EQ(valueOf("main"), "1");
	// Each include is logged with its resolved path.
	EXPECT_NE(logged.find("# include: config/inc.config"), std::string::npos) << logged;

	support::WriteFile("config/broken.config", "include = missing.config\n");
	// A missing include fails the whole load, and a missing top file fails the read.
	EXPECT_EQ(load_config("config/broken.config", nullptr), -1);
	EXPECT_EQ(config_read_file("no-such.config"), -1);
}

TEST_F(ConfigTest, IncludeCyclesAndDeepChainsFail)
{
	support::WriteFile("a.config", "include = b.config\n");
	support::WriteFile("b.config", "include = a.config\n");
	support::WriteFile("self.config", "include = self.config\n");
	// 40 files, each including the next, with the last holding last = 1.
	const int chain = 40;
	for (int i = 0; i < chain; i++)
		support::WriteFile("c" + std::to_string(i) + ".config",
			i + 1 < chain ? "include = c" + std::to_string(i + 1) + ".config\n" : "last = 1\n");

	// A two-file cycle, a file including itself, and the 40-deep chain must each fail with an
	// ERROR line.
	for (const char *start : {"a.config", "self.config", "c0.config"}) {
		LogCapture capture;
		int result = config_read_file(start);
		std::string logged = capture.stop();
		EXPECT_EQ(result, -1) << start;
		EXPECT_NE(logged.find("ERROR]"), std::string::npos) << start;
	}
	// a short chain is fine
	EXPECT_GT(config_read_file("c35.config"), 0);
	// Starting at c35 walks only five files (c35 to c39), so the chain ends and last is stored.
	EXPECT_EQ(valueOf("last"), "1");
}

TEST_F(ConfigTest, IncludesOfEndlessOrOddFilesFailAtOnce)
{
	ASSERT_EQ(mkfifo("pipe", 0600), 0);  // nobody ever writes to it
	ASSERT_EQ(mkdir("folder", 0755), 0);
	// holes read as NUL bytes: lines without length
	FILE *sparse = fopen("sparse.config", "w");
	ASSERT_NE(sparse, nullptr);
	// ftruncate grows the file to 8 MiB without writing any data.
	ASSERT_EQ(ftruncate(fileno(sparse), 8 * 1024 * 1024), 0);
	fclose(sparse);
	std::string longText;
	while (longText.size() <= 1024 * 1024) longText += "key = some value that repeats\n";
	support::WriteFile("long.config", longText);
	support::WriteFile("fine.config", "fine = 1\n");

	// Each target must make the include fail quickly, without blocking on the pipe or reading
	// /dev/zero forever, and "after = 1" on the next line must not be stored.
	const char *targets[] = {"/dev/zero", "pipe", "folder", "sparse.config", "long.config"};
	for (const char *target : targets) {
		support::WriteFile("main.config", std::string("include = ") + target + "\nafter = 1\n");
		LogCapture capture;
		EXPECT_EQ(load_config("main.config", nullptr), -1) << target;
		std::string logged = capture.stop();
		EXPECT_NE(logged.find("ERROR]"), std::string::npos) << target;
		EXPECT_EQ(valueOf("after"), "<absent>") << target;
	}
	// Reading these files directly fails the same way.
	EXPECT_EQ(config_read_file("/dev/zero"), -1);
	EXPECT_EQ(config_read_file("pipe"), -1);
	// A small regular include still loads, so the failures above come from the targets themselves.
	support::WriteFile("main.config", "include = fine.config\n");
	EXPECT_EQ(load_config("main.config", nullptr), 0);
	EXPECT_EQ(valueOf("fine"), "1");
}

TEST_F(ConfigTest, GettersConvertAndBoundTheirOutput)
{
	struct IntCase {
		const char *text;
		int value;
	};
	// Integers follow C prefix rules: "0x" is hex and a leading 0 octal, so "010" gives 8; text
	// without digits gives 0, as does a missing key.
	const IntCase ints[] = {{"0x10", 16}, {"010", 8}, {"12", 12}, {"-7", -7}, {"abc", 0}};
	for (const IntCase &c : ints) {
		config_set("n", c.text);
		EXPECT_EQ(config_get_int("n"), c.value) << c.text;
	}
	EXPECT_EQ(config_get_int("absent"), 0);

	struct BoolCase {
		const char *text;
		int value;
	};
	// Words match without regard to case; any other text, the empty string included, returns the
	// default passed in, here 7.
	const BoolCase bools[] = {
		{"true", 1},
		{"1", 1},
		{"Y", 1},
		{"YES", 1},
		{"Enabled", 1},
		{"enable", 1},
		{"false", 0},
		{"0", 0},
		{"n", 0},
		{"No", 0},
		{"DISABLED", 0},
		{"disable", 0},
		{"maybe", 7},
		{"", 7},
	};
	for (const BoolCase &c : bools) EXPECT_EQ(config_parse_bool(c.text, 7), c.value) << c.text;
	// "off" is not among the accepted words, so config_get_bool returns its default 1.
	config_set("b", "off");
	EXPECT_EQ(config_get_bool("b", 1), 1);
	EXPECT_EQ(config_get_bool("absent", 0), 0);

	config_set("s", "0123456789");
	char buffer[8];
	memset(buffer, '#', sizeof(buffer));
	// Four guard bytes lie past the eight the getter is told about.
	char small[8 + 4];
	memset(small, '#', sizeof(small));
	// With size 8 the getter copies seven characters and a NUL, "0123456", returns the buffer, and
	// leaves small[8] as '#'.
	EXPECT_EQ(config_get_string("s", small, 8), small);
	EXPECT_STREQ(small, "0123456");
	EXPECT_EQ(small[8], '#');
	// A missing key returns null.
	EXPECT_EQ(config_get_string("absent", buffer, sizeof(buffer)), nullptr);
}

TEST_F(ConfigTest, UrlSchemesHostAndPort)
{
	struct Case {
		const char *url;
		int result;
		const char *name;
		const char *port;
		const char *live555;
	};
	// The scheme matches without regard to case; pellam sets media-protocol-live555 to "false",
	// rtsp to "true". The port is the digits after ':' up to the first non-digit ("12ab" gives
	// "12"), a ':' after the path's '/' is no port, and "h:" stores an empty port. Other schemes
	// and a missing "//" fail and store nothing.
	const Case cases[] = {
		{"pellam://10.0.0.5:9000/ostmark", 0, "10.0.0.5", "9000", "false"},
		{"RTSP://media.host/x:1", 0, "media.host", "<absent>", "true"},
		{"PeLLaM://h:12ab", 0, "h", "12", "false"},
		{"rtsp://h:", 0, "h", "", "true"},
		{"http://h:1/", -1, "<absent>", "<absent>", "<absent>"},
		{"p://h:1/", -1, "<absent>", "<absent>", "<absent>"},
		{"pellam:/h", -1, "<absent>", "<absent>", "<absent>"},
	};
	for (const Case &c : cases) {
		// Each URL starts from an empty store, so a failing one cannot show keys left by the one
		// before.
		config_clear();
		LogCapture capture;
		int result = load_config(nullptr, c.url);
		std::string logged = capture.stop();
		EXPECT_EQ(result, c.result) << c.url;
		EXPECT_EQ(valueOf("server-name"), c.name) << c.url;
		EXPECT_EQ(valueOf("server-port"), c.port) << c.url;
		EXPECT_EQ(valueOf("media-protocol-live555"), c.live555) << c.url;
		if (c.result == 0) {
			// On success the whole URL is kept as server-url.
			EXPECT_EQ(valueOf("server-url"), c.url);
		} else {
			EXPECT_NE(logged.find(std::string("GA: invalid URL '") + c.url + "'"), std::string::npos);
		}
	}

	config_clear();
	// A 3000-character host and a 100-digit port.
	std::string longUrl = "rtsp://" + std::string(3000, 'h') + ":" + std::string(100, '7');
	EXPECT_EQ(load_config(nullptr, longUrl.c_str()), 0);
	// The host is cut to 1023 characters while server-url keeps the full text, and the load still
	// succeeds.
	EXPECT_EQ(valueOf("server-name"), std::string(1023, 'h'));
	EXPECT_EQ(valueOf("server-url"), longUrl);
}

TEST_F(ConfigTest, ParseWithoutRecordFails)
{
	g_rtspConfig = nullptr;
	// With no record to fill, parsing returns -1.
	EXPECT_EQ(parse_rtsp_config(), -1);
}

TEST_F(ConfigTest, ParseFillsDefaultsFromAnEmptyStore)
{
	LogCapture capture;
	int parsed = parse_rtsp_config();
	std::string logged = capture.stop();
	ASSERT_EQ(parsed, 0);
	const RtspConfig &c = g_rtspConfigRecord;
	EXPECT_EQ(c.initialized, 1);
	EXPECT_STREQ(c.object, "/streaming");
	EXPECT_STREQ(c.title, "Real-Time Streaming Game");
	EXPECT_STREQ(c.display, ":0");
	EXPECT_EQ(c.serverName, nullptr);
	EXPECT_EQ(c.serverPort, 0);
	EXPECT_EQ(c.controllerPort, 10000);
	// With no server port the video port stays 0, and the audio port is that plus 10000.
	EXPECT_EQ(c.videoPort, 0);
	EXPECT_EQ(c.audioPort, 10000);
	EXPECT_EQ(c.mediaTransport, 17);
	EXPECT_EQ(c.controlEnabled, 1);
	EXPECT_EQ(c.controlTransport, 17);
	EXPECT_EQ(c.sendMouseMotion, 1);
	EXPECT_EQ(c.videoFps, 30);
	EXPECT_EQ(c.softwareRenderer, 0);
	EXPECT_EQ(c.audioBitrate, 1024000u);
	EXPECT_EQ(c.audioSampleRate, 48000u);
	EXPECT_EQ(c.audioChannels, 2);
	ASSERT_NE(c.videoSpecific, nullptr);
	EXPECT_TRUE(c.videoSpecific->empty());
	EXPECT_STREQ(c.streamingManagerHost, "");
	EXPECT_EQ(c.streamingManagerPort, 0u);
	EXPECT_STREQ(c.mediaPasswd, "");
	// No decoder lookup is set, so neither default decoder loads; the name lists still hold the
	// defaults and end in null.
	EXPECT_EQ(c.videoDecoder, nullptr);
	EXPECT_STREQ(c.videoDecoderNames[0], "h264");
	EXPECT_EQ(c.videoDecoderNames[1], nullptr);
	EXPECT_STREQ(c.audioDecoderNames[0], "libopus");
	// Missing or unusable values are reported on the console and do not make parsing fail.
	for (const char *line : {"# RTSP[config]: invalid streaming-manager-port 0",
			 "# RTSP[conf]: can not load video-decoder h264", "# RTSP[conf]: can not load audio-decoder libopus",
			 "media_passwd is empty", "# RTSP[config]: using 'udp' for RTP flows."})
		EXPECT_NE(logged.find(line), std::string::npos) << line;
}

TEST_F(ConfigTest, ParseReadsFileAndUrlIntoTheRecord)
{
	std::string longTitle(400, 't');
	// A 400-character title tests the length limit on that field.
	support::WriteFile("client.config",
		"title = " + longTitle + "\n"
								 "display = :0123456789abcdefgh\n"
								 "proto = tcp\n"
								 "control-port = 1100554\n"
								 "control-proto = udp\n"
								 "control-send-mouse-motion = no\n"
								 "video-fps = 60\n"
								 "video-renderer = software\n"
								 "audio-bitrate = 128000\n"
								 "audio-channels = 0\n"
								 "streaming-manager-host = manager.local\n"
								 "streaming-manager-port = 70000\n"
								 "load-perf-module = 0x1\n"
								 "video-specific[b] = 2\n"
								 "video-specific[a] = 1\n"
								 "media_passwd = sEcReTpAsSwOrD\n");
	LogCapture capture;
	// The URL supplies the server name and port 9000 on top of the file's keys.
	int loaded = load_config("client.config", "pellam://10.0.0.5:9000/ostmark");
	int first = parse_rtsp_config();
	int second = parse_rtsp_config();  // releases the first parse's copies
	std::string logged = capture.stop();
	ASSERT_EQ(loaded, 0);
	ASSERT_EQ(first, 0);
	ASSERT_EQ(second, 0);

	const RtspConfig &c = g_rtspConfigRecord;
	ASSERT_NE(c.serverName, nullptr);
	EXPECT_STREQ(c.serverName, "10.0.0.5");
	// Port 9000 has nothing above its last five digits, so video takes 9000 and audio 9000 + 10000
	// = 19000.
	EXPECT_EQ(c.videoPort, 9000);
	EXPECT_EQ(c.audioPort, 19000);
	// The title is cut to 255 characters and the display to 15, ":0123456789abcd".
	EXPECT_EQ(std::string(c.title), longTitle.substr(0, 255));
	EXPECT_STREQ(c.display, ":0123456789abcd");
	// proto = tcp gives 6 for the media transport.
	EXPECT_EQ(c.mediaTransport, 6);
	// control-port 1100554 splits at its last five digits: 00554 gives server port 554 and 11 the
	// controller port.
	EXPECT_EQ(c.serverPort, 554);
	EXPECT_EQ(c.controllerPort, 11);
	EXPECT_EQ(c.controlTransport, 17);
	EXPECT_EQ(c.sendMouseMotion, 0);
	EXPECT_EQ(c.videoFps, 60);
	EXPECT_EQ(c.softwareRenderer, 1);
	EXPECT_EQ(c.audioBitrate, 128000u);
	// audio-channels 0 is out of range, so the default 2 is kept.
	EXPECT_EQ(c.audioChannels, 2);
	EXPECT_STREQ(c.streamingManagerHost, "manager.local");
	// 70000 is logged as invalid yet still stored in the record.
	EXPECT_EQ(c.streamingManagerPort, 70000u);
	// load-perf-module is read as an integer, so "0x1" gives 1.
	EXPECT_EQ(c.loadPerfModule, 1);
	// Options are flattened to name, value pairs in name order, even though b was written before
	// a.
	EXPECT_EQ(*c.videoSpecific, (std::vector<std::string>{"a", "1", "b", "2"}));
	EXPECT_STREQ(c.mediaPasswd, "sEcReTpAsSwOrD");

	EXPECT_NE(logged.find("# RTSP[config]: 9000 ==> video port = 9000, audio port = 19000 load_perf_flag:1"),
		std::string::npos);
	EXPECT_NE(logged.find("# RTSP[config]: 1100554 ==> server port = 554, controller port = 11"),
		std::string::npos);
	EXPECT_NE(logged.find("# RTSP[config]: invalid streaming-manager-port 70000"), std::string::npos);
	EXPECT_NE(logged.find("# RTSP[config]: video specific option: a = 1"), std::string::npos);
	// The password is stored in the record but never printed.
	EXPECT_EQ(logged.find("sEcReTpAsSwOrD"), std::string::npos) << "the password reached the console";
}

TEST_F(ConfigTest, RangesFallBackToTheirDefaults)
{
	struct Case {
		const char *key;
		const char *text;
		// Pointer to the int member each row checks, so one loop covers several fields.
		int RtspConfig::*field;
		int expected;
	};
	// Out-of-range fps (0, 200) and channels (0) fall back to 30 and 2, while 120 and 6 are kept.
	// server-port 700012345 splits at its last five digits: 12345 for video, 7000 for audio.
	const Case cases[] = {
		{"video-fps", "0", &RtspConfig::videoFps, 30},
		{"video-fps", "200", &RtspConfig::videoFps, 30},
		{"video-fps", "120", &RtspConfig::videoFps, 120},
		{"audio-channels", "0", &RtspConfig::audioChannels, 2},
		{"audio-channels", "6", &RtspConfig::audioChannels, 6},
		{"server-port", "700012345", &RtspConfig::audioPort, 7000},
		{"server-port", "700012345", &RtspConfig::videoPort, 12345},
	};
	for (const Case &c : cases) {
		config_clear();
		config_set(c.key, c.text);
		ASSERT_EQ(parse_rtsp_config(), 0);
		EXPECT_EQ(g_rtspConfigRecord.*c.field, c.expected) << c.key << "=" << c.text;
	}
	// A rate of 0 or 2000000 is out of range for both the sample rate and the bitrate, so both
	// revert to 48000 and 1024000.
	for (const char *rate : {"0", "2000000"}) {
		config_clear();
		config_set("audio-samplerate", rate);
		config_set("audio-bitrate", rate);
		ASSERT_EQ(parse_rtsp_config(), 0);
		EXPECT_EQ(g_rtspConfigRecord.audioSampleRate, 48000u);
		EXPECT_EQ(g_rtspConfigRecord.audioBitrate, 1024000u);
	}
}

TEST_F(ConfigTest, DisabledControlKeepsFixedPorts)
{
	// With control disabled the control keys are ignored: the ports stay 554 and 555, the
	// transport 6, and mouse motion off.
	config_set("control-enabled", "no");
	config_set("control-port", "1234");
	config_set("control-proto", "udp");
	ASSERT_EQ(parse_rtsp_config(), 0);
	const RtspConfig &c = g_rtspConfigRecord;
	EXPECT_EQ(c.controlEnabled, 0);
	EXPECT_EQ(c.serverPort, 554);
	EXPECT_EQ(c.controllerPort, 555);
	EXPECT_EQ(c.controlTransport, 6);
	EXPECT_EQ(c.sendMouseMotion, 0);
}

namespace {

// Lookup that knows two names; the addresses of two static ints give distinct non-null codec
// pointers, which the test only compares with null.
int fakeDecoders(const char *name, DecoderLookupResult *found)
{
	static const int h264 = 0, opus = 0;
	if (strcmp(name, "h264") == 0) {
		*found = {reinterpret_cast<const AVCodec *>(&h264), "h264", "H.264 / AVC"};
		return 1;
	}
	if (strcmp(name, "libopus") == 0) {
		*found = {reinterpret_cast<const AVCodec *>(&opus), "libopus", nullptr};
		return 1;
	}
	// 0 means the name is unknown.
	return 0;
}

}  // namespace

TEST_F(ConfigTest, DecoderListTakesTheFirstKnownName)
{
	config_set_decoder_lookup(fakeDecoders);
	// One slot more than the maximum, for the closing null.
	const char *names[RTSPCONF_MAX_DECODERS + 1];
	const AVCodec *slot = nullptr;

	// Assertions wait until the capture ends: gtest reports on standard output.
	LogCapture capture;
	// Names split on blanks and tabs; only the first eight are kept, so h264 in ninth place is
	// never tried and the call fails.
	int tooMany = find_decoder_list("video-decoder", " a\tb c d e f g h h264 j", names, &slot);
	std::vector<std::string> kept;
	for (int i = 0; names[i]; i++) kept.push_back(names[i]);
	// CR/LF also separates names; hevc_x is unknown, h264 is found, so the call returns 0 and sets
	// slot.
	int found = find_decoder_list("video-decoder", "hevc_x\r\nh264", names, &slot);
	const AVCodec *foundSlot = slot;
	// A list of only blanks fails and leaves names[0] null.
	int none = find_decoder_list("audio-decoder", "   ", names, &slot);
	const char *noneFirst = names[0];
	// With the fake lookup in place, the default names h264 and libopus both resolve.
	int parsed = parse_rtsp_config();
	std::string logged = capture.stop();
	EXPECT_EQ(tooMany, -1);  // h264 is the ninth name and is not kept
	EXPECT_EQ(kept, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
	EXPECT_EQ(found, 0);
	EXPECT_NE(foundSlot, nullptr);
	EXPECT_EQ(none, -1);
	EXPECT_EQ(noneFirst, nullptr);
	ASSERT_EQ(parsed, 0);
	EXPECT_NE(g_rtspConfigRecord.videoDecoder, nullptr);
	EXPECT_NE(g_rtspConfigRecord.audioDecoder, nullptr);
	for (const char *line : {"# RTSP[config]: video-decoder = h264 (H.264 / AVC)",
			 "# RTSP[config]: audio-decoder = libopus (N/A)",
			 "# RTSP[config]: no codecs specified for audio-decoder.",
			 "# RTSP[config]: no available video-decoder codecs ( a\tb c d e f g h h264 j)."})
		EXPECT_NE(logged.find(line), std::string::npos) << line;
}
