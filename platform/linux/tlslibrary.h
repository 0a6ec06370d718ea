// OpenSSL, the TLS library Qt's network classes open when they first need it,
// frees its globals and the state of every thread that used it from an exit
// handler. Qt ends a network manager's worker thread with a wait that returns
// once the thread's loop is done, before the thread itself has ended and freed
// its own OpenSSL state: a program that sends a request and exits right after
// has that thread free the same memory as the exit handler, at the same time.
// A program that initialises OpenSSL here before anything else uses it keeps
// OpenSSL whole until the process is gone; the memory goes with the process.
#ifndef PLATFORM_LINUX_TLSLIBRARY_H
#define PLATFORM_LINUX_TLSLIBRARY_H

namespace platform {

// Opens OpenSSL's crypto library and initialises it without the exit handler,
// once per process, safe from any thread. When OpenSSL has been initialised
// before, its exit handler stays. False (with one line on stderr) when the
// library cannot be opened; Qt then has no TLS either.
bool initTlsWithoutExitCleanup();

}  // namespace platform

#endif  // PLATFORM_LINUX_TLSLIBRARY_H
