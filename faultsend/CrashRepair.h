// Hand-off of known crashes to the repair tool: asks the dump server for
// the crash type and, for a repairable one, builds the tool's command line.
#pragma once

#include <cstdint>
#include <string>

class Collection;
class Config;

class CrashRepair
{
public:
    int m_nCrashType = 0;
    std::string m_strDumpKey;
    int64_t m_nCrashTime = 0;
    std::string m_strModuleName;
    std::string m_strModuleVersion;
    int64_t m_nRunTime = 0;
    std::string m_strToolPath;
    std::u16string m_strCommandLine;
    Collection& m_Collection;
    Config& m_Config;
    int m_bAvailable = 0;

    CrashRepair(Collection& collection, Config& config)
        : m_Collection(collection)
        , m_Config(config)
    {}

    // 1 when the crash type is repairable and the command line is built.
    int QuerySolution();

    // Starts the repair tool with the built command line and raises its
    // window when it is already up.
    int StartRepair();
};
