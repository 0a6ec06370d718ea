// Uploads to the dump server: one multipart/form-data POST per request,
// sent once and synchronously. Results are logged by the callers and never
// change the run.
#pragma once

#include <map>
#include <string>

class CrashReporter;
class Collection;
class Config;

// Form fields ordered by UTF-16 code units, so upper-case names come first.
typedef std::map<std::u16string, std::u16string> FormFields;

// Time limits of every request; a request that runs into one fails like
// any other failed upload.
struct UploadTimeouts
{
    long nConnectMs = 20000;         // connection set-up
    long nLowSpeedBytes = 16;        // slower than this many bytes per second...
    long nLowSpeedSeconds = 30;      // ...for this long ends the request (0: no check)
    long nTotalMs = 15 * 60 * 1000;  // the whole request, the dump zip included
};

UploadTimeouts GetUploadTimeouts();
void SetUploadTimeouts(const UploadTimeouts& timeouts);

// The most reply bytes a request keeps. The crash type is a short number
// and the other replies are not read, so a longer reply is no honest answer:
// the request stops reading it and fails.
const size_t kMaxReplyBytes = 64 * 1024;

// Sends fields (and the file at strFilePath as part strFilePartName when
// the path is not empty). nStatusCode is set whenever a status line came
// back; strReply only on success. True only for status 200 with the whole
// body read, at most kMaxReplyBytes of it.
bool sendMultipartRequest(const std::string& strUrl, const FormFields& fields,
                          const std::string& strFilePath, const std::string& strFilePartName,
                          std::u16string& strReply, int& nStatusCode);

// The collector's facts about the last player, sent with the dump
// information.
struct PlayerFacts
{
    std::string strAccount;
    std::string strRoleName;
    std::string strRegionName;
    std::string strServerName;
};

struct ActiveMachineRecord
{
    std::string uuid, newuuid, ver, verex, threadtype, bittype, videocard, totalphysmem, cpubrand;
};

struct SessionRecord
{
    std::string clientname, uuid, newuuid, ver, verex;
};

struct DumpInfoRecord
{
    std::string guid, key, uuid, newuuid, clientname, exceptionmodule, ver, verex, threadtype,
        bittype, timetofailure, account, rolename, regionname, servername, videocard, driver,
        driverversion, videocardfreemem, videocardmem, physfreemem, totalphysmem, cpubrand, os,
        custominfo, ProcessName, ProcessInstance, PageFileAvai, PageFileTotal,
        ProcessPhysicsMemUsed, ProcessPagefileUsed, ProcessPhysicsMemPeak, ProcessPagefilePeak;
};

struct DumpFileRecord
{
    std::string key, guid, remark;
    std::string strZipPath;  // sent as part "File"; its file name as "filename"
};

// Records from the report (values in MiB are bytes shifted right by 20).
int BuildActiveMachine(const CrashReporter& report, ActiveMachineRecord& record);
int BuildSession(const CrashReporter& report, SessionRecord& record);
int BuildDumpInfo(const CrashReporter& report, const PlayerFacts& facts, DumpInfoRecord& record);

bool PostActiveMachine(const std::string& strUrl, const std::string& strProject, const ActiveMachineRecord& record);
bool PostSession(const std::string& strUrl, const std::string& strProject, const SessionRecord& record);
bool PostDumpInfo(const std::string& strUrl, const std::string& strProject, const DumpInfoRecord& record);
bool PostDumpFile(const std::string& strUrl, const std::string& strProject, const DumpFileRecord& record);

// Asks for the crash type of the dump key. nCrashType (the repair record's
// crash type) receives the reply read as a decimal integer, 0 on failure.
bool PostDumpTypeQuery(const std::string& strUrl, const std::string& strProject,
                       const std::string& strDumpKey, int& nCrashType);

// The requests of a run: each builds its record from the collector's report
// (and player facts) and posts it to its URL of the configuration, logging
// a failure under its own name.
bool SendActiveMachine(const Collection& collection, const Config& config);
bool SendSession(const Collection& collection, const Config& config);
bool SendDumpInfo(const Collection& collection, const Config& config);

// Zips the report, the dump and the collected files as "Crash_<pid>.zip"
// in the working folder, posts it to the dump-file URL and deletes it.
// False only when the zip cannot be made; a failed post is only logged.
// pbUploaded (when given) tells whether the server took the zip.
bool SendDumpFile(const Collection& collection, const Config& config, const std::string& strRemark,
                  bool* pbUploaded = nullptr);
