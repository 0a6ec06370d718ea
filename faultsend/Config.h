// The run's settings: command-line options, values of the settings file
// "faultsend.cfg" and the dump server's URLs.
#pragma once

#include <string>

class Config
{
public:
    int m_bBackgroundExecution = 0;
    int m_bSendActiveMachine = 0;
    std::string m_strCrashReportFile;
    std::string m_strSettingFile;
    std::string m_strProject;
    std::string m_strDumpFileUrl;
    std::string m_strDumpInfoUrl;
    std::string m_strPlayerLoginUrl;
    std::string m_strSessionUrl;
    std::string m_strDumpSolutionUrl;
    std::string m_strDumpTypeUrl;
    std::string m_strRestartProgram;
    std::string m_strRestartCommandLine;
    int m_bSendDump = 0;
    int m_bSendSession = 0;
    int m_bProjectGiven = 0;

    // Sets every URL to its built-in value on the dump server strHost
    // (empty: the built-in host).
    void SetDefaultUrls(const std::string& strHost = std::string());

    // LoadCmd, then LoadSetting with the settings path it settled on.
    int Init(int argc, char* argv[]);

    int LoadCmd(int argc, char* argv[]);
    int LoadSetting(const std::string& strSettingFile);

    bool IsSendDump() const { return m_bSendDump != 0; }
};

// The start of the built-in URLs: the dump server strHost ("host" or
// "host:port"; the installation names it with the settings file's key
// "DumpServer"), else the site's "dumpserver" host.
std::string DumpServerBaseUrl(const std::string& strHost = std::string());

// Option parser over an argument vector: returns the next option letter,
// -1 after the last option, or '?' after writing an error to the standard
// error stream. An option's argument is always the next element.
extern int g_nOptIndex;          // next element to look at
extern const char* g_pszOptArg;  // argument of the option just returned
int ZorvGetOpt(int argc, char* const argv[], const char* pszOptions);
void ZorvGetOptReset();
