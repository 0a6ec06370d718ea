// Dispatcher: every whole message the streaming server sends on the
// control channel, decoded by its type byte on the transport's receiving
// thread. It acts at once (clipboard, cursor, folders, quit), records the
// statistics reply, asks the main thread through SDL user events (text
// input, IME rectangle, cursor, title), hands file work to worker threads
// with their own copy of the message, or queues voice commands.
//
// Every field read is bounded by the bytes received: a message too short
// for what its type needs is dropped with a log line.
#ifndef PLAYWIRE_DISPATCHER_H
#define PLAYWIRE_DISPATCHER_H

#include <stdint.h>

#include <string>

// The file services' message types (20, 22, 24, 30, 34) are theirs.
#include "FileServices.h"

// Server-to-client message types.
enum {
	SDL_EVENT_MSGTYPE_OPEN_BROWSER_S2C = 5,
	SDL_EVENT_MSGTYPE_IME_S2C = 6,
	SDL_EVENT_MSGTYPE_CURSOR_POS_S2C = 8,
	SDL_EVENT_MSGTYPE_CURSOR_SHOW_S2C = 10,
	SDL_EVENT_MSGTYPE_SETCURSOR_S2C = 11,
	SDL_EVENT_MSGTYPE_DYNAMIC_CURSOR_S2C = 12,
	SDL_EVENT_MSGTYPE_PASTE_S2C = 13,
	SDL_EVENT_MSGTYPE_SET_TITLE_S2C = 14,
	SDL_EVENT_MSGTYPE_GAME_TO_STREAMING = 17,
	SDL_EVENT_MSGTYPE_STREAMING_RSP = 18,
	SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C = 26,
	SDL_EVENT_MSGTYPE_GETSTATIC_S2C = 28,
	SDL_EVENT_MSGTYPE_SWAPMOUSE_S2C = 29,
	SDL_EVENT_MSGTYPE_INITOPENDIR_S2C = 31,
	SDL_EVENT_MSGTYPE_POSTQUITMSG_S2C = 36,
	SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C = 37,
	SDL_EVENT_MSGTYPE_VOICE_FIRST = 150,
	SDL_EVENT_MSGTYPE_VOICE_LAST = 162,

	SDL_EVENT_MSGTYPE_RESOURCE_INFO_C2S = 37,
	RESOURCE_INFO_REPLY_SIZE = 504,
	STATISTICS_REPLY_SIZE = 262,
	STREAMING_EVENT_RESIZE_WINDOW_RSP = 1025,
	CURSOR_X_BOUND = 1920,
	CURSOR_Y_BOUND = 1080,
	TITLE_COPY_MAX = 255,
	SHELL_PARAMETER_MAX = 1023,
};

// Save-file downloads (type 34) come without asking the player: at most
// this many run at once, this many more wait their turn, and any beyond
// are dropped with a log line.
enum {
	DOWNLOADS_AT_ONCE = 4,
	DOWNLOADS_WAITING_MAX = 32,
};

// Resource notice types.
enum {
	RESOURCE_NOTICE_DAY_TIME_USED = 93,
	RESOURCE_NOTICE_TIME_RUNNING_OUT = 97,
	RESOURCE_NOTICE_BALANCE_USED = 98,
};

// The control channel's receive handler.
void sdlmsg_client_replay_callback(const char *message, int length);
// Joins the file workers the handler started, waiting up to ms for those
// still busy; how many are left busy (a dialog nobody answers, a download
// that hangs), which are not waited for any longer. Downloads still
// waiting their turn are dropped.
int dispatcherJoinWorkers(int ms);
// Workers started and not yet joined.
int dispatcherWorkerCount(void);
// Shows the box a resource notice asks for.
void ClientResourceInfoProcess(int noticeType, int content, const char *user);

// Opens a folder in the file manager (with select, the folder that holds
// path, with its item selected): only a folder inside one of the trees the
// client exports into (exportFolderPaths); anything else is refused with a
// log line.
void openExportFolder(const std::string &path, bool select);

// A cursor coordinate as sent: taken byte-swapped when it exceeds bound.
uint16_t cursorCoordinate(uint16_t value, uint16_t bound);
// The second line of the time-running-out notice for its content.
std::string timeLeftNoticeLine(int content);
// The folder the open-folder message opens (relative to the working
// folder, "\\" separators) and whether it is opened as a root.
std::string openFolderRelativePath(const std::string &path, bool *asRoot);

#endif
