/*
 * Keeps a process-wide key/value configuration, filled from "key = value" files and a stream URL,
 * and turns it into the stream settings record. config_read_file hands each line to sn_vars.
 * sn_vars strips comments, follows "include" lines back into config_read_file, stores
 * "key[option]" lines as options of an entry, and stores plain lines through config_set.
 * load_config then adds keys taken from the URL, so those replace file values, and
 * parse_rtsp_config reads the finished store. The store, the include chain and the interned
 * decoder names are function-local statics that every call shares.
 */
#include "configreader.h"

#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CXLog.h"
#include "source/rtpclient.h"

RtspConfig g_rtspConfigRecord;
RtspConfigPointer g_rtspConfig;

namespace {

// One key's state: its plain value, the options given by "key[option] = value" lines, and the
// walking position used by the config_option_* calls.
struct ConfigEntry {
	std::string value;
	std::map<std::string, std::string> options;
	// Equals options.end() when no walk is under way or the walk has passed the last option;
	// config_option_rewind moves it to the first option. Adding options later does not move it,
	// because map insertion leaves existing iterators valid.
	std::map<std::string, std::string>::iterator cursor;

	ConfigEntry() : cursor(options.end()) {}
	ConfigEntry(const ConfigEntry &) = delete;
	ConfigEntry &operator=(const ConfigEntry &) = delete;
};

// Entries are built in place in their map nodes and never copied, so the
// cursor stays an iterator of its own options map.
std::map<std::string, ConfigEntry> &store()
{
	static std::map<std::string, ConfigEntry> keys;
	return keys;
}

// Looks up without inserting, so reading an absent key never creates one; a null key counts as
// absent.
ConfigEntry *findEntry(const char *key)
{
	if (key == NULL) return NULL;
	auto it = store().find(key);
	return it == store().end() ? NULL : &it->second;
}

// Creates an empty entry when the key is new; this is how an option line makes an entry whose
// plain value is still empty.
ConfigEntry &entryFor(const std::string &key)
{
	return store()[key];
}

// The copy rule shared by all text getters. With no buffer, size is ignored and the caller frees
// the strdup copy. With a buffer, at most size - 1 characters fit: "hello" into size 4 gives
// "hel". A size of 0 or less gives null and leaves the buffer untouched.
char *copyOut(const std::string &text, char *buffer, int size)
{
	if (buffer == NULL) return strdup(text.c_str());
	if (size <= 0) return NULL;
	size_t n = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
	memcpy(buffer, text.data(), n);
	buffer[n] = '\0';
	return buffer;
}

// Cleans one side of a line: leading blanks go; a leading '[' empties it;
// "#", ";" and a "//" at the first slash start a comment; trailing blanks go.
std::string config_strip(const std::string &text)
{
	size_t start = 0;
	while (start < text.size() && isspace((unsigned char)text[start])) start++;
	std::string s = text.substr(start);
	if (!s.empty() && s[0] == '[') return std::string();
	// Any '#' or ';' ends the text, so neither can be part of a key or a value: "pa#ss" keeps only
	// "pa".
	size_t at = s.find('#');
	if (at != std::string::npos) s.resize(at);
	at = s.find(';');
	if (at != std::string::npos) s.resize(at);
	at = s.find('/');
	if (at != std::string::npos && at + 1 < s.size() && s[at + 1] == '/') s.resize(at);
	while (!s.empty() && isspace((unsigned char)s.back())) s.pop_back();
	return s;
}

// Includes nest at most this deep; the files being read form the chain.
const int kMaxIncludeDepth = 16;
// A configuration file is a few kilobytes; anything this long is not one
// (a device or a runaway file would otherwise be read for ever).
const long kMaxConfigBytes = 1024 * 1024;
// Canonical paths of the files now being read, outermost first. config_read_file pushes and pops
// around its read loop, and that is how include loops are found.
std::vector<std::string> &readingChain()
{
	static std::vector<std::string> chain;
	return chain;
}

// realpath lets "dir/../b.conf" and "b.conf" compare equal in the loop check; when it fails, the
// path as given is compared instead.
std::string canonicalPath(const char *path)
{
	char resolved[PATH_MAX];
	if (realpath(path, resolved) != NULL) return resolved;
	return path;
}

// Set by config_set_decoder_lookup; while it is null, find_decoder_list finds no decoder.
DecoderLookup g_decoderLookup = nullptr;

// Decoder names stay valid for the process: the record keeps pointers.
const char *internName(const std::string &name)
{
	static std::set<std::string> names;
	// A name seen before returns the pointer from its first insertion, so equal names share one
	// string.
	return names.insert(name).first->c_str();
}

// Returns the value itself, or for media_passwd a masked form held in keep; keep must outlive
// every use of the returned pointer.
const char *maskedIfSecret(const std::string &key, const std::string &value, std::string &keep)
{
	if (key != "media_passwd") return value.c_str();
	keep = Brumeway::MaskSecret(value);
	return keep.c_str();
}

}  // namespace

// A null value stores an empty string. Setting the cursor to begin() of the now empty map makes it
// equal to end().
void config_set(const char *key, const char *value)
{
	if (key == NULL) return;
	ConfigEntry &e = entryFor(key);
	e.value = value ? value : "";
	e.options.clear();
	e.cursor = e.options.begin();
}

void config_clear(void)
{
	store().clear();
}

// An absent key gives null, not an empty string, so callers can keep their defaults.
char *config_get_string(const char *key, char *buffer, int size)
{
	ConfigEntry *e = findEntry(key);
	if (e == NULL) return NULL;
	return copyOut(e->value, buffer, size);
}

int config_get_int(const char *key)
{
	ConfigEntry *e = findEntry(key);
	if (e == NULL) return 0;
	// Text with no leading number gives 0, the same as an absent key, and the long result is cut
	// to int.
	return (int)strtol(e->value.c_str(), NULL, 0);
}

// Compares the whole text, ignoring case, against the yes words and then the no words; any other
// text, including an empty one, yields defval.
int config_parse_bool(const char *text, int defval)
{
	static const char *const yes[] = {"true", "1", "y", "yes", "enabled", "enable"};
	static const char *const no[] = {"false", "0", "n", "no", "disabled", "disable"};
	if (text == NULL) return defval;
	for (const char *word : yes)
		if (strcasecmp(text, word) == 0) return 1;
	for (const char *word : no)
		if (strcasecmp(text, word) == 0) return 0;
	return defval;
}

int config_get_bool(const char *key, int defval)
{
	ConfigEntry *e = findEntry(key);
	if (e == NULL) return defval;
	return config_parse_bool(e->value.c_str(), defval);
}

int config_option_count(const char *key)
{
	ConfigEntry *e = findEntry(key);
	return e ? (int)e->options.size() : 0;
}

// A walk must start here: a new entry's cursor sits at the end, so config_option_name returns null
// until the cursor is rewound.
void config_option_rewind(const char *key)
{
	ConfigEntry *e = findEntry(key);
	if (e) e->cursor = e->options.begin();
}

char *config_option_name(const char *key, char *buffer, int size)
{
	ConfigEntry *e = findEntry(key);
	if (e == NULL || e->cursor == e->options.end()) return NULL;
	return copyOut(e->cursor->first, buffer, size);
}

char *config_option_value(const char *key, char *buffer, int size)
{
	ConfigEntry *e = findEntry(key);
	if (e == NULL || e->cursor == e->options.end() || e->cursor->second.empty()) return NULL;
	return copyOut(e->cursor->second, buffer, size);
}

// Advances and then returns the name at the new position, or null once past the last option; at
// the end it stays there and returns null.
char *config_option_next(const char *key, char *buffer, int size)
{
	ConfigEntry *e = findEntry(key);
	if (e == NULL || e->cursor == e->options.end()) return NULL;
	++e->cursor;
	return config_option_name(key, buffer, size);
}

// fgets keeps the newline, and config_strip removes it along with the other trailing blanks. A
// line without '=', with nothing after it, or with a side that strips to empty (a comment or a
// "[section]" line) is skipped and counts as success.
int sn_vars(const char *path, int lineno, const char *line)
{
	if (line == NULL) return 0;
	std::string text(line);
	size_t eq = text.find('=');
	if (eq == std::string::npos || eq + 1 == text.size()) return 0;

	std::string key = config_strip(text.substr(0, eq));
	std::string value = config_strip(text.substr(eq + 1));
	if (key.empty() || value.empty()) return 0;

	// A relative target is taken against the including file's directory: "conf/main.conf"
	// including "common.conf" reads "conf/common.conf". The include's result, a line count or -1,
	// is returned, and only a negative value stops the including file.
	if (key == "include") {
		std::string target;
		if (value[0] == '/' || value[0] == '\\') {
			target = value;
		} else {
			std::string from = path ? path : "";
			size_t slash = from.find_last_of("/\\");
			target = (slash == std::string::npos ? std::string() : from.substr(0, slash + 1)) + value;
		}
		for (char &c : target)
			if (c == '\\') c = '/';
		CXLogInfo("# include: %s", target.c_str());
		return config_read_file(target.c_str());
	}

	// "video-specific[crf] = 23" stores option "crf" with "23" under entry "video-specific" and
	// leaves that entry's value untouched. An option name given twice keeps the later value. Text
	// after ']', or an empty option name, makes the whole file fail.
	size_t open = key.find('[');
	if (open != std::string::npos) {
		size_t close = key.find(']', open + 1);
		const char *p = path ? path : "";
		if (close == std::string::npos) {
			CXLogError("# %s:%d: malformed option (%s without right bracket).", p, lineno, key.c_str());
			return -1;
		}
		if (close == open + 1) {
			CXLogError("# %s:%d: malformed option (%s without a key).", p, lineno, key.c_str());
			return -1;
		}
		if (close + 1 != key.size()) {
			CXLogError("# %s:%d: malformed option (%s?).", p, lineno, key.c_str());
			return -1;
		}
		ConfigEntry &e = entryFor(key.substr(0, open));
		e.options[key.substr(open + 1, close - open - 1)] = value;
		return 0;
	}

	// Only plain assignments are echoed to stdout; option lines and includes are not.
	config_set(key.c_str(), value.c_str());
	std::string masked;
	printf("sn_vars: %s = %s\n", key.c_str(), maskedIfSecret(key, value, masked));
	return 0;
}

int config_read_file(const char *path)
{
	if (path == NULL) return -1;
	// Opened without blocking so that a pipe without a writer cannot hold
	// the start-up; only regular files are read.
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		CXLogError("# config: %s is not a regular file.", path);
		close(fd);
		return -1;
	}
	FILE *fp = fdopen(fd, "r");
	if (fp == NULL) {
		close(fd);
		return -1;
	}

	std::vector<std::string> &chain = readingChain();
	std::string self = canonicalPath(path);
	// Comparing canonical paths catches a file that includes itself directly or through other
	// files.
	for (const std::string &reading : chain) {
		if (reading == self) {
			CXLogError("# include: %s is already being read (include loop).", path);
			fclose(fp);
			return -1;
		}
	}
	// The top file plus 16 nested includes pass; a file asked for when 17 are already being read
	// is refused.
	if ((int)chain.size() > kMaxIncludeDepth) {
		CXLogError("# include: %s is nested too deeply.", path);
		fclose(fp);
		return -1;
	}

	chain.push_back(self);
	// fgets delivers a line longer than 8191 characters in pieces, and each piece is parsed and
	// counted as a line of its own.
	char line[8192];
	int lineno = 0;
	int result = 0;
	while (fgets(line, sizeof(line), fp) != NULL) {
		// by position, not by text: a line of NUL bytes has no length
		if (ftell(fp) > kMaxConfigBytes) {
			CXLogError("# config: %s is longer than %ld bytes.", path, kMaxConfigBytes);
			result = -1;
			break;
		}
		lineno++;
		if (sn_vars(path, lineno, line) < 0) {
			result = -1;
			break;
		}
	}
	// The pop runs on every way out of the loop, errors included, so a failed include never leaves
	// its path in the chain for files read later.
	chain.pop_back();
	fclose(fp);
	// An empty file returns 0, which every caller here treats as success.
	return result < 0 ? -1 : lineno;
}

int load_config(const char *path, const char *url)
{
	// Seeds rand() for the rest of the process with the current second.
	srand((unsigned)time(NULL));

	if (path != NULL && config_read_file(path) < 0) {
		CXLogError("GA: cannot load configuration file '%s'", path);
		return -1;
	}
	// With no URL only the file is loaded; with neither a path nor a URL nothing changes and 0 is
	// returned.
	if (url == NULL) return 0;

	static const char rtsp[] = "rtsp://";
	static const char custom[] = "pellam://";
	const char *rest;
	if (strncasecmp(url, rtsp, sizeof(rtsp) - 1) == 0) {
		config_set("media-protocol-live555", "true");
		rest = url + sizeof(rtsp) - 1;
	} else if (strncasecmp(url, custom, sizeof(custom) - 1) == 0) {
		config_set("media-protocol-live555", "false");
		rest = url + sizeof(custom) - 1;
	} else {
		CXLogError("GA: invalid URL '%s'", url);
		return -1;
	}

	std::string host(rest, strnlen(rest, 1023));
	for (size_t i = 0; i < host.size(); i++) {
		if (host[i] == '/') {
			host.resize(i);
			break;
		}
		if (host[i] == ':') {
			size_t digits = 0;
			while (digits < 63 && i + 1 + digits < host.size() && isdigit((unsigned char)host[i + 1 + digits]))
				digits++;
			config_set("server-port", host.substr(i + 1, digits).c_str());
			host.resize(i);
			break;
		}
	}
	// These keys are set after the file is read, so they replace any values the file gave.
	config_set("server-url", url);
	config_set("server-name", host.c_str());
	return 0;
}

void config_set_decoder_lookup(DecoderLookup lookup)
{
	g_decoderLookup = lookup;
}

// names needs room for RTSPCONF_MAX_DECODERS + 1 pointers, the last being the null end, and names
// past that limit are dropped. Names are tried in list order and the first one the hook accepts
// wins; slot stays untouched when none does.
int find_decoder_list(const char *keyname, const char *list, const char **names,
	const AVCodec **slot)
{
	// Only the first 1023 characters of the list are read.
	std::string copy(list ? list : "", list ? strnlen(list, 1023) : 0);
	int count = 0;
	size_t at = 0;
	while (count < RTSPCONF_MAX_DECODERS) {
		at = copy.find_first_not_of(" \t\r\n", at);
		if (at == std::string::npos) break;
		size_t end = copy.find_first_of(" \t\r\n", at);
		if (end == std::string::npos) end = copy.size();
		names[count++] = internName(copy.substr(at, end - at));
		at = end;
	}
	names[count] = NULL;
	if (count == 0) {
		CXLogError("# RTSP[config]: no codecs specified for %s.", keyname);
		return -1;
	}
	for (int i = 0; i < count; i++) {
		DecoderLookupResult found = {NULL, NULL, NULL};
		if (g_decoderLookup == NULL || !g_decoderLookup(names[i], &found)) continue;
		*slot = found.codec;
		CXLogInfo("# RTSP[config]: %s = %s (%s)", keyname, found.name ? found.name : names[i],
			found.longName ? found.longName : "N/A");
		return 0;
	}
	CXLogError("# RTSP[config]: no available %s codecs (%s).", keyname, list);
	return -1;
}

int parse_rtsp_config(void)
{
	RtspConfig *conf = g_rtspConfig;
	if (conf == NULL) return -1;

	// A second parse must not leak what the first one owned.
	free(conf->serverName);
	delete conf->videoSpecific;
	// Because of this zeroing, the old serverName and videoSpecific are released first, so both
	// must be null or owned by an earlier parse. Every default must also be set after this line.
	memset(conf, 0, sizeof(*conf));
	conf->initialized = 1;
	snprintf(conf->object, sizeof(conf->object), "%s", "/streaming");
	snprintf(conf->title, sizeof(conf->title), "%s", "Real-Time Streaming Game");
	snprintf(conf->display, sizeof(conf->display), "%s", ":0");
	conf->serverPort = 554;
	conf->mediaTransport = 17;
	conf->controllerPort = 555;
	conf->controlTransport = 6;
	conf->videoFps = 24;
	conf->videoSpecific = new std::vector<std::string>();

	// serverName is a heap copy owned by the record and released by the next parse; it is null
	// when server-name is absent. The fixed-size fields keep their defaults when a key is absent,
	// and longer values are cut to the field size.
	conf->serverName = config_get_string("server-name", NULL, 0);
	config_get_string("base-object", conf->object, sizeof(conf->object));
	config_get_string("title", conf->title, sizeof(conf->title));
	config_get_string("display", conf->display, sizeof(conf->display));

	conf->loadPerfModule = config_get_int("load-perf-module");
	int serverPort = config_get_int("server-port");
	// server-port packs two ports as audio * 100000 + video: 500018000 gives video 18000 and audio
	// 5000. A plain 8000 gives video 8000 and audio 18000 (video + 10000), and an absent key gives
	// video 0 and audio 10000.
	conf->videoPort = serverPort % 100000;
	conf->audioPort = serverPort / 100000;
	if (conf->audioPort == 0) conf->audioPort = conf->videoPort + 10000;
	CXLogInfo("# RTSP[config]: %d ==> video port = %d, audio port = %d load_perf_flag:%d",
		serverPort, conf->videoPort, conf->audioPort, conf->loadPerfModule);

	config_get_string("streaming-manager-host", conf->streamingManagerHost,
		sizeof(conf->streamingManagerHost));
	int managerPort = config_get_int("streaming-manager-port");
	// An out-of-range port is only logged; it is still stored, cast to unsigned.
	if (managerPort < 1 || managerPort > 65535)
		CXLogError("# RTSP[config]: invalid streaming-manager-port %d", managerPort);
	conf->streamingManagerPort = (uint32_t)managerPort;

	char text[64];
	// Transport fields hold 6 for TCP and 17 for UDP, as the log lines pair them. Any proto other
	// than exactly "tcp", or none at all, gives UDP.
	if (config_get_string("proto", text, sizeof(text)) != NULL && strcmp(text, "tcp") == 0) {
		conf->mediaTransport = 6;
		CXLogInfo("# RTSP[config]: using 'tcp' for RTP flows.");
	} else {
		conf->mediaTransport = 17;
		CXLogInfo("# RTSP[config]: using 'udp' for RTP flows.");
	}

	conf->controlEnabled = config_get_bool("control-enabled", 1);
	// control-port uses the same packing as server-port. With control disabled, the defaults 554,
	// 555 and 6 stay, and sendMouseMotion stays 0.
	if (conf->controlEnabled) {
		int controlPort = config_get_int("control-port");
		conf->serverPort = controlPort % 100000;
		conf->controllerPort = controlPort / 100000;
		if (conf->controllerPort == 0) conf->controllerPort = conf->serverPort + 10000;
		CXLogInfo("# RTSP[config]: %d ==> server port = %d, controller port = %d",
			controlPort, conf->serverPort, conf->controllerPort);
		if (config_get_string("control-proto", text, sizeof(text)) != NULL && strcmp(text, "tcp") == 0) {
			conf->controlTransport = 6;
			CXLogInfo("# RTSP[config]: controller via 'tcp' protocol.");
		} else {
			conf->controlTransport = 17;
			CXLogInfo("# RTSP[config]: controller via 'udp' protocol.");
		}
		conf->sendMouseMotion = config_get_bool("control-send-mouse-motion", 1);
	}

	// The decoder lists are fixed here, not read from keys. A missing decoder is only logged, and
	// the parse still returns 0.
	if (find_decoder_list("video-decoder", "h264", conf->videoDecoderNames, &conf->videoDecoder) < 0)
		CXLogError("# RTSP[conf]: can not load video-decoder %s", "h264");
	if (find_decoder_list("audio-decoder", "libopus", conf->audioDecoderNames, &conf->audioDecoder) < 0)
		CXLogError("# RTSP[conf]: can not load audio-decoder %s", "libopus");

	int fps = config_get_int("video-fps");
	// Absent or out-of-range values fall back to fps 30, bitrate 1024000, sample rate 48000 and 2
	// channels. video-renderer must be exactly "software" to choose the software renderer.
	conf->videoFps = (fps >= 1 && fps <= 120) ? fps : 30;
	conf->softwareRenderer =
		(config_get_string("video-renderer", text, sizeof(text)) != NULL && strcmp(text, "software") == 0);
	int bitrate = config_get_int("audio-bitrate");
	conf->audioBitrate = (bitrate >= 1 && bitrate <= 1024000) ? (uint32_t)bitrate : 1024000;
	int rate = config_get_int("audio-samplerate");
	conf->audioSampleRate = (rate >= 1 && rate <= 1024000) ? (uint32_t)rate : 48000;
	int channels = config_get_int("audio-channels");
	conf->audioChannels = channels >= 1 ? channels : 2;

	// Options go into videoSpecific as name then value, in option-name order. Each name and value
	// is a heap copy, freed in the loop after push_back has copied it into a std::string; a name
	// whose value reads as null is skipped.
	if (config_option_count("video-specific") > 0) {
		config_option_rewind("video-specific");
		for (char *name = config_option_name("video-specific", NULL, 0); name != NULL;
			 name = config_option_next("video-specific", NULL, 0)) {
			char *value = config_option_value("video-specific", NULL, 0);
			if (value != NULL) {
				conf->videoSpecific->push_back(name);
				conf->videoSpecific->push_back(value);
				CXLogInfo("# RTSP[config]: video specific option: %s = %s", name, value);
			}
			free(value);
			free(name);
		}
	}

	// The password is cut to the field size, and only masked forms are logged.
	char *passwd = config_get_string("media_passwd", NULL, 0);
	if (passwd != NULL) {
		snprintf(conf->mediaPasswd, sizeof(conf->mediaPasswd), "%s", passwd);
		CXLogInfo("passwd=%s, ptr=%s", Brumeway::MaskSecret(conf->mediaPasswd).c_str(), Brumeway::MaskSecret(passwd).c_str());
		free(passwd);
	} else {
		CXLogWarn("media_passwd is empty");
	}
	return 0;
}
