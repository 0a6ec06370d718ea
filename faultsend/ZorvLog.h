// The crash sender's log: one line per call, written to dated files under
// root/name/ and optionally copied to the standard streams. Every step of
// the program reports its failures through the checking macros below, so
// the log is the only record of what a run did.
#pragma once

#include <ctime>

enum {
    ZORVLOG_OPTION_FILE = 1,
    ZORVLOG_OPTION_STDOUT = 2,
    ZORVLOG_OPTION_STDERR = 4,
};

enum {
    ZORVLOG_PATH_MAX = 1024,  // buffers hold 1,023 characters and a zero
    ZORVLOG_LINE_MAX = 1024,  // a whole line, prefix and line feed, is at most 1,023
};

struct ZorvLogSetting
{
    char szRoot[ZORVLOG_PATH_MAX];  // "logs"
    char szName[ZORVLOG_PATH_MAX];  // "faultsend"
    int nOptions;                   // ZORVLOG_OPTION_* bits
    int nMaxLine;                   // lines per file before a new one is started
};

// Copies the settings and prepares the log folder path; opens no file yet.
// Fails with an empty root or name, or a path that does not fit.
int ZorvLog_Init(const ZorvLogSetting& setting);

// Writes one line at nLevel (only its lowest three bits count). Returns 0
// when the file part could not be written.
int ZorvLog_Printf(int nLevel, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

// Closes the open file; the next line opens a new one.
void ZorvLog_Close();

// Holds back the copies for the standard streams (the file still gets every
// line) until ZorvLog_ReleaseEcho, which writes them out in order or, with
// bWrite false, drops them.
void ZorvLog_HoldEcho();
void ZorvLog_ReleaseEcho(bool bWrite);

// The clock the log stamps lines and names files with; tests hand in their
// own. nullptr restores the wall clock.
typedef time_t (*ZorvLogClock)();
void ZorvLog_SetClock(ZorvLogClock pfnClock);

// The folder that holds the day folders ("logs/faultsend/"), empty before
// a successful ZorvLog_Init with file output.
const char* ZorvLog_GetLogFolder();

// The path of the file the last line went to, empty when none is open.
const char* ZorvLog_GetCurrentFile();

// "Class::Function" taken from a compiler's pretty function text
// ("int Config::LoadCmd(int, char**)").
const char* ZorvLog_FunctionName(const char* pszOverride, const char* pszPretty);

// A function whose log lines must carry another name than its own declares
//     const char* zorvlog_function_name = "Module::LoadMachine";
// before its checks; this file-scope default lets every other function use
// its own qualified name.
static const char* const zorvlog_function_name = nullptr;

#define ZORVLOG_FUNCTION_ ZorvLog_FunctionName(zorvlog_function_name, __PRETTY_FUNCTION__)

// Writes a level-7 line and leaves the function with 0 (false, null) when
// the condition is false.
#define ZORVLOG_PROCESS_ERROR(Condition)                                                  \
    do {                                                                                  \
        if (!(Condition)) {                                                               \
            ZorvLog_Printf(7, "ZORVLOG_PROCESS_ERROR(%s) at line %d in %s\n", #Condition, \
                           __LINE__, ZORVLOG_FUNCTION_);                                  \
            return 0;                                                                     \
        }                                                                                 \
    } while (0)

// Writes a level-7 line when the condition is false and goes on.
#define ZORVLOG_CHECK_ERROR(Condition)                                                  \
    do {                                                                                \
        if (!(Condition)) {                                                             \
            ZorvLog_Printf(7, "ZORVLOG_CHECK_ERROR(%s) at line %d in %s\n", #Condition, \
                           __LINE__, ZORVLOG_FUNCTION_);                                \
        }                                                                               \
    } while (0)

// Writes a level-7 line and leaves the function with 1 (true) when the
// condition is true.
#define ZORVLOG_PROCESS_SUCCESS(Condition)                                                  \
    do {                                                                                    \
        if (Condition) {                                                                    \
            ZorvLog_Printf(7, "ZORVLOG_PROCESS_SUCCESS(%s) at line %d in %s\n", #Condition, \
                           __LINE__, ZORVLOG_FUNCTION_);                                    \
            return 1;                                                                       \
        }                                                                                   \
    } while (0)
