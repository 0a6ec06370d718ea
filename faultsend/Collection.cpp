/*
 * Fills a loaded crash report with product facts before it is saved back. Init loads the report,
 * runs the virtual collecting steps in a fixed order, then stamps the project name and keeps the
 * crashed process's name. The base steps read version.cfg under the program folder and pick log
 * files written near the crash time, using sorted folder listings that do not follow linked
 * folders; subclasses override steps per product. GetCollection maps a project code to one
 * long-lived collector per class. SetProgramFolder redirects the program folder process-wide, and
 * every later ProgramFile call sees it.
 */
#include "Collection.h"

#include "Helpers.h"
#include "ProjectCollections.h"
#include "TaviCollection.h"
#include "ZorvLog.h"
#include "platform/ProfileIni.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace {

// A function-local static, built on first use; an empty value means ProgramFolder falls back to
// GetProgramFolder.
std::string& ProgramFolderOverride()
{
    static std::string s_strFolder;
    return s_strFolder;
}

// Entries of a folder, sorted, with their kind (no links followed).
void ListEntries(const std::string& strFolder, std::vector<std::string>* pFolders,
                 std::vector<std::string>* pFiles)
{
    // A folder that cannot be opened leaves both lists untouched.
    DIR* pDir = opendir(strFolder.c_str());
    if (!pDir) return;
    std::vector<std::string> vecNames;
    while (dirent* pEntry = readdir(pDir)) {
        std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..") vecNames.push_back(strName);
    }
    closedir(pDir);
    // Sorting before classifying makes the order independent of readdir; the order is by bytes, so
    // "B.log" precedes "a.log".
    std::sort(vecNames.begin(), vecNames.end());
    for (const std::string& strName : vecNames) {
        std::string strPath = PathJoin(strFolder, strName);
        struct stat st;
        // lstat does not follow links, so a linked folder is seen as a link and never listed as a
        // folder; an entry removed since readdir is skipped.
        if (lstat(strPath.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (pFolders) pFolders->push_back(strPath);
        } else if (pFiles) {
            // A linked file counts when it leads to a regular file.
            struct stat target;
            if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && stat(strPath.c_str(), &target) == 0 &&
                                        S_ISREG(target.st_mode)))
                pFiles->push_back(strPath);
        }
    }
}

// Pre-order, depth first: for a/x/y and a/z it yields a/x, a/x/y, then a/z.
void CollectAllSubFolders(const std::string& strFolder, std::vector<std::string>& vecOut)
{
    for (const std::string& strSub : Collection::ListSubFolders(strFolder)) {
        vecOut.push_back(strSub);
        CollectAllSubFolders(strSub, vecOut);
    }
}

}  // namespace

std::string ToLowerAscii(std::string strText)
{
    // The cast to unsigned char keeps bytes above 127 out of the negative range, where tolower and
    // toupper are undefined.
    for (char& c : strText) c = (char)tolower((unsigned char)c);
    return strText;
}

std::string ToUpperAscii(std::string strText)
{
    for (char& c : strText) c = (char)toupper((unsigned char)c);
    return strText;
}

Collection::~Collection() = default;

std::string Collection::GetCrashProcessName() { return m_strCrashProcessName; }
// Base defaults: force-send is off, the config and info steps succeed doing nothing, and the
// player and thread-type steps return 0, which Init only logs.
bool Collection::IsForceSend() { return false; }
int Collection::CollectConfig() { return 1; }
int Collection::CollectInfo() { return 1; }
// Searches the program folder's "logs"; a missing folder fails the step, which Init logs and
// passes over.
int Collection::CollectLog() { return ScanLogFolder(ProgramFile("logs")); }
int Collection::CollectPlayerInfo() { return 0; }
int Collection::CollectProductThreadType() { return 0; }

int Collection::CollectProductBitType()
{
    // The base collector always reports a 32-bit product.
    m_CrashReporter.m_Product.ProductBitType = "x86";
    return 1;
}

int Collection::CollectVersion()
{
    // Fails when version.cfg is missing; a missing key reads as empty. Example: version "1.2" with
    // a "Pak" folder in the working folder gives "1.2_PAK"; versionex "7" and VersionLineName
    // "main" give "7main".
    const std::string strFile = ProgramFile("version.cfg");
    int nRetCode = IsFileExist(strFile);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    Product& product = m_CrashReporter.m_Product;
    product.ProductVersion = ReadIni(strFile, "Version", "version") + PackageSuffix();
    product.ProductVersionEx =
        ReadIni(strFile, "Version", "versionex") + ReadIni(strFile, "Version", "VersionLineName");
    return 1;
}

int Collection::Init(const std::string& strCrashReportFile, int bProjectGiven)
{
    ZORVLOG_PROCESS_ERROR(!strCrashReportFile.empty());
    m_strCrashReportFile = strCrashReportFile;

    // Only an empty path or a report that cannot be loaded makes Init fail; each collecting step
    // below is checked but not fatal.
    int nRetCode = m_CrashReporter.Load(strCrashReportFile);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    // When the project came from the command line, the report's version stays as loaded.
    if (!bProjectGiven) {
        nRetCode = CollectVersion();
        ZORVLOG_CHECK_ERROR(nRetCode);
    }
    nRetCode = CollectLog();
    ZORVLOG_CHECK_ERROR(nRetCode);
    nRetCode = CollectConfig();
    ZORVLOG_CHECK_ERROR(nRetCode);
    nRetCode = CollectInfo();
    ZORVLOG_CHECK_ERROR(nRetCode);
    nRetCode = CollectPlayerInfo();
    ZORVLOG_CHECK_ERROR(nRetCode);
    nRetCode = CollectProductThreadType();
    ZORVLOG_CHECK_ERROR(nRetCode);
    nRetCode = CollectProductBitType();
    ZORVLOG_CHECK_ERROR(nRetCode);

    // Set after the steps, so the collector's GetProjectName replaces the loaded "Project"
    // attribute; the process name is cached for GetCrashProcessName.
    m_CrashReporter.m_strProject = GetProjectName();
    m_strCrashProcessName = m_CrashReporter.m_Exception.ProcessName;
    m_CrashReporter.Save(strCrashReportFile);
    return 1;
}

int Collection::ScanLogFolder(const std::string& strFolder)
{
    // Local name read by the logging macros, so this function's log lines appear as CollectLog.
    const char* zorvlog_function_name = "Collection::CollectLog";
    ZorvLog_Printf(6, "Log directory=%s", strFolder.c_str());
    int nRetCode = IsFolderExist(strFolder);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    for (const std::string& strSub : ListSubFolders(strFolder)) {
        // Each immediate subfolder contributes at most one file, found at any depth below it.
        std::vector<std::string> vecFiles = ListFilesBelow(strSub, "*.log");
        int nIndex = PickFileInTimeWindow(vecFiles, m_CrashReporter.m_Exception.ExceptionTime);
        if (nIndex >= 0) m_CrashReporter.m_vecCustomFiles.push_back(vecFiles[(size_t)nIndex]);
    }
    return 1;
}

int Collection::PickFileInTimeWindow(const std::vector<std::string>& vecFiles, int64_t nCrashTime)
{
    // 3600 seconds, the unit of st_mtime, so the crash time is compared as seconds since 1970.
    const int64_t nWindow = 3600;
    int nBest = -1;
    int64_t nBestDistance = 0;
    for (size_t i = 0; i < vecFiles.size(); ++i) {
        struct stat st;
        // A file that cannot be examined counts as written at 0, outside the window unless the
        // crash time is within an hour of 0.
        int64_t nWritten = stat(vecFiles[i].c_str(), &st) == 0 ? (int64_t)st.st_mtime : 0;
        // Absolute difference. Example: crash at 10000 and files at 9000, 12000 and 15000 give
        // 1000, 2000 and 5000; the last is skipped and index 0 wins.
        int64_t nDistance = nWritten > nCrashTime ? nWritten - nCrashTime : nCrashTime - nWritten;
        if (nDistance > nWindow) continue;
        // Strictly less keeps the earlier file on a tie.
        if (nBest < 0 || nDistance < nBestDistance) {
            nBest = (int)i;
            nBestDistance = nDistance;
        }
    }
    return nBest;
}

std::vector<std::string> Collection::ListSubFolders(const std::string& strFolder)
{
    std::vector<std::string> vecFolders;
    ListEntries(strFolder, &vecFolders, nullptr);
    return vecFolders;
}

std::vector<std::string> Collection::ListAllSubFolders(const std::string& strFolder)
{
    std::vector<std::string> vecOut;
    CollectAllSubFolders(strFolder, vecOut);
    return vecOut;
}

std::vector<std::string> Collection::ListFiles(const std::string& strFolder, const std::string& strPattern)
{
    std::vector<std::string> vecFiles, vecOut;
    ListEntries(strFolder, nullptr, &vecFiles);
    for (const std::string& strPath : vecFiles)
        if (fnmatch(strPattern.c_str(), PathFileName(strPath).c_str(), FNM_CASEFOLD) == 0)
            vecOut.push_back(strPath);
    return vecOut;
}

std::vector<std::string> Collection::ListFilesBelow(const std::string& strFolder, const std::string& strPattern)
{
    std::vector<std::string> vecOut;
    // Subfolders' files come first, in the walk's order, then strFolder's own.
    for (const std::string& strSub : ListAllSubFolders(strFolder)) {
        std::vector<std::string> vecFiles = ListFiles(strSub, strPattern);
        vecOut.insert(vecOut.end(), vecFiles.begin(), vecFiles.end());
    }
    std::vector<std::string> vecOwn = ListFiles(strFolder, strPattern);
    vecOut.insert(vecOut.end(), vecOwn.begin(), vecOwn.end());
    return vecOut;
}

std::string Collection::ProgramFolder()
{
    const std::string& strOverride = ProgramFolderOverride();
    return strOverride.empty() ? GetProgramFolder() : strOverride;
}

std::string Collection::ProgramFile(const std::string& strRelative)
{
    return PathJoin(ProgramFolder(), strRelative);
}

void Collection::SetProgramFolder(const std::string& strFolder)
{
    ProgramFolderOverride() = strFolder;
}

std::string Collection::PackageSuffix()
{
    // Looks in the current working folder, not the program folder.
    return IsFolderExist(PathJoin(GetCurrentFolder(), "Pak")) ? "_PAK" : "_SVN";
}

std::string Collection::ReadIni(const std::string& strFile, const char* pszSection, const char* pszKey)
{
    // A missing key gives the empty default.
    return faultsend::ProfileGetString(pszSection, pszKey, "", strFile, 1024);
}

int Collection::CollectNamedVersion(const char* pszReaderName, const char* pszKey)
{
    const std::string strFile = ProgramFile("version.cfg");
    Product& product = m_CrashReporter.m_Product;
    {
        // Scoped so this local name, read by the logging macro, covers only the file check.
        const char* zorvlog_function_name = pszReaderName;
        int nRetCode = IsFileExist(strFile);
        ZORVLOG_CHECK_ERROR(nRetCode);
        // A missing file clears ProductVersionEx, while ProductVersion below keeps its loaded
        // value.
        product.ProductVersionEx = nRetCode ? ReadIni(strFile, "Version", pszKey) : std::string();
    }
    if (IsFileExist(strFile)) product.ProductVersion = ReadIni(strFile, "Version", "version");
    // Always 1: a missing file is logged, not returned.
    return 1;
}

Collection* GetCollection(const std::string& strProject)
{
    // Upper-cased, so "tavi" and "Tavi" both select TaviCollection.
    const std::string strCode = ToUpperAscii(strProject);
    // One instance per class, made on first request and kept to the end.
    if (strCode == "TAVI") {
        // Function-local statics are built once on first request, even when first calls run
        // concurrently, and live until exit.
        static TaviCollection s;
        return &s;
    }
    if (strCode == "WEND") {
        static WendCollection s;
        return &s;
    }
    if (strCode == "GRAYFEN") {
        static GrayfenCollection s;
        return &s;
    }
    if (strCode == "QUESSA") {
        static QuessaCollection s;
        return &s;
    }
    if (strCode == "DRISK") {
        static DriskCollection s;
        return &s;
    }
    if (strCode == "OLM") {
        static OlmCollection s;
        return &s;
    }
    if (strCode == "VELLOR") {
        static VellorCollection s;
        return &s;
    }
    if (strCode == "KELDRA") {
        static KeldraCollection s;
        return &s;
    }
    if (strCode == "TOOL") {
        static ToolCollection s;
        return &s;
    }
    if (strCode == "SELK") {
        static SelkCollection s;
        return &s;
    }
    if (strCode == "DOVR") {
        static DovrCollection s;
        return &s;
    }
    if (strCode == "EDITOR") {
        static EditorCollection s;
        return &s;
    }
    if (strCode == "CAIRNGAMECLIENT") {
        static CairnGameClientCollection s;
        return &s;
    }
    if (strCode == "PATCHWELL") {
        static PatchwellCollection s;
        return &s;
    }
    // Any unknown or empty code gets this shared default collector.
    static DefaultCollection s_default;
    return &s_default;
}
