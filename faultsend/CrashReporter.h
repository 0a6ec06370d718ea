// The crash report: loaded from the XML file the crash dumper writes,
// completed by the project's collector, saved back to the same path, and
// read by the uploads, the zip writer and the repair hand-off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

struct MemoryProcess
{
    uint64_t WorkingSetSize = 0;  // bytes
    uint64_t PagefileUsage = 0;   // bytes

    int LoadMemory(const tinyxml2::XMLElement* pElement);
    int SaveMemory(tinyxml2::XMLElement* pElement) const;
};

struct Memory
{
    uint64_t TotalMemory = 0;  // bytes
    uint64_t AvailMemory = 0;  // bytes

    int LoadMemory(const tinyxml2::XMLElement* pElement);
    int SaveMemory(tinyxml2::XMLElement* pElement) const;
};

struct Exception
{
    std::string ExceptionModuleName;
    uint32_t ExceptionCode = 0;
    std::string ExceptionDescription;
    uintptr_t ExceptionAddress = 0;
    std::string DumpFileName;
    std::string DumpKey;
    int64_t ExceptionTime = 0;  // seconds since 1970-01-01 UTC
    int64_t TimeToFailure = 0;  // seconds the process ran
    std::string DumpGuid;
    std::string ProcessName;
    uint32_t ProcessInstance = 0;
    MemoryProcess ProcessMemUsed;
    MemoryProcess ProcessMemPeak;

    int LoadException(const tinyxml2::XMLElement* pParent);
    int SaveException(tinyxml2::XMLElement* pParent) const;
};

struct Product
{
    std::string ProductName;
    std::string ProductVersion;
    std::string ProductVersionEx;
    std::string ProductThreadType;
    std::string ProductBitType;

    int LoadProduct(const tinyxml2::XMLElement* pParent);
    int SaveProduct(tinyxml2::XMLElement* pParent) const;
};

struct VideoCard
{
    std::string VideoCardDescription;
    std::string VideoCardDriver;
    std::string VideoDriverVersion;
    Memory VideoCardMemory;

    int LoadVideoCard(const tinyxml2::XMLElement* pParent);
    int SaveVideoCard(tinyxml2::XMLElement* pParent) const;
};

struct Machine
{
    std::string IP;
    std::string UUID;
    std::string NewUUID;
    std::string OS;
    std::string Processor;
    Memory PhysMemory;
    Memory Pagefile;
    VideoCard VideoCardInfo;

    int LoadMachine(const tinyxml2::XMLElement* pParent);
    int SaveMachine(tinyxml2::XMLElement* pParent) const;
};

struct Module
{
    std::string FullPath;
    uint64_t BaseOfImage = 0;
    uint32_t SizeOfImage = 0;
    uint32_t TimeDateStamp = 0;
    std::string FileVersion;
    std::string ProductVersion;

    int SaveModule(tinyxml2::XMLElement* pParent) const;
};

class CrashReporter
{
public:
    Exception m_Exception;
    Product m_Product;
    Machine m_Machine;
    std::vector<Module> m_vecModules;           // in file order
    std::vector<std::string> m_vecCustomFiles;  // paths to put into the crash zip
    std::vector<std::string> m_vecCustomInfos;  // one information line each
    std::string m_strProject;                   // the project code

    // Fills the model from the file; values read before a failure stay.
    int Load(const std::string& strFileName);

    // Writes the whole model to the file, replacing it.
    int Save(const std::string& strFileName) const;

private:
    int LoadVectorData(const tinyxml2::XMLElement* pRoot);
    static int LoadModule(const tinyxml2::XMLElement* pElement, std::vector<Module>& vecModules);
    static int LoadStringA(const tinyxml2::XMLElement* pElement, std::vector<std::string>& vecTexts);
    int SaveModules(tinyxml2::XMLElement* pRoot) const;
    int SaveCustomDatas(tinyxml2::XMLElement* pRoot) const;
};

// XML helpers used by both directions; 1 on success, 0 on failure.
int XmlAddTextChild(tinyxml2::XMLElement* pParent, const char* pszName, const std::string& strText);
int XmlAddTextChildF(tinyxml2::XMLElement* pParent, const char* pszName, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

int XmlGetChildText(const tinyxml2::XMLElement* pElement, const char* pszName, std::string& strText);
// Scans the child's text with the format: fails only when the child is
// missing or its text is empty; a text that does not match leaves the
// values as they were.
int XmlGetChildTextF(const tinyxml2::XMLElement* pElement, const char* pszName, const char* pszFormat, ...)
    __attribute__((format(scanf, 3, 4)));

int XmlSetAttribute(tinyxml2::XMLElement* pElement, const char* pszName, const std::string& strText);
int XmlSetAttributeF(tinyxml2::XMLElement* pElement, const char* pszName, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
int XmlGetAttribute(const tinyxml2::XMLElement* pElement, const char* pszName, std::string& strText);
int XmlGetAttributeF(const tinyxml2::XMLElement* pElement, const char* pszName, const char* pszFormat, ...)
    __attribute__((format(scanf, 3, 4)));

// Calls the handler for each child of the container named pszItem, in
// document order; stops with 0 at the first failing handler.
template <typename T>
using XmlItemHandler = std::function<int(const tinyxml2::XMLElement*, std::vector<T>&)>;

template <typename T>
int XmlForEachChild(const tinyxml2::XMLElement* pContainer, const char* pszItem,
                    const XmlItemHandler<T>& handler, std::vector<T>& vecList);
