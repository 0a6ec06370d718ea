// Hook-up of the crash-dump library: loaded by name at start-up, handed the
// project, edition and launcher version, released at the end of shutdown.
#ifndef PLAYWIRE_DUMPERLOADER_H
#define PLAYWIRE_DUMPERLOADER_H

#include <string>

#define DUMPER_MODULE_FILE              "libDumper.so"
#define DUMPER_PROJECT_CODE             "VADEREVID"
#define DUMPER_EDITION_CODE             "playwire"
#define DUMPER_DEFAULT_LAUNCHER_VERSION "1.0.0.1"
// The launcher lies in the working folder beside the client.
#define DUMPER_LAUNCHER_PATH "./Nimbra"

enum {
	DUMPER_E_FAIL = (int)0x80004005
};

typedef int (*InitDumperExFn)(const char *project, const char *edition, const char *version);
typedef int (*UnInitDumperFn)(void);

// The launcher's file version, or "1.0.0.1" when it has none.
std::string dumperLauncherVersion(const std::string &launcherPath);

// 1, or DUMPER_E_FAIL when the program's path has no folder part. A missing
// library or entry leaves the client without crash dumps.
int DumperStart(void);
// The same with the program's path given.
int DumperStartFrom(const std::string &programPath);
// Calls UnInitDumper and frees the library when it is loaded; 1.
int DumperRelease(void);
bool DumperLoaded(void);

#endif
