// The codes of the SDL user events through which other threads ask the main
// thread for window work: the one list for everything that posts to the
// main loop (the player, the statistics, the watchdog, the dispatcher, the
// input handler) and for the handler that answers them.
#ifndef PLAYWIRE_MAINLOOPEVENTS_H
#define PLAYWIRE_MAINLOOPEVENTS_H

enum MainLoopEvent {
	SDL_USEREVENT_NATIVE_WINDOW = 1,
	SDL_USEREVENT_OPEN_AUDIO = 2,  // player: the first audio has been decoded
	SDL_USEREVENT_RENDER = 4,      // player or draw timer: draw a picture
	SDL_USEREVENT_STALL_TEXT = 8,  // watchdog; data1: the stall text
	SDL_USEREVENT_SETCURSOR = 9,
	SDL_USEREVENT_TEXT_RECT = 16,
	SDL_USEREVENT_TEXT_INPUT = 32,
	SDL_USEREVENT_SET_TITLE = 33,
	// player: the first video stream has been parsed (data1: the probe's
	// format context); the main loop creates the window.
	SDL_USEREVENT_CREATE_WINDOW = 0x1001,
	// player: a picture waits and no renderer exists yet.
	SDL_USEREVENT_CREATE_RENDERER = 0x1101,
};

#endif
