/*
 * Turns the command line and the settings file into a Config. Init runs LoadCmd, which parses
 * options with the small ZorvGetOpt parser and settles the settings path, then LoadSetting, which
 * reads the "faultsend" section of that file. The parser keeps its position in globals, so
 * ZorvGetOptReset must run before each new parse. A project named with -p makes the settings file
 * optional and leaves the URLs as built in, or as set by its DumpServer host; otherwise the file
 * must exist and supply every URL and the project.
 */
#include "Config.h"

#include "Helpers.h"
#include "ZorvLog.h"
#include "platform/ProfileIni.h"

#include <cstdio>
#include <cstring>

// Starts at 1 to skip the program name in argv[0].
int g_nOptIndex = 1;
const char* g_pszOptArg = nullptr;
static int s_nOptChar = 0;  // position inside a group of letters (0: start a new element)

void ZorvGetOptReset()
{
    g_nOptIndex = 1;
    g_pszOptArg = nullptr;
    s_nOptChar = 0;
}

// Example: for "prog -bd -f x" the calls return 'b' (same element continues), 'd' (element ends,
// index 2), 'f' with argument "x" (index 4), then -1.
int ZorvGetOpt(int argc, char* const argv[], const char* pszOptions)
{
    g_pszOptArg = nullptr;
    if (s_nOptChar == 0) {
        // Parsing stops at the first element that is not an option, including a lone "-", and
        // leaves g_nOptIndex on it.
        if (g_nOptIndex >= argc || !argv[g_nOptIndex]) return -1;
        const char* pszArg = argv[g_nOptIndex];
        if (pszArg[0] != '-' || pszArg[1] == '\0') return -1;
        // "--" ends the options and is consumed, so g_nOptIndex points past it.
        if (strcmp(pszArg, "--") == 0) {
            ++g_nOptIndex;
            return -1;
        }
        s_nOptChar = 1;
    }

    const int nArg = g_nOptIndex;
    const int nChar = s_nOptChar;
    const char* pszArg = argv[nArg];
    const char cOption = pszArg[nChar];

    // Step past this letter now; an element's end moves to the next one.
    if (pszArg[nChar + 1] == '\0') {
        s_nOptChar = 0;
        ++g_nOptIndex;
    } else {
        ++s_nOptChar;
    }

    // A colon is refused because strchr would otherwise find it in the option string.
    if (cOption == ':') {
        fprintf(stderr, "Error in argument %d, char %d: ", nArg, nChar);
        fprintf(stderr, ": in flags\n");
        return '?';
    }
    const char* pszSpec = strchr(pszOptions, cOption);
    // The error names the element's index and the letter's position in it.
    if (!pszSpec) {
        fprintf(stderr, "Error in argument %d, char %d: ", nArg, nChar);
        fprintf(stderr, "option not found %c\n", cOption);
        return '?';
    }
    // No ':' after the letter in the spec: the option takes no argument.
    if (pszSpec[1] != ':') return cOption;

    // The argument is the next element, whatever else this element holds.
    if (s_nOptChar != 0) {
        // For "-fx name" the x is dropped and "name" becomes the argument.
        s_nOptChar = 0;
        ++g_nOptIndex;
    }
    if (g_nOptIndex >= argc || !argv[g_nOptIndex]) {
        fprintf(stderr, "Error in argument %d, char %d: ", nArg, nChar);
        fprintf(stderr, "no argument for option %c\n", cOption);
        return '?';
    }
    // The argument element is consumed, so parsing resumes after it.
    g_pszOptArg = argv[g_nOptIndex++];
    return cOption;
}

std::string DumpServerBaseUrl(const std::string& strHost)
{
    return "http://" + (strHost.empty() ? std::string("dumpserver") : strHost);
}

void Config::SetDefaultUrls(const std::string& strHost)
{
    const std::string strBase = DumpServerBaseUrl(strHost);
    // Every path hangs under the same base, so one host change moves every service.
    m_strDumpFileUrl = strBase + "/dumpserver/dumpfile.php";
    m_strDumpInfoUrl = strBase + "/dumpserver/dumpinfo.php";
    m_strPlayerLoginUrl = strBase + "/dumpserver/playerloginbase.php";
    m_strSessionUrl = strBase + "/dumpserver/dumpsession.php";
    m_strDumpSolutionUrl = strBase + "/dump_api/get_solution";
    m_strDumpTypeUrl = strBase + "/dump_api/get_dump_type";
}

int Config::Init(int argc, char* argv[])
{
    int nRetCode = LoadCmd(argc, argv);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = LoadSetting(m_strSettingFile);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Config::LoadCmd(int argc, char* argv[])
{
    // A run without arguments fails, as the report file (-f) is required anyway.
    ZORVLOG_PROCESS_ERROR(argc > 1);
    ZORVLOG_PROCESS_ERROR(argv);

    // Flags are reset so a repeated LoadCmd starts from zero; string options keep earlier values
    // unless given again.
    m_bBackgroundExecution = 0;
    m_bSendActiveMachine = 0;
    m_bSendDump = 0;
    m_bSendSession = 0;
    m_bProjectGiven = 0;

    ZorvGetOptReset();
    int nOption;
    // Letters followed by ':' (f, s, r, c, p) take an argument; b, m, d and a are switches.
    while ((nOption = ZorvGetOpt(argc, argv, "bmdf:as:r:c:p:")) != -1) {
        switch (nOption) {
        case 'a': m_bSendActiveMachine = 1; break;
        case 'b': m_bBackgroundExecution = 1; break;
        case 'd': m_bSendDump = 1; break;
        case 'm': m_bSendSession = 1; break;
        case 'c':
        case 'f':
        case 'p':
        case 'r':
        case 's': {
            const char* optarg = g_pszOptArg;
            ZORVLOG_PROCESS_ERROR(optarg);
            if (nOption == 'c') m_strRestartCommandLine = optarg;
            if (nOption == 'f') m_strCrashReportFile = optarg;
            if (nOption == 'r') m_strRestartProgram = optarg;
            // Made absolute now, so a later change of working folder does not move it.
            if (nOption == 's') m_strSettingFile = PathAbsolute(optarg);
            if (nOption == 'p') {
                m_strProject = optarg;
                m_bProjectGiven = 1;
            }
            break;
        }
        default:
            break;  // the parser has already said what was wrong
        }
    }

    ZORVLOG_PROCESS_ERROR(!m_strCrashReportFile.empty());
    // Without -s, the settings file is faultsend.cfg beside the program.
    if (m_strSettingFile.empty()) m_strSettingFile = PathJoin(PathFolder(GetProgramPath()), "faultsend.cfg");
    return 1;
}

int Config::LoadSetting(const std::string& strSettingFile)
{
    static const char* const s_pszSection = "faultsend";

    // With -p and no settings file the whole block is skipped; otherwise the file must exist.
    if (!m_bProjectGiven || IsFileExist(strSettingFile)) {
        int nRetCode = IsFileExist(strSettingFile);
        ZORVLOG_PROCESS_ERROR(nRetCode);
        // The -a and -m modes ignore the file's BackgroundExecution value.
        if (!m_bSendActiveMachine && !m_bSendSession)
            m_bBackgroundExecution =
                faultsend::ProfileGetInt(s_pszSection, "BackgroundExecution", 0, strSettingFile) != 0;
        // The installation's dump server, also when the crash dumper names
        // the project: the built-in URLs point at it.
        const std::string strHost = faultsend::ProfileGetString(s_pszSection, "DumpServer", "", strSettingFile);
        if (!strHost.empty()) SetDefaultUrls(strHost);
    }
    // With -p the URLs end as they are here: built-in ones, or those of the file's DumpServer.
    if (m_bProjectGiven) return 1;

    // Each key defaults to the URL's current value, so a missing key keeps it; an empty result
    // fails the check after it.
    auto read = [&](const char* pszKey, const std::string& strDefault) {
        return faultsend::ProfileGetString(s_pszSection, pszKey, strDefault, strSettingFile);
    };
    m_strDumpFileUrl = read("DumpFileUrl", m_strDumpFileUrl);
    ZORVLOG_PROCESS_ERROR(!m_strDumpFileUrl.empty());
    m_strDumpInfoUrl = read("DumpInfoUrl", m_strDumpInfoUrl);
    ZORVLOG_PROCESS_ERROR(!m_strDumpInfoUrl.empty());
    m_strPlayerLoginUrl = read("PlayerLoginUrl", m_strPlayerLoginUrl);
    ZORVLOG_PROCESS_ERROR(!m_strPlayerLoginUrl.empty());
    m_strSessionUrl = read("SessionUrl", m_strSessionUrl);
    ZORVLOG_PROCESS_ERROR(!m_strSessionUrl.empty());
    m_strDumpSolutionUrl = read("DumpSolutionUrl", m_strDumpSolutionUrl);
    ZORVLOG_PROCESS_ERROR(!m_strDumpSolutionUrl.empty());
    // Project has no fallback, so the file must name it; m_strDumpTypeUrl is not read from the
    // file.
    m_strProject = read("Project", "");
    ZORVLOG_PROCESS_ERROR(!m_strProject.empty());
    return 1;
}
