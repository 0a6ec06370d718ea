/*
 * Decides whether a crash can go to the repair tool, and starts it. QuerySolution checks the
 * product and the crashed process, looks for Patchwell.exe two folders above the game program,
 * copies crash facts from the collected report, asks the dump server for the crash type and builds
 * the tool's command line. StartRepair then launches that line as a detached process, using the
 * tool path and command line QuerySolution stored.
 */
#include "CrashRepair.h"

#include "Collection.h"
#include "Config.h"
#include "Helpers.h"
#include "Upload.h"
#include "ZorvLog.h"
#include "linux/x11windows.h"
#include "platform/ProcessLauncher.h"

#include <cinttypes>
#include <cstdio>
#include <strings.h>

namespace {

// Lengths are compared first, so "TAVI" does not match a longer name that starts with it.
bool SameTextNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The folder two levels above a program file ("/a/b/bin/game" gives "/a/b");
// empty when the path has fewer separators.
std::string FolderTwoLevelsUp(const std::string& strPath)
{
    size_t nLast = strPath.find_last_of("/\\");
    // A separator at position 0 ("/game") leaves no folder above it and would make nLast - 1 wrap.
    if (nLast == std::string::npos || nLast == 0) return std::string();
    size_t nBefore = strPath.find_last_of("/\\", nLast - 1);
    if (nBefore == std::string::npos) return std::string();
    return strPath.substr(0, nBefore);
}

}  // namespace

int CrashRepair::QuerySolution()
{
    m_bAvailable = 0;

    // Only a crash of the TAVI product's 64-bit client qualifies.
    int bRetCode = SameTextNoCase(m_Collection.GetProjectName(), "TAVI") &&
                   SameTextNoCase(m_Collection.GetCrashProcessName(), "TaviClientX64.exe");
    ZORVLOG_PROCESS_ERROR(bRetCode);

    // The game path comes from -r, else from this program's own path.
    const std::string strGamePath =
        !m_Config.m_strRestartProgram.empty() ? m_Config.m_strRestartProgram : GetProgramPath();
    // Paths of 259 bytes or more are refused.
    if (strGamePath.size() >= 259) return 0;
    const std::string strFolder = FolderTwoLevelsUp(strGamePath);
    if (strFolder.empty()) return 0;
    m_strToolPath = strFolder + "/Patchwell.exe";
    if (!IsFileExist(m_strToolPath)) return 0;

    const CrashReporter& report = m_Collection.m_CrashReporter;
    m_nCrashType = 0;
    m_nCrashTime = report.m_Exception.ExceptionTime;
    m_nRunTime = report.m_Exception.TimeToFailure;
    m_strDumpKey = report.m_Exception.DumpKey;
    m_strModuleName = report.m_Exception.ExceptionModuleName;
    // Used when the crashing module is not among the report's modules.
    m_strModuleVersion = "0.0.0";
    for (const Module& module : report.m_vecModules) {
        if (SameTextNoCase(PathFileName(module.FullPath), m_strModuleName)) {
            m_strModuleVersion = module.FileVersion;
            break;
        }
    }

    {
        // Local name read by the logging macro, so this check is logged as SendDumpSolution; a
        // failed query is only logged, and the type test below decides.
        const char* zorvlog_function_name = "SendDumpSolution";
        int nRetCode = PostDumpTypeQuery(m_Config.m_strDumpTypeUrl, m_Config.m_strProject, m_strDumpKey,
                                         m_nCrashType);
        ZORVLOG_CHECK_ERROR(nRetCode);
    }

    ZorvLog_Printf(6, "[QuerySolution] %s is exist!", m_strToolPath.c_str());
    ZorvLog_Printf(6, "[QuerySolution] CrashType=%d, DumpKey=%s  Module=%s,%s", m_nCrashType,
                   m_strDumpKey.c_str(), m_strModuleName.c_str(), m_strModuleVersion.c_str());
    // A type of zero or below means there is nothing to repair.
    if (m_nCrashType <= 0) return 0;

    char szCommandLine[520];
    // Example: tool /g/Patchwell.exe, type 3, key K, module m.so, version 1.2, time 100 and run 50
    // give /g/Patchwell.exe -crash "3=(k=K,m=m.so,v=1.2,t=100,r=50)"; output past 519 bytes is
    // cut.
    snprintf(szCommandLine, sizeof(szCommandLine),
             "%s -crash \"%d=(k=%s,m=%s,v=%s,t=%" PRIu64 ",r=%" PRIu64 ")\"", m_strToolPath.c_str(),
             m_nCrashType, m_strDumpKey.c_str(), m_strModuleName.c_str(), m_strModuleVersion.c_str(),
             (uint64_t)m_nCrashTime, (uint64_t)m_nRunTime);
    m_strCommandLine = AnsiToUtf16(szCommandLine);
    m_bAvailable = 1;
    return 1;
}

int CrashRepair::StartRepair()
{
    // The tool's path leads the command line unquoted; take it whole so a
    // folder with spaces still names one program.
    const std::string strCommandLine = Utf16ToUtf8(m_strCommandLine);
    std::vector<std::string> vecArgs;
    // The stored path is matched as a prefix; when the line does not start with it, the whole line
    // is split.
    if (!m_strToolPath.empty() && strCommandLine.compare(0, m_strToolPath.size(), m_strToolPath) == 0) {
        vecArgs.push_back(m_strToolPath);
        for (const std::string& strArg : faultsend::SplitCommandLine(strCommandLine.substr(m_strToolPath.size())))
            vecArgs.push_back(strArg);
    } else {
        vecArgs = faultsend::SplitCommandLine(strCommandLine);
    }
    if (vecArgs.empty()) return 0;
    // The first argument names the program and is also passed as argv[0].
    const pid_t nPid = faultsend::StartDetachedProcess(vecArgs[0], vecArgs);
    if (nPid <= 0) return 0;
    // One look at once: a tool whose window is not up yet stays where it opens.
    platform::raiseProcessWindow(nPid);
    return 1;
}
