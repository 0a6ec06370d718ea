#include "CrashReporter.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <tinyxml2.h>

#include "Helpers.h"
#include "ZorvLog.h"
#include "platform/CodePage.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// Pointers are printed at their full width, upper-case, after "0X".
#define ADDRESS_FORMAT "0X%0*" PRIXPTR
#define ADDRESS_SCAN "0X%" SCNxPTR

// ---------------------------------------------------------------------------
// XML helpers

int XmlAddTextChild(XMLElement* pParent, const char* pszName, const std::string& strText)
{
    XMLElement* pElement = pParent->GetDocument()->NewElement(pszName);
    if (!pElement)
        return 0;
    pElement->InsertEndChild(pParent->GetDocument()->NewText(strText.c_str()));
    pParent->InsertEndChild(pElement);
    return 1;
}

int XmlAddTextChildF(XMLElement* pParent, const char* pszName, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    std::string strText = FormatTextV(pszFormat, args);
    va_end(args);
    return XmlAddTextChild(pParent, pszName, strText);
}

namespace {

// The value of the element's first child node; empty when it has none.
std::string FirstChildValue(const XMLElement* pElement)
{
    const XMLNode* pChild = pElement->FirstChild();
    return pChild && pChild->Value() ? pChild->Value() : "";
}

// The file declares one of the Chinese code pages the program writes
// ("gb2312") or its supersets; anything else is read as UTF-8.
bool IsDeclaredGb(const std::string& strBytes)
{
    if (strBytes.compare(0, 5, "<?xml") != 0)
        return false;
    size_t nEnd = strBytes.find("?>");
    std::string strDeclaration = strBytes.substr(0, nEnd);
    for (char& c : strDeclaration)
        c = (char)tolower((unsigned char)c);
    for (const char* pszName : {"\"gb2312\"", "'gb2312'", "\"gbk\"", "'gbk'", "\"gb18030\"", "'gb18030'"}) {
        size_t nPos = strDeclaration.find(pszName);
        if (nPos != std::string::npos && strDeclaration.find("encoding") < nPos)
            return true;
    }
    return false;
}

// vsscanf reports EOF for an empty text: the only scan that fails.
int ScanText(const std::string& strText, const char* pszFormat, va_list args)
{
    return vsscanf(strText.c_str(), pszFormat, args) == EOF ? 0 : 1;
}

}  // namespace

int XmlGetChildText(const XMLElement* pElement, const char* pszName, std::string& strText)
{
    const XMLElement* pChild = pElement->FirstChildElement(pszName);
    if (!pChild)
        return 0;
    strText = FirstChildValue(pChild);
    return 1;
}

int XmlGetChildTextF(const XMLElement* pElement, const char* pszName, const char* pszFormat, ...)
{
    std::string strText;
    if (!XmlGetChildText(pElement, pszName, strText))
        return 0;
    va_list args;
    va_start(args, pszFormat);
    int nResult = ScanText(strText, pszFormat, args);
    va_end(args);
    return nResult;
}

int XmlSetAttribute(XMLElement* pElement, const char* pszName, const std::string& strText)
{
    pElement->SetAttribute(pszName, strText.c_str());
    return 1;
}

int XmlSetAttributeF(XMLElement* pElement, const char* pszName, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    std::string strText = FormatTextV(pszFormat, args);
    va_end(args);
    return XmlSetAttribute(pElement, pszName, strText);
}

int XmlGetAttribute(const XMLElement* pElement, const char* pszName, std::string& strText)
{
    const char* pszValue = pElement->Attribute(pszName);
    if (!pszValue)
        return 0;
    strText = pszValue;
    return 1;
}

int XmlGetAttributeF(const XMLElement* pElement, const char* pszName, const char* pszFormat, ...)
{
    std::string strText;
    if (!XmlGetAttribute(pElement, pszName, strText))
        return 0;
    va_list args;
    va_start(args, pszFormat);
    int nResult = ScanText(strText, pszFormat, args);
    va_end(args);
    return nResult;
}

template <typename T>
int XmlForEachChild(const XMLElement* pContainer, const char* pszItem, const XmlItemHandler<T>& handler,
                    std::vector<T>& vecList)
{
    for (const XMLElement* pChild = pContainer->FirstChildElement(pszItem); pChild;
         pChild = pChild->NextSiblingElement(pszItem)) {
        if (!handler(pChild, vecList))
            return 0;
    }
    return 1;
}

template int XmlForEachChild<Module>(const XMLElement*, const char*, const XmlItemHandler<Module>&,
                                     std::vector<Module>&);
template int XmlForEachChild<std::string>(const XMLElement*, const char*, const XmlItemHandler<std::string>&,
                                          std::vector<std::string>&);

// ---------------------------------------------------------------------------
// Sections

int MemoryProcess::LoadMemory(const XMLElement* pElement)
{
    int nRetCode = 0;
    ZORVLOG_PROCESS_ERROR(pElement);
    nRetCode = XmlGetAttributeF(pElement, "PagefileUsage", "%" SCNu64, &PagefileUsage);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetAttributeF(pElement, "WorkingSetSize", "%" SCNu64, &WorkingSetSize);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int MemoryProcess::SaveMemory(XMLElement* pElement) const
{
    XmlSetAttributeF(pElement, "PagefileUsage", "%" PRIu64, PagefileUsage);
    XmlSetAttributeF(pElement, "WorkingSetSize", "%" PRIu64, WorkingSetSize);
    return 1;
}

int Memory::LoadMemory(const XMLElement* pElement)
{
    int nRetCode = 0;
    ZORVLOG_PROCESS_ERROR(pElement);
    nRetCode = XmlGetAttributeF(pElement, "TotalMemory", "%" SCNu64, &TotalMemory);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetAttributeF(pElement, "AvailMemory", "%" SCNu64, &AvailMemory);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Memory::SaveMemory(XMLElement* pElement) const
{
    XmlSetAttributeF(pElement, "TotalMemory", "%" PRIu64, TotalMemory);
    XmlSetAttributeF(pElement, "AvailMemory", "%" PRIu64, AvailMemory);
    return 1;
}

namespace {

// An empty element under pParent holding a memory record's attributes.
template <typename T>
int AddMemoryChild(XMLElement* pParent, const char* pszName, const T& memory)
{
    XMLElement* pElement = pParent->GetDocument()->NewElement(pszName);
    if (!pElement)
        return 0;
    memory.SaveMemory(pElement);
    pParent->InsertEndChild(pElement);
    return 1;
}

// Links pSection under pParent when bOk, else throws it away.
int FinishSection(XMLElement* pParent, XMLElement* pSection, int bOk)
{
    if (!bOk) {
        pParent->GetDocument()->DeleteNode(pSection);
        return 0;
    }
    pParent->InsertEndChild(pSection);
    return 1;
}

}  // namespace

int Exception::LoadException(const XMLElement* pParent)
{
    int nRetCode = 0;
    const XMLElement* pElement = pParent->FirstChildElement("Exception");
    ZORVLOG_PROCESS_ERROR(pElement);

    nRetCode = XmlGetChildText(pElement, "ExceptionModuleName", ExceptionModuleName);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildTextF(pElement, "ExceptionCode", "0x%x", &ExceptionCode);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "ExceptionDescription", ExceptionDescription);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildTextF(pElement, "ExceptionAddress", ADDRESS_SCAN, &ExceptionAddress);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "DumpFileName", DumpFileName);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "DumpKey", DumpKey);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "DumpGuid", DumpGuid);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildTextF(pElement, "ExceptionTime", "%" SCNd64, &ExceptionTime);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildTextF(pElement, "TimeToFailure", "%" SCNd64, &TimeToFailure);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "ProcessName", ProcessName);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildTextF(pElement, "ProcessInstance", "%u", &ProcessInstance);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = ProcessMemUsed.LoadMemory(pElement->FirstChildElement("ProcessMemUsed"));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = ProcessMemPeak.LoadMemory(pElement->FirstChildElement("ProcessMemPeak"));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Exception::SaveException(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("Exception");
    ZORVLOG_PROCESS_ERROR(pElement);
    int bOk = XmlAddTextChild(pElement, "ExceptionModuleName", ExceptionModuleName) &&
              XmlAddTextChildF(pElement, "ExceptionCode", "0x%x", ExceptionCode) &&
              XmlAddTextChild(pElement, "ExceptionDescription", ExceptionDescription) &&
              XmlAddTextChildF(pElement, "ExceptionAddress", ADDRESS_FORMAT, (int)(2 * sizeof(void*)),
                               ExceptionAddress) &&
              XmlAddTextChild(pElement, "DumpFileName", DumpFileName) &&
              XmlAddTextChild(pElement, "DumpKey", DumpKey) &&
              XmlAddTextChild(pElement, "DumpGuid", DumpGuid) &&
              XmlAddTextChildF(pElement, "ExceptionTime", "%" PRId64, ExceptionTime) &&
              XmlAddTextChildF(pElement, "TimeToFailure", "%" PRId64, TimeToFailure) &&
              XmlAddTextChild(pElement, "ProcessName", ProcessName) &&
              XmlAddTextChildF(pElement, "ProcessInstance", "%u", ProcessInstance) &&
              AddMemoryChild(pElement, "ProcessMemUsed", ProcessMemUsed) &&
              AddMemoryChild(pElement, "ProcessMemPeak", ProcessMemPeak);
    int nRetCode = FinishSection(pParent, pElement, bOk);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Product::LoadProduct(const XMLElement* pParent)
{
    int nRetCode = 0;
    const XMLElement* pElement = pParent->FirstChildElement("Product");
    ZORVLOG_PROCESS_ERROR(pElement);

    nRetCode = XmlGetChildText(pElement, "ProductName", ProductName);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "ProductVersion", ProductVersion);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "ProductVersionEx", ProductVersionEx);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    // Older dumpers write neither of these two.
    nRetCode = XmlGetChildText(pElement, "ProductThreadType", ProductThreadType);
    ZORVLOG_CHECK_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "ProductBitType", ProductBitType);
    ZORVLOG_CHECK_ERROR(nRetCode);
    return 1;
}

int Product::SaveProduct(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("Product");
    ZORVLOG_PROCESS_ERROR(pElement);
    int bOk = XmlAddTextChild(pElement, "ProductName", ProductName) &&
              XmlAddTextChild(pElement, "ProductVersion", ProductVersion) &&
              XmlAddTextChild(pElement, "ProductVersionEx", ProductVersionEx) &&
              XmlAddTextChild(pElement, "ProductThreadType", ProductThreadType) &&
              XmlAddTextChild(pElement, "ProductBitType", ProductBitType);
    int nRetCode = FinishSection(pParent, pElement, bOk);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int VideoCard::LoadVideoCard(const XMLElement* pParent)
{
    int nRetCode = 0;
    const XMLElement* pElement = pParent->FirstChildElement("VideoCardInfo");
    ZORVLOG_PROCESS_ERROR(pElement);

    nRetCode = XmlGetChildText(pElement, "VideoCardDescription", VideoCardDescription);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "VideoCardDriver", VideoCardDriver);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "VideoDriverVersion", VideoDriverVersion);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = VideoCardMemory.LoadMemory(pElement->FirstChildElement("VideoCardMemory"));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int VideoCard::SaveVideoCard(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("VideoCardInfo");
    ZORVLOG_PROCESS_ERROR(pElement);
    int bOk = XmlAddTextChild(pElement, "VideoCardDescription", VideoCardDescription) &&
              XmlAddTextChild(pElement, "VideoCardDriver", VideoCardDriver) &&
              XmlAddTextChild(pElement, "VideoDriverVersion", VideoDriverVersion) &&
              AddMemoryChild(pElement, "VideoCardMemory", VideoCardMemory);
    int nRetCode = FinishSection(pParent, pElement, bOk);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Machine::LoadMachine(const XMLElement* pParent)
{
    int nRetCode = 0;
    const XMLElement* pElement = pParent->FirstChildElement("Machine");
    ZORVLOG_PROCESS_ERROR(pElement);

    nRetCode = XmlGetChildText(pElement, "IP", IP);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "UUID", UUID);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "NewUUID", NewUUID);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "OS", OS);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetChildText(pElement, "Processor", Processor);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = PhysMemory.LoadMemory(pElement->FirstChildElement("PhysMemory"));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = Pagefile.LoadMemory(pElement->FirstChildElement("Pagefile"));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = VideoCardInfo.LoadVideoCard(pElement);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Machine::SaveMachine(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("Machine");
    ZORVLOG_PROCESS_ERROR(pElement);
    int bOk = XmlAddTextChild(pElement, "IP", IP) && XmlAddTextChild(pElement, "UUID", UUID) &&
              XmlAddTextChild(pElement, "NewUUID", NewUUID) && XmlAddTextChild(pElement, "OS", OS) &&
              XmlAddTextChild(pElement, "Processor", Processor) &&
              AddMemoryChild(pElement, "PhysMemory", PhysMemory) &&
              AddMemoryChild(pElement, "Pagefile", Pagefile) && VideoCardInfo.SaveVideoCard(pElement);
    int nRetCode = FinishSection(pParent, pElement, bOk);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Module::SaveModule(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("Module");
    ZORVLOG_PROCESS_ERROR(pElement);
    XmlSetAttribute(pElement, "FullPath", FullPath);
    XmlSetAttributeF(pElement, "BaseOfImage", "0x%" PRIx64, BaseOfImage);
    XmlSetAttributeF(pElement, "SizeOfImage", "0x%x", SizeOfImage);
    XmlSetAttributeF(pElement, "TimeDateStamp", "%u", TimeDateStamp);
    XmlSetAttribute(pElement, "FileVersion", FileVersion);
    XmlSetAttribute(pElement, "ProductVersion", ProductVersion);
    pParent->InsertEndChild(pElement);
    return 1;
}

// ---------------------------------------------------------------------------
// The report

int CrashReporter::LoadModule(const XMLElement* pElement, std::vector<Module>& vecModules)
{
    // The checks of a module have always been logged under this name.
    const char* zorvlog_function_name = "Module::LoadMachine";
    int nRetCode = 0;
    Module module;

    nRetCode = XmlGetAttribute(pElement, "FullPath", module.FullPath);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetAttributeF(pElement, "BaseOfImage", "0x%" SCNx64, &module.BaseOfImage);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetAttributeF(pElement, "SizeOfImage", "0x%x", &module.SizeOfImage);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetAttributeF(pElement, "TimeDateStamp", "%u", &module.TimeDateStamp);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetAttribute(pElement, "FileVersion", module.FileVersion);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlGetAttribute(pElement, "ProductVersion", module.ProductVersion);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    vecModules.push_back(module);
    return 1;
}

int CrashReporter::LoadStringA(const XMLElement* pElement, std::vector<std::string>& vecTexts)
{
    vecTexts.push_back(FirstChildValue(pElement));
    return 1;
}

int CrashReporter::LoadVectorData(const XMLElement* pRoot)
{
    int nRetCode = 0;
    const XMLElement* pElement = pRoot->FirstChildElement("Modules");
    ZORVLOG_PROCESS_ERROR(pElement);
    nRetCode = XmlForEachChild<Module>(pElement, "Module", &CrashReporter::LoadModule, m_vecModules);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    pElement = pRoot->FirstChildElement("Custom");
    ZORVLOG_PROCESS_ERROR(pElement);
    nRetCode = XmlForEachChild<std::string>(pElement, "CustomFile", &CrashReporter::LoadStringA, m_vecCustomFiles);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = XmlForEachChild<std::string>(pElement, "CustomInfo", &CrashReporter::LoadStringA, m_vecCustomInfos);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int CrashReporter::Load(const std::string& strFileName)
{
    int nRetCode = 0;
    ZORVLOG_PROCESS_ERROR(!strFileName.empty());

    XMLDocument doc;
    {
        std::string strBytes;
        nRetCode = ReadWholeFile(strFileName, strBytes);
        std::string strText;
        if (!IsDeclaredGb(strBytes) || !faultsend::ReportBytesToUtf8(strBytes, strText))
            strText = strBytes;  // UTF-8 (the parser skips a mark) or not what it declares
        nRetCode = nRetCode && doc.Parse(strText.data(), strText.size()) == tinyxml2::XML_SUCCESS;
    }
    ZORVLOG_PROCESS_ERROR(nRetCode);

    const XMLElement* pElement = doc.FirstChildElement("CrashReporter");
    ZORVLOG_PROCESS_ERROR(pElement);
    nRetCode = XmlGetAttribute(pElement, "Project", m_strProject);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    nRetCode = m_Exception.LoadException(pElement);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = m_Product.LoadProduct(pElement);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = m_Machine.LoadMachine(pElement);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = LoadVectorData(pElement);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int CrashReporter::SaveModules(XMLElement* pRoot) const
{
    XMLElement* pElement = pRoot->GetDocument()->NewElement("Modules");
    ZORVLOG_PROCESS_ERROR(pElement);
    int bOk = 1;
    for (const Module& module : m_vecModules) {
        bOk = module.SaveModule(pElement);
        if (!bOk)
            break;
    }
    int nRetCode = FinishSection(pRoot, pElement, bOk);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int CrashReporter::SaveCustomDatas(XMLElement* pRoot) const
{
    XMLElement* pElement = pRoot->GetDocument()->NewElement("Custom");
    ZORVLOG_PROCESS_ERROR(pElement);
    int bOk = 1;
    for (const std::string& strFile : m_vecCustomFiles)
        bOk = bOk && XmlAddTextChild(pElement, "CustomFile", strFile);
    for (const std::string& strInfo : m_vecCustomInfos)
        bOk = bOk && XmlAddTextChild(pElement, "CustomInfo", strInfo);
    int nRetCode = FinishSection(pRoot, pElement, bOk);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int CrashReporter::Save(const std::string& strFileName) const
{
    int nRetCode = 0;
    ZORVLOG_PROCESS_ERROR(!strFileName.empty());

    XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"gb2312\""));
    XMLElement* pRoot = doc.NewElement("CrashReporter");
    ZORVLOG_PROCESS_ERROR(pRoot);
    XmlSetAttribute(pRoot, "Project", m_strProject);

    nRetCode = m_Exception.SaveException(pRoot);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = m_Product.SaveProduct(pRoot);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = m_Machine.SaveMachine(pRoot);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = SaveModules(pRoot);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    nRetCode = SaveCustomDatas(pRoot);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    doc.InsertEndChild(pRoot);

    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    std::string strBytes;
    nRetCode = faultsend::Utf8ToReportBytes(std::string(printer.CStr(), printer.CStrSize() - 1), strBytes);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    FILE* pFile = fopen(strFileName.c_str(), "wb");
    nRetCode = pFile != nullptr;
    if (pFile) {
        nRetCode = fwrite(strBytes.data(), 1, strBytes.size(), pFile) == strBytes.size();
        nRetCode = (fclose(pFile) == 0) && nRetCode;
    }
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}
