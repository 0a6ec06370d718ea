// Checks every program makes before it starts its real work: whether it was
// asked for its usage text, and, for the Qt programs, whether there is a
// window system at all (Qt would abort with a long message of its own).
#ifndef PLATFORM_LINUX_PROGRAMSTART_H
#define PLATFORM_LINUX_PROGRAMSTART_H

namespace platform {

// True when an argument is "--help" or "-h".
bool askedForHelp(int argc, char* argv[]);

// True when a display (X11 or Wayland) or an explicit Qt platform is set;
// otherwise writes "<program>: no display ..." as one line on stderr.
bool haveDisplay(const char* program);

}  // namespace platform

#endif  // PLATFORM_LINUX_PROGRAMSTART_H
