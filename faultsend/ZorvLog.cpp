/*
 * Keeps one process-wide log state behind a mutex. ZorvLog_Init stores the settings and the log
 * folder path. Each ZorvLog_Printf builds a stamped line, copies it to stdout or stderr (or queues
 * it while echo is held) and appends it to the current file. OpenNewFile opens that file lazily on
 * the first line, and again when the line limit is reached, the day changes, or Init or Close
 * reset it. Files sit in one folder per day under root/name/ and carry the second they were opened
 * in their name.
 */
#include "ZorvLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ProcessLauncher.h"

namespace {

// Indexed by nLevel & 7, so level 7 prints "DEBUG" and 3 prints "ERROR"; every name is five
// characters wide, so prefixes line up.
const char* const kLevelNames[8] = {"RESR0", "RESR1", "RESR2", "ERROR", "WARN ", "RESR3", "INFO ", "DEBUG"};

struct LogState
{
    ZorvLogSetting setting{};
    char szLogFolder[ZORVLOG_PATH_MAX] = "";
    char szCurrentFile[ZORVLOG_PATH_MAX] = "";
    // -1 while no file is open; the next Printf then opens one.
    int nFile = -1;
    // Lines written to the current file, compared with setting.nMaxLine.
    int nLines = 0;
    // The local date the current file was opened for, in struct tm units (years since 1900, months
    // from 0), so a change of day starts a new file.
    int nYear = 0, nMonth = 0, nDay = 0;
    // Set by Init and Close so the next line opens a fresh file.
    bool bNewFile = true;
    ZorvLogClock pfnClock = nullptr;
    bool bHoldEcho = false;
    // Lines held back by ZorvLog_HoldEcho, each with the stream it was meant for.
    std::vector<std::pair<FILE*, std::string>> vecHeldEcho;
    std::mutex lock;
};

// A function-local static, so the state is built on first use.
LogState& State()
{
    static LogState state;
    return state;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Creates one folder, this account's only (logs name the player's
// machine and sessions); an existing one is fine.
bool MakeFolder(const char* pszFolder)
{
    if (mkdir(pszFolder, 0700) == 0 || errno == EEXIST)
        return true;
    fprintf(stderr, "ZorvLog: Zorv_mkdir(\"%s\") failed = %s\n", pszFolder,
            faultsend::LastSystemErrorText().c_str());
    return false;
}

// Opens the next file for a line stamped tmNow. Runs under the lock.
bool OpenNewFile(LogState& st, const struct tm& tmNow)
{
    char szRoot[ZORVLOG_PATH_MAX];
    // Root and log folder are made again for every new file, so a log tree removed during the run
    // comes back.
    memcpy(szRoot, st.setting.szRoot, sizeof(szRoot));  // same size; its length was checked
    szRoot[sizeof(szRoot) - 1] = '\0';
    if (!MakeFolder(szRoot) || !MakeFolder(st.szLogFolder))
        return false;

    // The old file is closed before the new path is built, so a failure below leaves none open and
    // the next line tries again through nFile < 0.
    if (st.nFile >= 0) {
        close(st.nFile);
        st.nFile = -1;
        st.szCurrentFile[0] = '\0';
    }

    char szDay[ZORVLOG_PATH_MAX];
    // The day folder pads month and day to two digits, so month 3 is written as "03".
    int n = snprintf(szDay, sizeof(szDay), "%s%d_%2.2d_%2.2d/", st.szLogFolder, tmNow.tm_year + 1900,
                     tmNow.tm_mon + 1, tmNow.tm_mday);
    if (n < 0 || n >= (int)sizeof(szDay))
        return false;
    MakeFolder(szDay);  // only reported: the open below tells whether it matters

    char szFile[ZORVLOG_PATH_MAX];
    // The file name repeats the date and adds the hour, minute and second of the line that opened
    // it.
    n = snprintf(szFile, sizeof(szFile), "%s%s_%d_%2.2d_%2.2d_%2.2d_%2.2d_%2.2d.log", szDay,
                 st.setting.szName, tmNow.tm_year + 1900, tmNow.tm_mon + 1, tmNow.tm_mday,
                 tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
    if (n < 0 || n >= (int)sizeof(szFile))
        return false;

    // O_APPEND keeps every write at the end; 0600 keeps the file to this account, as its folders
    // are.
    int nFile = open(szFile, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (nFile < 0) {
        fprintf(stderr, "ZorvLog: open(\"%s\") failed = %s\n", szFile, faultsend::LastSystemErrorText().c_str());
        return false;
    }
    st.nFile = nFile;
    snprintf(st.szCurrentFile, sizeof(st.szCurrentFile), "%s", szFile);
    st.nYear = tmNow.tm_year;
    st.nMonth = tmNow.tm_mon;
    st.nDay = tmNow.tm_mday;
    st.bNewFile = false;
    st.nLines = 0;
    return true;
}

}  // namespace

int ZorvLog_Init(const ZorvLogSetting& setting)
{
    LogState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);

    // Checked before any state is touched, so a failed Init leaves the previous settings in force.
    if (setting.szRoot[0] == '\0' || setting.szName[0] == '\0')
        return 0;
    if (strnlen(setting.szRoot, ZORVLOG_PATH_MAX) >= ZORVLOG_PATH_MAX ||
        strnlen(setting.szName, ZORVLOG_PATH_MAX) >= ZORVLOG_PATH_MAX)
        return 0;

    ZorvLogSetting copy = setting;
    char szFolder[ZORVLOG_PATH_MAX] = "";
    if (copy.nOptions & ZORVLOG_OPTION_FILE) {
        size_t nRoot = strlen(copy.szRoot);
        // The root is made to end in "/": both "logs\" and "logs" become "logs/"; nRoot is at
        // least 1 because empty roots were rejected above.
        if (copy.szRoot[nRoot - 1] == '\\') {
            copy.szRoot[nRoot - 1] = '/';
        } else if (copy.szRoot[nRoot - 1] != '/') {
            // The added separator needs room for itself and the terminating zero.
            if (nRoot + 1 >= ZORVLOG_PATH_MAX)
                return 0;
            copy.szRoot[nRoot] = '/';
            copy.szRoot[nRoot + 1] = '\0';
        }
        // A trailing separator on the name is dropped, so "faultsend/" still gives
        // "logs/faultsend/".
        size_t nName = strlen(copy.szName);
        if (IsSeparator(copy.szName[nName - 1]))
            copy.szName[nName - 1] = '\0';

        int n = snprintf(szFolder, sizeof(szFolder), "%s%s/", copy.szRoot, copy.szName);
        if (n < 0 || n >= (int)sizeof(szFolder))
            return 0;
    }

    // Reinitialising closes the old file; bNewFile makes the next line open one under the new
    // settings.
    if (st.nFile >= 0)
        close(st.nFile);
    st.setting = copy;
    memcpy(st.szLogFolder, szFolder, sizeof(szFolder));
    st.szCurrentFile[0] = '\0';
    st.nFile = -1;
    st.nLines = 0;
    st.bNewFile = true;
    return 1;
}

int ZorvLog_Printf(int nLevel, const char* pszFormat, ...)
{
    LogState& st = State();
    // A clock set by ZorvLog_SetClock replaces time(), so it drives both the stamps and the daily
    // rotation.
    time_t tNow = st.pfnClock ? st.pfnClock() : time(nullptr);
    struct tm tmNow;
    localtime_r(&tNow, &tmNow);

    char szLine[ZORVLOG_LINE_MAX];
    // Date-time, level name and thread id as eight hex digits, e.g. "<DEBUG:00001A2B>: ".
    int nPrefix = snprintf(szLine, sizeof(szLine), "%d%2.2d%2.2d-%2.2d%2.2d%2.2d<%s:%08X>: ",
                           tmNow.tm_year + 1900, tmNow.tm_mon + 1, tmNow.tm_mday, tmNow.tm_hour,
                           tmNow.tm_min, tmNow.tm_sec, kLevelNames[nLevel & 7], (unsigned)gettid());
    if (nPrefix < 0)
        return 0;
    int nLength = nPrefix;
    // The message is formatted only when the prefix left room; vsnprintf returns the untruncated
    // length, so nLength can pass the buffer and is clamped below.
    if (nLength < (int)sizeof(szLine) - 1) {
        va_list args;
        va_start(args, pszFormat);
        int nMessage = vsnprintf(szLine + nLength, sizeof(szLine) - nLength, pszFormat, args);
        va_end(args);
        if (nMessage > 0)
            nLength += nMessage;
    }
    if (nLength > (int)sizeof(szLine) - 1)
        nLength = sizeof(szLine) - 1;

    // Every line ends in a line feed: one is appended when the text lacks "\n" or "\r", and a full
    // 1,023-character line has its last character replaced instead.
    if (nLength == 0 || (szLine[nLength - 1] != '\n' && szLine[nLength - 1] != '\r')) {
        if (nLength == (int)sizeof(szLine) - 1)
            szLine[nLength - 1] = '\n';
        else
            szLine[nLength++] = '\n';
    }
    szLine[nLength] = '\0';

    for (FILE* pStream : {stdout, stderr}) {
        if (!(st.setting.nOptions & (pStream == stdout ? ZORVLOG_OPTION_STDOUT : ZORVLOG_OPTION_STDERR)))
            continue;
        // The lock covers only the hold check; the stream write runs unlocked.
        std::unique_lock<std::mutex> guard(st.lock);
        if (st.bHoldEcho) {
            st.vecHeldEcho.emplace_back(pStream, szLine);
            continue;
        }
        guard.unlock();
        fputs(szLine, pStream);
    }

    if (st.setting.nOptions & ZORVLOG_OPTION_FILE) {
        std::lock_guard<std::mutex> guard(st.lock);
        if (st.szLogFolder[0] == '\0')
            return 0;
        // A new file is needed on a fresh start, after Init or Close, after nMaxLine lines, or
        // when the local date differs from the open file's.
        bool bNeedFile = st.bNewFile || st.nFile < 0 || st.nLines >= st.setting.nMaxLine ||
                         tmNow.tm_year != st.nYear || tmNow.tm_mon != st.nMonth || tmNow.tm_mday != st.nDay;
        if (bNeedFile && !OpenNewFile(st, tmNow))
            return 0;
        // A short write only warns on stdout; the line still counts toward nLines.
        if (write(st.nFile, szLine, nLength) != nLength)
            printf("warning : error on write log file, please check your hard disk!\n");
        st.nLines++;
    }
    return 1;
}

void ZorvLog_Close()
{
    LogState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.nFile >= 0)
        close(st.nFile);
    st.nFile = -1;
    st.szCurrentFile[0] = '\0';
    st.bNewFile = true;
}

void ZorvLog_HoldEcho()
{
    LogState& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    st.bHoldEcho = true;
}

void ZorvLog_ReleaseEcho(bool bWrite)
{
    LogState& st = State();
    std::vector<std::pair<FILE*, std::string>> vecHeld;
    {
        std::lock_guard<std::mutex> guard(st.lock);
        st.bHoldEcho = false;
        // Swapping under the lock takes the queue and clears it in one step; the lines are then
        // written unlocked, in the order they were held.
        vecHeld.swap(st.vecHeldEcho);
    }
    if (bWrite) {
        for (const auto& held : vecHeld) fputs(held.second.c_str(), held.first);
    }
}

void ZorvLog_SetClock(ZorvLogClock pfnClock)
{
    State().pfnClock = pfnClock;
}

const char* ZorvLog_GetLogFolder()
{
    return State().szLogFolder;
}

const char* ZorvLog_GetCurrentFile()
{
    return State().szCurrentFile;
}

const char* ZorvLog_FunctionName(const char* pszOverride, const char* pszPretty)
{
    if (pszOverride)
        return pszOverride;
    // thread_local buffer: the returned text stays valid until this thread's next call.
    thread_local char szName[256];
    const char* pEnd = strchr(pszPretty, '(');
    if (!pEnd)
        return pszPretty;
    const char* pBegin = pEnd;
    // Walks back from "(" to the last space, "*" or "&", so "int Config::LoadCmd(int, char**)"
    // yields "Config::LoadCmd".
    while (pBegin > pszPretty && pBegin[-1] != ' ' && pBegin[-1] != '*' && pBegin[-1] != '&')
        --pBegin;
    // Helpers in unnamed namespaces log under their plain names.
    static const char kAnonymous[] = "{anonymous}::";
    size_t n = 0;
    // Names are cut at 255 characters; "{anonymous}::" is skipped wherever it starts, so
    // "{anonymous}::Foo" gives "Foo".
    while (pBegin < pEnd && n < sizeof(szName) - 1) {
        if (strncmp(pBegin, kAnonymous, sizeof(kAnonymous) - 1) == 0) {
            pBegin += sizeof(kAnonymous) - 1;
            continue;
        }
        szName[n++] = *pBegin++;
    }
    szName[n] = '\0';
    return szName;
}
