// The one place the shell hands out the player: the media player once the
// program has chosen it, a test's own player while one is put in, and
// before either an absent player that shows nothing and takes nothing.
#ifndef PLAYWIRE_SHELLPLAYER_H
#define PLAYWIRE_SHELLPLAYER_H

#include "player/Player.h"

// The player in use.
Player &shellPlayer(void);
// Puts player in use ahead of the media player; null takes it out again.
// Set before the threads that use it start.
void shellSetPlayer(Player *player);
// From now on the process-wide media player is in use (the program's
// start); it is built by the first call that needs it.
void shellUseMediaPlayer(void);

#endif
