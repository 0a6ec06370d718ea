// The crash-dump library's interface: a program loads it by name, hands it
// its project code, edition and version, and releases it at the end. While
// it is initialised a crash (segmentation fault, bus error, floating-point
// error, illegal instruction, abort) writes a crash report XML and a dump
// file and starts the crash report sender with the report's path.
//
// Where it writes: DUMPER_OUTPUT_DIR when set, else a private per-user
// folder ($XDG_RUNTIME_DIR/Dumper or /tmp/Dumper-<uid>). The sender is
// "faultsend" beside the program, or DUMPER_FAULTSEND when set.
#ifndef DUMPER_H
#define DUMPER_H

#define DUMPER_API extern "C" __attribute__((visibility("default")))

// 1 on success, 0 when the handlers could not be installed.
DUMPER_API int InitDumperEx(const char *project, const char *edition, const char *version);
// InitDumperEx with an empty edition and the version "1.0.0.1".
DUMPER_API int InitDumper(const char *project);
// Puts the previous handlers back; 1.
DUMPER_API int UnInitDumper(void);

// Test side: the arguments of the last InitDumperEx (0 project, 1 edition,
// 2 version), empty before; and the report path a crash would write.
DUMPER_API const char *dumper_standin_argument(int which);
DUMPER_API const char *dumper_standin_report_path(void);

typedef const char *(*dumper_standin_argument_fn)(int);
typedef const char *(*dumper_standin_report_path_fn)(void);

#endif
