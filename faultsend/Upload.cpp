/*
 * Sends crash data to the dump server as hand-built multipart/form-data POSTs over libcurl. Build
 * functions copy CrashReporter and PlayerFacts values into flat string records, Post functions
 * turn a record into FormFields and call sendMultipartRequest, and Send functions chain the two
 * for a Collection and the URLs of a Config, with SendDumpFile also making and deleting the zip.
 * Field names and the URL are checked before the body is built, so bad input fails without network
 * use. Shared state is limited to the timeout set under its mutex and the one-time libcurl global
 * init.
 */
#include "Upload.h"

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <random>
#include <unistd.h>

#include "Collection.h"
#include "Config.h"
#include "CrashReporter.h"
#include "Helpers.h"
#include "ZipWriter.h"
#include "ZorvLog.h"

namespace {

// Sent as the User-Agent of every request.
const char* const kUserAgent = "Breakpad/1.0 (Windows)";
// Limits checked by CheckedRequestUrl; the path limit counts the query too.
const size_t kMaxScheme = 15;
const size_t kMaxHost = 255;
const size_t kMaxPath = 255;

// Names go inside a quoted Content-Disposition name, so an empty name, a quote, control code units
// or anything above 127 is refused; values get no such check.
bool IsValidFieldName(const std::u16string& strName)
{
    if (strName.empty())
        return false;
    for (char16_t c : strName) {
        if (c < 32 || c > 127 || c == u'"')
            return false;
    }
    return true;
}

// The request URL rebuilt from its parts, or empty when the URL does not
// split within the limits or names another scheme than http or https.
std::string CheckedRequestUrl(const std::string& strUrl)
{
    std::string strResult;
    CURLU* pUrl = curl_url();
    if (!pUrl)
        return strResult;
    char* pszScheme = nullptr;
    char* pszHost = nullptr;
    char* pszPort = nullptr;
    char* pszPath = nullptr;
    char* pszQuery = nullptr;
    if (curl_url_set(pUrl, CURLUPART_URL, strUrl.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(pUrl, CURLUPART_SCHEME, &pszScheme, 0) == CURLUE_OK &&
        curl_url_get(pUrl, CURLUPART_HOST, &pszHost, 0) == CURLUE_OK &&
        curl_url_get(pUrl, CURLUPART_PORT, &pszPort, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        curl_url_get(pUrl, CURLUPART_PATH, &pszPath, 0) == CURLUE_OK) {
        // A URL without a query makes this call fail and leaves pszQuery null, which is allowed.
        curl_url_get(pUrl, CURLUPART_QUERY, &pszQuery, 0);
        std::string strScheme = pszScheme;
        std::string strPath = pszPath;
        if (pszQuery)
            strPath += std::string("?") + pszQuery;
        bool bKnown = strScheme == "http" || strScheme == "https";
        if (bKnown && strScheme.size() <= kMaxScheme && strlen(pszHost) <= kMaxHost && strPath.size() <= kMaxPath)
            strResult = strScheme + "://" + pszHost + ":" + pszPort + strPath;
    }
    // Every part is freed on every path, including parts never filled, which are still null.
    curl_free(pszScheme);
    curl_free(pszHost);
    curl_free(pszPort);
    curl_free(pszPath);
    curl_free(pszQuery);
    curl_url_cleanup(pUrl);
    return strResult;
}

std::string MakeBoundary()
{
    // Each call seeds a fresh engine; the boundary is 27 dashes followed by two random 32-bit
    // values written as 16 hex digits.
    std::random_device device;
    std::mt19937 engine(device());
    std::uniform_int_distribution<uint32_t> dist;
    return FormatText("%s%08X%08X", "---------------------------", dist(engine), dist(engine));
}

// Taking fewer bytes than offered makes the transfer library end the
// request with a write error.
size_t AppendReply(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    std::string* pReply = static_cast<std::string*>(pUser);
    const size_t nBytes = nSize * nCount;
    // The held reply never exceeds kMaxReplyBytes, so the subtraction cannot wrap; with 60 KiB
    // held, an 8 KiB chunk exceeds the 4 KiB left and ends the request.
    if (nBytes > kMaxReplyBytes - pReply->size())
        return 0;
    pReply->append(pData, nBytes);
    return nBytes;
}

void InitCurlOnce()
{
    static std::once_flag once;
    // curl_global_init must run before the easy handles are used, and call_once keeps concurrent
    // senders from running it twice; no global cleanup is done here.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::u16string Wide(const std::string& strText)
{
    return AnsiToUtf16(strText);
}

std::string MiB(uint64_t nBytes)
{
    // Truncates to whole MiB: 1610612736 bytes give 1536, and anything below 1048576 gives 0.
    return FormatText("%" PRIu64, nBytes >> 20);
}

std::mutex g_timeoutsLock;
// Starts at the UploadTimeouts defaults; the accessors copy it under the lock, so each request
// uses one consistent set read at its start.
UploadTimeouts g_timeouts;

}  // namespace

UploadTimeouts GetUploadTimeouts()
{
    std::lock_guard<std::mutex> lock(g_timeoutsLock);
    return g_timeouts;
}

void SetUploadTimeouts(const UploadTimeouts& timeouts)
{
    std::lock_guard<std::mutex> lock(g_timeoutsLock);
    g_timeouts = timeouts;
}

bool sendMultipartRequest(const std::string& strUrl, const FormFields& fields, const std::string& strFilePath,
                          const std::string& strFilePartName, std::u16string& strReply, int& nStatusCode)
{
    // Validation comes before the body is built or any handle is made, so a bad name or URL fails
    // without touching the network.
    for (const auto& field : fields) {
        if (!IsValidFieldName(field.first))
            return false;
    }
    std::string strRequestUrl = CheckedRequestUrl(strUrl);
    if (strRequestUrl.empty())
        return false;

    std::string strBoundary = MakeBoundary();
    std::string strBody;
    // Each field is a delimiter line, its disposition, an empty line and the value followed by
    // CRLF.
    for (const auto& field : fields) {
        strBody += "--" + strBoundary + "\r\n";
        strBody += "Content-Disposition: form-data; name=\"" + Utf16ToUtf8(field.first) + "\"\r\n\r\n";
        strBody += Utf16ToUtf8(field.second) + "\r\n";
    }
    if (!strFilePath.empty()) {
        // The full path, not just its file name, becomes the part's filename; an empty conversion
        // or an empty or unreadable file fails the request before anything is sent.
        std::string strPathUtf8 = Utf16ToUtf8(AnsiToUtf16(strFilePath));
        std::string strPartUtf8 = Utf16ToUtf8(AnsiToUtf16(strFilePartName));
        if (strPathUtf8.empty() || strPartUtf8.empty())
            return false;
        std::string strData;
        if (!ReadWholeFile(strFilePath, strData) || strData.empty())
            return false;
        strBody += "--" + strBoundary + "\r\n";
        strBody += "Content-Disposition: form-data; name=\"" + strPartUtf8 + "\"; filename=\"" + strPathUtf8 + "\"\r\n";
        strBody += "Content-Type: application/octet-stream\r\n\r\n";
        // The file data has no CRLF of its own; the one that opens the closing delimiter below
        // ends it. The whole file is held in memory along with the body.
        strBody += strData;
    }
    strBody += "\r\n--" + strBoundary + "--\r\n";

    InitCurlOnce();
    CURL* pCurl = curl_easy_init();
    if (!pCurl)
        return false;
    std::string strContentType = "Content-Type: multipart/form-data; boundary=" + strBoundary;
    struct curl_slist* pHeaders = curl_slist_append(nullptr, strContentType.c_str());
    // No headers of the transfer library's own beyond the content type.
    pHeaders = curl_slist_append(pHeaders, "Accept:");
    // An empty Expect header also keeps libcurl from waiting for a 100-continue before it sends
    // the body.
    pHeaders = curl_slist_append(pHeaders, "Expect:");

    std::string strReplyBytes;
    curl_easy_setopt(pCurl, CURLOPT_URL, strRequestUrl.c_str());
    curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals, which matters when its timeouts fire in a process with
    // several threads.
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);
    curl_easy_setopt(pCurl, CURLOPT_POST, 1L);
    // POSTFIELDS only points into strBody, which must stay alive and unchanged until the perform;
    // the explicit size lets binary zip data with zero bytes go out in full.
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, strBody.data());
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)strBody.size());
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, AppendReply);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &strReplyBytes);
    // A server that takes the connection and never answers must not keep
    // the sender (and the crash files) waiting for ever.
    UploadTimeouts timeouts = GetUploadTimeouts();
    curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT_MS, timeouts.nConnectMs);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, timeouts.nLowSpeedBytes);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, timeouts.nLowSpeedSeconds);
    curl_easy_setopt(pCurl, CURLOPT_TIMEOUT_MS, timeouts.nTotalMs);

    CURLcode nCode = curl_easy_perform(pCurl);
    long nStatus = 0;
    // The response code stays 0 when no status line arrived, as after a connect timeout.
    curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &nStatus);
    curl_off_t nAnnounced = -1;
    // -1 means the server announced no length, as with chunked replies, and the length check below
    // is then skipped.
    curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nAnnounced);
    curl_slist_free_all(pHeaders);
    curl_easy_cleanup(pCurl);

    // nStatusCode is written only for a real status, so a caller's value survives a request that
    // got no answer.
    if (nStatus > 0)
        nStatusCode = (int)nStatus;
    if (nStatus != 200 || nCode != CURLE_OK)
        return false;
    if (nAnnounced >= 0 && (curl_off_t)strReplyBytes.size() != nAnnounced)
        return false;
    strReply = Utf8ToUtf16(strReplyBytes);
    return true;
}

// ---------------------------------------------------------------------------
// Records

int BuildActiveMachine(const CrashReporter& report, ActiveMachineRecord& record)
{
    record.uuid = report.m_Machine.UUID;
    record.newuuid = report.m_Machine.NewUUID;
    record.ver = report.m_Product.ProductVersion;
    record.verex = report.m_Product.ProductVersionEx;
    record.threadtype = report.m_Product.ProductThreadType;
    record.bittype = report.m_Product.ProductBitType;
    record.videocard = report.m_Machine.VideoCardInfo.VideoCardDescription;
    record.totalphysmem = MiB(report.m_Machine.PhysMemory.TotalMemory);
    record.cpubrand = report.m_Machine.Processor;
    return 1;
}

int BuildSession(const CrashReporter& report, SessionRecord& record)
{
    record.clientname = report.m_Product.ProductName;
    record.uuid = report.m_Machine.UUID;
    record.newuuid = report.m_Machine.NewUUID;
    record.ver = report.m_Product.ProductVersion;
    record.verex = report.m_Product.ProductVersionEx;
    return 1;
}

int BuildDumpInfo(const CrashReporter& report, const PlayerFacts& facts, DumpInfoRecord& record)
{
    const Exception& exception = report.m_Exception;
    const Product& product = report.m_Product;
    const Machine& machine = report.m_Machine;
    record.guid = exception.DumpGuid;
    record.key = exception.DumpKey;
    record.uuid = machine.UUID;
    record.newuuid = machine.NewUUID;
    record.clientname = product.ProductName;
    record.exceptionmodule = exception.ExceptionModuleName;
    record.ver = product.ProductVersion;
    record.verex = product.ProductVersionEx;
    record.threadtype = product.ProductThreadType;
    record.bittype = product.ProductBitType;
    // The quotient by 60 is truncated to an integer and then to its low 32 bits read as signed; a
    // TimeToFailure of 3725 gives 62.
    record.timetofailure = FormatText("%d", (int)(int32_t)(uint32_t)(uint64_t)(exception.TimeToFailure / 60));
    record.account = facts.strAccount;
    record.rolename = facts.strRoleName;
    record.regionname = facts.strRegionName;
    record.servername = facts.strServerName;
    record.videocard = machine.VideoCardInfo.VideoCardDescription;
    record.driver = machine.VideoCardInfo.VideoCardDriver;
    record.driverversion = machine.VideoCardInfo.VideoDriverVersion;
    record.videocardfreemem = MiB(machine.VideoCardInfo.VideoCardMemory.AvailMemory);
    record.videocardmem = MiB(machine.VideoCardInfo.VideoCardMemory.TotalMemory);
    record.physfreemem = MiB(machine.PhysMemory.AvailMemory);
    record.totalphysmem = MiB(machine.PhysMemory.TotalMemory);
    record.cpubrand = machine.Processor;
    record.os = machine.OS;
    record.custominfo.clear();
    // Each entry is followed by a semicolon, so entries a and b give a;b; and no entries give an
    // empty string.
    for (const std::string& strInfo : report.m_vecCustomInfos)
        record.custominfo += strInfo + ";";
    record.ProcessName = exception.ProcessName;
    record.ProcessInstance = FormatText("%u", exception.ProcessInstance);
    record.PageFileAvai = MiB(machine.Pagefile.AvailMemory);
    record.PageFileTotal = MiB(machine.Pagefile.TotalMemory);
    record.ProcessPhysicsMemUsed = MiB(exception.ProcessMemUsed.WorkingSetSize);
    record.ProcessPagefileUsed = MiB(exception.ProcessMemUsed.PagefileUsage);
    record.ProcessPhysicsMemPeak = MiB(exception.ProcessMemPeak.WorkingSetSize);
    record.ProcessPagefilePeak = MiB(exception.ProcessMemPeak.PagefileUsage);
    return 1;
}

// ---------------------------------------------------------------------------
// Requests

bool PostActiveMachine(const std::string& strUrl, const std::string& strProject, const ActiveMachineRecord& record)
{
    // The reply and status are discarded and only the success of the request is returned, as in
    // PostSession and PostDumpInfo.
    FormFields fields = {
        {u"project", Wide(strProject)},
        {u"uuid", Wide(record.uuid)},
        {u"newuuid", Wide(record.newuuid)},
        {u"ver", Wide(record.ver)},
        {u"verex", Wide(record.verex)},
        {u"threadtype", Wide(record.threadtype)},
        {u"bittype", Wide(record.bittype)},
        {u"videocard", Wide(record.videocard)},
        {u"totalphysmem", Wide(record.totalphysmem)},
        {u"cpubrand", Wide(record.cpubrand)},
    };
    std::u16string strReply;
    int nStatus = 0;
    return sendMultipartRequest(strUrl, fields, "", "", strReply, nStatus);
}

bool PostSession(const std::string& strUrl, const std::string& strProject, const SessionRecord& record)
{
    FormFields fields = {
        {u"project", Wide(strProject)},
        {u"clientname", Wide(record.clientname)},
        {u"uuid", Wide(record.uuid)},
        {u"newuuid", Wide(record.newuuid)},
        {u"ver", Wide(record.ver)},
        {u"verex", Wide(record.verex)},
    };
    std::u16string strReply;
    int nStatus = 0;
    return sendMultipartRequest(strUrl, fields, "", "", strReply, nStatus);
}

bool PostDumpInfo(const std::string& strUrl, const std::string& strProject, const DumpInfoRecord& record)
{
    FormFields fields = {
        {u"project", Wide(strProject)},
        {u"guid", Wide(record.guid)},
        {u"key", Wide(record.key)},
        {u"uuid", Wide(record.uuid)},
        {u"newuuid", Wide(record.newuuid)},
        {u"clientname", Wide(record.clientname)},
        {u"exceptionmodule", Wide(record.exceptionmodule)},
        {u"ver", Wide(record.ver)},
        {u"verex", Wide(record.verex)},
        {u"threadtype", Wide(record.threadtype)},
        {u"bittype", Wide(record.bittype)},
        {u"timetofailure", Wide(record.timetofailure)},
        {u"account", Wide(record.account)},
        {u"rolename", Wide(record.rolename)},
        {u"regionname", Wide(record.regionname)},
        {u"servername", Wide(record.servername)},
        {u"videocard", Wide(record.videocard)},
        {u"driver", Wide(record.driver)},
        {u"driverversion", Wide(record.driverversion)},
        {u"videocardfreemem", Wide(record.videocardfreemem)},
        {u"videocardmem", Wide(record.videocardmem)},
        {u"physfreemem", Wide(record.physfreemem)},
        {u"totalphysmem", Wide(record.totalphysmem)},
        {u"cpubrand", Wide(record.cpubrand)},
        {u"os", Wide(record.os)},
        {u"custominfo", Wide(record.custominfo)},
        {u"ProcessName", Wide(record.ProcessName)},
        {u"ProcessInstance", Wide(record.ProcessInstance)},
        {u"PageFileAvai", Wide(record.PageFileAvai)},
        {u"PageFileTotal", Wide(record.PageFileTotal)},
        {u"ProcessPhysicsMemUsed", Wide(record.ProcessPhysicsMemUsed)},
        {u"ProcessPagefileUsed", Wide(record.ProcessPagefileUsed)},
        {u"ProcessPhysicsMemPeak", Wide(record.ProcessPhysicsMemPeak)},
        {u"ProcessPagefilePeak", Wide(record.ProcessPagefilePeak)},
    };
    std::u16string strReply;
    int nStatus = 0;
    return sendMultipartRequest(strUrl, fields, "", "", strReply, nStatus);
}

bool PostDumpFile(const std::string& strUrl, const std::string& strProject, const DumpFileRecord& record)
{
    // The filename field carries only the zip's file name, while the file part's own filename
    // header carries the full path.
    FormFields fields = {
        {u"project", Wide(strProject)},
        {u"key", Wide(record.key)},
        {u"guid", Wide(record.guid)},
        {u"filename", Wide(PathFileName(record.strZipPath))},
        {u"remark", Wide(record.remark)},
    };
    std::u16string strReply;
    int nStatus = 0;
    return sendMultipartRequest(strUrl, fields, record.strZipPath, "File", strReply, nStatus);
}

bool PostDumpTypeQuery(const std::string& strUrl, const std::string& strProject, const std::string& strDumpKey,
                       int& nCrashType)
{
    FormFields fields = {
        {u"project", Wide(strProject)},
        {u"dump_key", Wide(strDumpKey)},
    };
    std::u16string strReply;
    int nStatus = 0;
    // Cleared first so every failed request leaves 0.
    nCrashType = 0;
    if (!sendMultipartRequest(strUrl, fields, "", "", strReply, nStatus))
        return false;
    // strtol reads a leading decimal number: a reply of 12abc gives 12, and a reply with no number
    // gives 0 even on success; the clamp keeps a long wider than int within range.
    long nValue = strtol(Utf16ToUtf8(strReply).c_str(), nullptr, 10);
    nCrashType = nValue > INT_MAX ? INT_MAX : nValue < INT_MIN ? INT_MIN
                                                               : (int)nValue;
    return true;
}

bool SendActiveMachine(const Collection& collection, const Config& config)
{
    ActiveMachineRecord record;
    // BuildActiveMachine always returns 1, so only the post can fail here; the same holds in
    // SendSession and SendDumpInfo.
    int nRetCode = BuildActiveMachine(collection.m_CrashReporter, record);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = PostActiveMachine(config.m_strPlayerLoginUrl, config.m_strProject, record);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return true;
}

bool SendSession(const Collection& collection, const Config& config)
{
    SessionRecord record;
    int nRetCode = BuildSession(collection.m_CrashReporter, record);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = PostSession(config.m_strSessionUrl, config.m_strProject, record);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return true;
}

bool SendDumpInfo(const Collection& collection, const Config& config)
{
    DumpInfoRecord record;
    int nRetCode = BuildDumpInfo(collection.m_CrashReporter, collection.m_PlayerFacts, record);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = PostDumpInfo(config.m_strDumpInfoUrl, config.m_strProject, record);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return true;
}

bool SendDumpFile(const Collection& collection, const Config& config, const std::string& strRemark,
                  bool* pbUploaded)
{
    // Set first so every early exit reports no upload.
    if (pbUploaded)
        *pbUploaded = false;
    DumpFileRecord record;
    record.key = collection.m_CrashReporter.m_Exception.DumpKey;
    record.guid = collection.m_CrashReporter.m_Exception.DumpGuid;
    record.remark = strRemark;
    // The process id in the name keeps sender processes that share a working folder from writing
    // the same zip.
    record.strZipPath = PathAbsolute(FormatText("Crash_%d.zip", (int)getpid()));

    // The zip goes whatever happens to the upload.
    struct ZipRemover
    {
        // A reference to record.strZipPath; record is declared before remover, so it is destroyed
        // after it and the path is still valid when the destructor runs.
        const std::string& strPath;
        ~ZipRemover()
        {
            // Runs on every exit after this point, so whatever CreateZipFile left behind on
            // failure is deleted too.
            if (!strPath.empty() && IsFileExist(strPath))
                unlink(strPath.c_str());
        }
    } remover{record.strZipPath};

    int nRetCode = CreateZipFile(config.m_strCrashReportFile, collection.m_CrashReporter, record.strZipPath);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    nRetCode = PostDumpFile(config.m_strDumpFileUrl, config.m_strProject, record);
    ZORVLOG_CHECK_ERROR(nRetCode);
    if (pbUploaded)
        *pbUploaded = nRetCode != 0;
    return true;
}
