/*
 * Holds product-specific overrides of collection steps. They fill the product version and edition
 * of the shared m_CrashReporter, the m_PlayerFacts fields, and the list of custom files to put
 * into the crash zip. Each override reads INI or config files that ProgramFile names relative to
 * the program. Most return 1 even when an optional file is missing. The player-info steps and
 * WendCollection::CollectVersion return 0 when they cannot read their input.
 */
#include "ProjectCollections.h"

#include "Helpers.h"
#include "ZorvLog.h"

namespace {

// Edition of the test build of the "WEND" product.
const char* const kWendTestEdition = "exp";

}  // namespace

int WendCollection::CollectVersion()
{
    const std::string strVersionFile = ProgramFile("version.cfg");
    const std::string strExpFile = ProgramFile("version_exp.cfg");
    // An empty path from ProgramFile fails the step before the product is changed.
    if (strVersionFile.empty() || strExpFile.empty()) return 0;

    // Lower-casing lets "WEND.EXE" and "wend.exe" match alike.
    const std::string strProduct = ToLowerAscii(m_CrashReporter.m_Product.ProductName);
    std::string strEdition;
    if (strProduct == "wend.exe") {
        if (!IsFileExist(strVersionFile)) {
            strEdition = "zhcn";
        } else {
            // A versionName of "NW" is kept as the edition. Any other value is replaced by
            // VersionLineName.
            strEdition = ReadIni(strVersionFile, "Version", "versionName");
            if (strEdition != "NW") strEdition = ReadIni(strVersionFile, "Version", "VersionLineName");
        }
    } else if (strProduct == "wendexp.exe") {
        strEdition = kWendTestEdition;
    } else {
        strEdition = "other";
    }

    Product& product = m_CrashReporter.m_Product;
    product.ProductVersionEx = strEdition;
    // Only these editions and the test edition set ProductVersion. "other", or any edition read
    // from VersionLineName that is not listed, leaves the version as loaded from the report.
    if (strEdition == "zhcn" || strEdition == "zhtw" || strEdition == "NW")
        product.ProductVersion = ReadIni(strVersionFile, "Version", "version");
    else if (strEdition == kWendTestEdition)
        product.ProductVersion = ReadIni(strExpFile, "Version", "version");
    return 1;
}

int WendCollection::CollectPlayerInfo()
{
    const std::string strFile = ProgramFile("UserData/Temp/dumpinfo.ini");
    // Returns 0 and leaves the player facts as they were when the dump info file is absent. The
    // file's ZoneName and SvrName keys fill the region and server.
    if (!IsFileExist(strFile)) return 0;
    m_PlayerFacts.strRoleName = ReadIni(strFile, "Main", "RoleName");
    m_PlayerFacts.strAccount = ReadIni(strFile, "Main", "Account");
    m_PlayerFacts.strRegionName = ReadIni(strFile, "Main", "ZoneName");
    m_PlayerFacts.strServerName = ReadIni(strFile, "Main", "SvrName");
    return 1;
}

int GrayfenCollection::CollectConfig()
{
    const std::string strFile = ProgramFile("config.ini");
    // The config file joins the zip list only when present, and the step succeeds either way.
    if (IsFileExist(strFile)) m_CrashReporter.m_vecCustomFiles.push_back(strFile);
    return 1;
}

int GrayfenCollection::CollectLog()
{
    ScanLogFolder(ProgramFile("logs"));
    // The result of scanning "logs" is ignored; only the scan of "log" decides the return value.
    return ScanLogFolder(ProgramFile("log"));
}

int GrayfenCollection::CollectPlayerInfo()
{
    const std::string strFile = ProgramFile("user/setting.ini");
    if (!IsFileExist(strFile)) return 0;
    m_PlayerFacts.strAccount = ReadIni(strFile, "Login", "Account");
    m_PlayerFacts.strRoleName = ReadIni(strFile, "Login", "RoleName");
    m_PlayerFacts.strRegionName = ReadIni(strFile, "Login", "RegionName");
    m_PlayerFacts.strServerName = ReadIni(strFile, "Login", "ServerName");
    return 1;
}

int QuessaCollection::CollectVersion()
{
    Product& product = m_CrashReporter.m_Product;
    // The edition is set before the file check, so it stays "zhcn" even when version.cfg is
    // missing.
    product.ProductVersionEx = "zhcn";
    const std::string strFile = ProgramFile("version.cfg");
    int nRetCode = IsFileExist(strFile);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    // For example, MajorVersion "2" and CurVersion "15" give "2.15", followed by PackageSuffix().
    product.ProductVersion = ReadIni(strFile, "game.exe", "MajorVersion") + "." +
                             ReadIni(strFile, "game.exe", "CurVersion") + PackageSuffix();
    return 1;
}

int DriskCollection::CollectVersion()
{
    Product& product = m_CrashReporter.m_Product;
    product.ProductVersionEx = "zhcn";
    const std::string strFile = ProgramFile("update.ini");
    // A missing update.ini leaves ProductVersion untouched, and the step still returns 1.
    if (IsFileExist(strFile)) product.ProductVersion = ReadIni(strFile, "Version", "AppVersion");
    return 1;
}

int OlmCollection::CollectVersion()
{
    // Without the edition table every product reads the default edition's
    // section.
    Product& product = m_CrashReporter.m_Product;
    // The edition is left empty rather than defaulted to "zhcn".
    product.ProductVersionEx.clear();
    const std::string strFile = ProgramFile("version.cfg");
    int nRetCode = IsFileExist(strFile);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    product.ProductVersion =
        ReadIni(strFile, "game.exe", "MajorVersion") + "." + ReadIni(strFile, "game.exe", "Version");
    return 1;
}

int VellorCollection::CollectVersion()
{
    m_CrashReporter.m_Product.ProductVersionEx = "zhcn";
    // Fixed values are used; no file is read.
    m_CrashReporter.m_Product.ProductVersion = "0.00";
    return 1;
}

int KeldraCollection::CollectVersion()
{
    // Its edition sections are not known here: the common version file.
    return Collection::CollectVersion();
}

int DovrCollection::CollectVersion()
{
    Product& product = m_CrashReporter.m_Product;
    product.ProductVersionEx = "zhcn";
    const std::string strFile = ProgramFile("version.cfg");
    // This reads the same keys as OlmCollection but adds no suffix. A missing version.cfg is not a
    // failure and keeps the old version.
    if (IsFileExist(strFile))
        product.ProductVersion =
            ReadIni(strFile, "game.exe", "MajorVersion") + "." + ReadIni(strFile, "game.exe", "Version");
    return 1;
}

int PatchwellCollection::CollectLog()
{
    ScanLogFolder(ProgramFile("logs"));
    // The step returns only the result of the second scan.
    return ScanLogFolder(ProgramFile("logs/Patchwell"));
}
