// Per-product collectors: each adds what it knows about its product to the
// crash report (version, log and settings files, engine options, the last
// player) before the report is saved back and uploaded.
#pragma once

#include "CrashReporter.h"
#include "Upload.h"

#include <cstdint>
#include <string>
#include <vector>

class Collection
{
public:
    CrashReporter m_CrashReporter;
    PlayerFacts m_PlayerFacts;  // account, role, region, server
    std::string m_strCrashReportFile;
    std::string m_strCrashProcessName;

    virtual int GetProjectImgId() = 0;
    virtual std::string GetProjectName() = 0;
    virtual std::string GetCrashProcessName();
    virtual bool IsForceSend();
    virtual int CollectConfig();
    virtual int CollectInfo();
    virtual int CollectLog();
    virtual int CollectPlayerInfo();
    virtual int CollectVersion();
    virtual int CollectProductThreadType();
    virtual int CollectProductBitType();
    virtual ~Collection();

    // Loads the report, runs the collecting steps in their fixed order and
    // saves the report back. Fails only when the report cannot be loaded.
    int Init(const std::string& strCrashReportFile, int bProjectGiven);

    // Appends to the custom file list, from each immediate subfolder of
    // strFolder, the "*.log" file (searched at any depth) written closest
    // to the crash within an hour of it.
    int ScanLogFolder(const std::string& strFolder);

    // Index of the file written closest to nCrashTime within an hour of it
    // (the earlier in the list on a tie); -1 when none is.
    static int PickFileInTimeWindow(const std::vector<std::string>& vecFiles, int64_t nCrashTime);

    // Folder helpers. Names are listed in byte order; "." and ".." and
    // linked folders are never entered.
    static std::vector<std::string> ListSubFolders(const std::string& strFolder);
    static std::vector<std::string> ListAllSubFolders(const std::string& strFolder);
    static std::vector<std::string> ListFiles(const std::string& strFolder, const std::string& strPattern);
    // Files of every folder below strFolder (depth first), then its own.
    static std::vector<std::string> ListFilesBelow(const std::string& strFolder, const std::string& strPattern);

    // The folder of the program (where the product's files lie), and a path
    // inside it. Tests point it elsewhere with SetProgramFolder.
    static std::string ProgramFolder();
    static std::string ProgramFile(const std::string& strRelative);
    static void SetProgramFolder(const std::string& strFolder);

protected:
    // "_PAK" when the working folder has a "Pak" subfolder, else "_SVN".
    static std::string PackageSuffix();
    // A [section] key of an INI file read into a 1,024-byte buffer.
    static std::string ReadIni(const std::string& strFile, const char* pszSection, const char* pszKey);
    // ProductVersionEx from [Version] pszKey of "version.cfg", ProductVersion
    // from [Version] "version"; a missing file logs as pszReaderName.
    int CollectNamedVersion(const char* pszReaderName, const char* pszKey);
};

// The process-wide collector of a project code (compared in upper case);
// codes without their own collector get the default one.
Collection* GetCollection(const std::string& strProject);

std::string ToLowerAscii(std::string strText);
std::string ToUpperAscii(std::string strText);
