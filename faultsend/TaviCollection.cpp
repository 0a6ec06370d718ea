/*
 * Gathers this product's crash context from files in its program folder. version.cfg decides the
 * image id and the version fields, config.ini the thread type and an attached file,
 * engineoptionsnap.ini a few render settings, and the userdata login files the last player.
 * Results go into the shared m_CrashReporter and m_PlayerFacts. IsForceSend reads
 * ProductVersionEx, so it reflects the version line only after CollectVersion has filled it.
 */
#include "TaviCollection.h"

#include "Helpers.h"
#include "ZorvLog.h"

namespace {

const char* const kVersionSection = "Version";

}  // namespace

int TaviCollection::GetProjectImgId()
{
    const std::string strFile = ProgramFile("version.cfg");
    int nRetCode = IsFileExist(strFile);
    ZORVLOG_CHECK_ERROR(nRetCode);
    if (!nRetCode) return 130;
    const std::string strLine = ReadIni(strFile, kVersionSection, "Ostmark.VersionLineName");
    // Any other line name, an empty one included, falls through to 130, the same id as a missing
    // version.cfg; for example "vivn" gives 156.
    if (strLine == "zhkr") return 151;
    if (strLine == "vivn") return 156;
    if (strLine == "zhtw") return 158;
    return 130;
}

bool TaviCollection::IsForceSend()
{
    // The folder test is a case-sensitive substring match anywhere in the path; the second test
    // holds only for a client whose versionex and line name join to exactly qaline, since a pakv4
    // client gets a pakv4_ prefix.
    return ProgramFolder().find("testlane") != std::string::npos ||
           m_CrashReporter.m_Product.ProductVersionEx == "qaline";
}

int TaviCollection::CollectConfig()
{
    const std::string strFile = ProgramFile("config.ini");
    if (IsFileExist(strFile)) m_CrashReporter.m_vecCustomFiles.push_back(strFile);
    return 1;
}

int TaviCollection::CollectInfo()
{
    const std::string strFile = ProgramFile("engineoptionsnap.ini");
    std::vector<std::string>& vecInfo = m_CrashReporter.m_vecCustomInfos;
    if (!IsFileExist(strFile)) {
        vecInfo.push_back("engineoptionsnap.ini is not found");
        return 1;
    }
    const char* pszSection = "ZORV3DENGINE";
    // Only an exact "1" counts as enabled, so a missing or other value is recorded as =0, while
    // the three settings below are copied as read.
    vecInfo.push_back(ReadIni(strFile, pszSection, "bEnableRC_ForwardRender") == "1"
                          ? "bEnableRC_ForwardRender=1"
                          : "bEnableRC_ForwardRender=0");
    vecInfo.push_back("nShadowType=" + ReadIni(strFile, pszSection, "nShadowType"));
    vecInfo.push_back("nFoliageDensity=" + ReadIni(strFile, pszSection, "nFoliageDensity"));
    vecInfo.push_back("fCameraDistance=" + ReadIni(strFile, pszSection, "fCameraDistance"));
    return 1;
}

int TaviCollection::CollectLog()
{
    return ScanLogFolder(ProgramFile("logs"));
}

int TaviCollection::CollectPlayerInfo()
{
    const std::string strUserData = ProgramFile("userdata");
    if (!IsFolderExist(strUserData)) return 0;

    std::vector<std::string> vecFiles = ListFilesBelow(strUserData, "login.ini");
    int nIndex = PickFileInTimeWindow(vecFiles, m_CrashReporter.m_Exception.ExceptionTime);
    // A negative index means no login.ini was picked for the exception time, and no player facts
    // are set.
    if (nIndex < 0) return 0;

    const std::string& strPicked = vecFiles[(size_t)nIndex];
    const std::string strLogin = PathAbsolute(strPicked);
    m_PlayerFacts.strRoleName = ReadIni(strLogin, "LastLogin", "RoleName");
    m_PlayerFacts.strRegionName = ReadIni(strLogin, "LastLogin", "RegionName");
    m_PlayerFacts.strServerName = ReadIni(strLogin, "LastLogin", "ServerName");

    // The account is the first folder below "userdata" on the way to the file.
    std::string strRest = strPicked.substr(strUserData.size());
    while (!strRest.empty() && (strRest[0] == '/' || strRest[0] == '\\')) strRest.erase(0, 1);
    // The cut assumes the listed path begins with the exact userdata path. Example: /g/userdata
    // with file /g/userdata/acc1/r/login.ini leaves acc1/r/login.ini, giving account acc1; a
    // login.ini directly in userdata leaves no separator and gives an empty account.
    size_t nSep = strRest.find_first_of("/\\");
    m_PlayerFacts.strAccount = nSep == std::string::npos ? std::string() : strRest.substr(0, nSep);
    return 1;
}

int TaviCollection::CollectVersion()
{
    const std::string strFile = ProgramFile("version.cfg");
    int nRetCode = IsFileExist(strFile);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    Product& product = m_CrashReporter.m_Product;
    product.ProductVersion = ReadIni(strFile, kVersionSection, "Ostmark.version") + PackageSuffix();

    const std::string strCodeName = ReadIni(strFile, kVersionSection, "Ostmark.VersionCodeName");
    const std::string strProduct = ToLowerAscii(product.ProductName);
    const std::string strClientVersion = ReadIni(strFile, kVersionSection, "Ostmark.versionex") +
                                         ReadIni(strFile, kVersionSection, "Ostmark.VersionLineName");
    std::string strKind;
    // Product names are compared lower-cased, so TaviClient.exe matches; products not listed keep
    // an empty kind.
    if (strProduct == "tollen_downloader.exe")
        strKind = "tollen_downloader";
    else if (strProduct == "tavibenchmarkx64.exe")
        strKind = "benchmark";
    else if (strProduct == "taviconsolex64.exe")
        strKind = "console";

    // Example: code name pakv4, versionex 1.2 and line zhtw make the client pakv4_1.2zhtw and the
    // tools their kind; outside pakv4 the client gets 1.2zhtw and the stream downloader an empty
    // string.
    if (strCodeName == "pakv4") {
        if (strProduct == "zorvpk4_streamdownloaderx64.exe" || strProduct == "zorvpk4_streamdownloaderx64d.exe")
            product.ProductVersionEx = "pakv4_streamdownloader";
        else if (strProduct == "taviclient.exe")
            product.ProductVersionEx = "pakv4_" + strClientVersion;
        else
            product.ProductVersionEx = strKind;
    } else {
        product.ProductVersionEx = strProduct == "taviclient.exe" ? strClientVersion : strKind;
    }
    return 1;
}

int TaviCollection::CollectProductThreadType()
{
    const std::string strFile = ProgramFile("config.ini");
    // MultiThread only for an exact "1" under Main; a missing config.ini or key gives
    // SingleThread.
    bool bMulti = IsFileExist(strFile) && ReadIni(strFile, "Main", "MultiThread") == "1";
    m_CrashReporter.m_Product.ProductThreadType = bMulti ? "MultiThread" : "SingleThread";
    return 1;
}
