/*
 * Reads and writes the XML crash report. Each record (exception, product, machine, video card,
 * memory figures, modules) lists its fields once in a table of load and save functions built by
 * the XML_ macros, and LoadFields and SaveFields walk that table in order, so one row serves both
 * directions. Load reads the file, converts a GB-declared file to UTF-8, parses it and fills the
 * sections under the CrashReporter root. Save builds the same tree under a gb2312 declaration,
 * converts the printed text back to that encoding and writes it. Saved sections are linked under
 * their parent only after all their fields are written.
 */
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
// Reads what ADDRESS_FORMAT writes: with 8-byte pointers 0x1a2b is written 0X0000000000001A2B, and
// the literal "0X" must match as written before the hex digits.
#define ADDRESS_SCAN "0X%" SCNxPTR

// ---------------------------------------------------------------------------
// XML helpers

int XmlAddTextChild(XMLElement* pParent, const char* pszName, const std::string& strText)
{
    // The element is made by the document that owns pParent, so it can be linked there; a failed
    // allocation returns 0 before anything is linked.
    XMLElement* pElement = pParent->GetDocument()->NewElement(pszName);
    if (!pElement)
        return 0;
    // The text goes into the element before the element goes under the parent.
    pElement->InsertEndChild(pParent->GetDocument()->NewText(strText.c_str()));
    pParent->InsertEndChild(pElement);
    return 1;
}

int XmlAddTextChildF(XMLElement* pParent, const char* pszName, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    // FormatTextV consumes args, so va_end follows before the text is used.
    std::string strText = FormatTextV(pszFormat, args);
    va_end(args);
    return XmlAddTextChild(pParent, pszName, strText);
}

namespace {

// The value of the element's first child node; empty when it has none.
std::string FirstChildValue(const XMLElement* pElement)
{
    // For <A>text</A> this gives "text" and for <A/> an empty string; for <A><B/></A> it gives
    // "B", the child element's name.
    const XMLNode* pChild = pElement->FirstChild();
    return pChild && pChild->Value() ? pChild->Value() : "";
}

// The file declares one of the Chinese code pages the program writes
// ("gb2312") or its supersets; anything else is read as UTF-8.
bool IsDeclaredGb(const std::string& strBytes)
{
    // Only a leading declaration counts; a byte-order mark or whitespace before "<?xml" makes the
    // file read as UTF-8.
    if (strBytes.compare(0, 5, "<?xml") != 0)
        return false;
    size_t nEnd = strBytes.find("?>");
    // Without "?>" the whole text is searched.
    std::string strDeclaration = strBytes.substr(0, nEnd);
    for (char& c : strDeclaration)
        c = (char)tolower((unsigned char)c);
    for (const char* pszName : {"\"gb2312\"", "'gb2312'", "\"gbk\"", "'gbk'", "\"gb18030\"", "'gb18030'"}) {
        size_t nPos = strDeclaration.find(pszName);
        // Example: <?xml version="1.0" encoding="GB2312"?> lowercases to encoding="gb2312", found
        // after "encoding", so true; a quoted name before "encoding" does not count.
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
    // Only the first child of that name is read; a missing child gives 0, an empty one gives ""
    // and 1.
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
    // args is passed on whole, so the caller's pointers receive the scanned values.
    int nResult = ScanText(strText, pszFormat, args);
    va_end(args);
    return nResult;
}

int XmlSetAttribute(XMLElement* pElement, const char* pszName, const std::string& strText)
{
    // Always 1; setting a name already present replaces its value.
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
    // A missing attribute gives 0 and leaves strText unchanged; an empty one gives "" and 1.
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
    // Walks only siblings with the item's name, so other children between them are passed over.
    for (const XMLElement* pChild = pContainer->FirstChildElement(pszItem); pChild;
         pChild = pChild->NextSiblingElement(pszItem)) {
        // The first handler failure stops the walk; items already appended stay in vecList.
        if (!handler(pChild, vecList))
            return 0;
    }
    return 1;
}

// The template is defined in this file, so only these two instantiations are available elsewhere.
template int XmlForEachChild<Module>(const XMLElement*, const char*, const XmlItemHandler<Module>&,
                                     std::vector<Module>&);
template int XmlForEachChild<std::string>(const XMLElement*, const char*, const XmlItemHandler<std::string>&,
                                          std::vector<std::string>&);

// ---------------------------------------------------------------------------
// Sections

namespace {

// One field of a record as the report file holds it: the element or
// attribute name (the member's name) and how the member is read and written.
// Each record lists its fields once, in file order, for both directions.
template <typename T>
struct XmlField
{
    // The element or attribute name in the file, taken from the member's name by the macros.
    const char* pszName;
    // The macros' captureless lambdas convert to these plain function pointers; both return 0 on
    // failure.
    int (*Load)(const XMLElement* pElement, const char* pszName, T& record);
    int (*Save)(XMLElement* pElement, const char* pszName, const T& record);
    // Older writers leave it out: a miss is logged and reading goes on.
    bool bOptional;
};

// The kinds of field; each makes one table row from the member's name.
// clang-format off
#define XML_FIELD(Record, Member, LoadCall, SaveCall, Optional)                                  \
    {#Member,                                                                                    \
     [](const XMLElement* e, const char* n, Record& r) { return LoadCall; },                     \
     [](XMLElement* e, const char* n, const Record& r) { return SaveCall; },                     \
     Optional}
// A text child element; the optional one may be missing.
#define XML_TEXT(Record, Member)                                                                 \
    XML_FIELD(Record, Member, XmlGetChildText(e, n, r.Member), XmlAddTextChild(e, n, r.Member), false)
#define XML_OPTIONAL_TEXT(Record, Member)                                                        \
    XML_FIELD(Record, Member, XmlGetChildText(e, n, r.Member), XmlAddTextChild(e, n, r.Member), true)
// A number in a child element, written with one format and read with the other.
#define XML_NUMBER(Record, Member, Print, Scan)                                                  \
    XML_FIELD(Record, Member, XmlGetChildTextF(e, n, Scan, &r.Member),                           \
              XmlAddTextChildF(e, n, Print, r.Member), false)
// A text attribute.
#define XML_ATTRIBUTE(Record, Member)                                                            \
    XML_FIELD(Record, Member, XmlGetAttribute(e, n, r.Member), XmlSetAttribute(e, n, r.Member), false)
// A number in an attribute.
#define XML_ATTRIBUTE_NUMBER(Record, Member, Print, Scan)                                        \
    XML_FIELD(Record, Member, XmlGetAttributeF(e, n, Scan, &r.Member),                           \
              XmlSetAttributeF(e, n, Print, r.Member), false)
// A memory record: an empty child element carrying its attributes.
#define XML_MEMORY(Record, Member)                                                               \
    XML_FIELD(Record, Member, r.Member.LoadMemory(e->FirstChildElement(n)),                      \
              AddMemoryChild(e, n, r.Member), false)
// clang-format on

// An empty element under pParent holding a memory record's attributes.
template <typename T>
int AddMemoryChild(XMLElement* pParent, const char* pszName, const T& memory)
{
    // Like XmlAddTextChild, but the element carries attributes instead of text.
    XMLElement* pElement = pParent->GetDocument()->NewElement(pszName);
    if (!pElement)
        return 0;
    memory.SaveMemory(pElement);
    pParent->InsertEndChild(pElement);
    return 1;
}

// Reads the fields in order, stopping at the first required one that fails;
// the log names pszFunction, the record's reader.
template <typename T, size_t N>
int LoadFields(const XMLElement* pElement, T& record, const XmlField<T> (&fields)[N], const char* pszFunction)
{
    // Read by the logging macros, so failures name the record's reader rather than LoadFields.
    const char* zorvlog_function_name = pszFunction;
    int nRetCode = 0;
    for (const XmlField<T>& field : fields) {
        nRetCode = field.Load(pElement, field.pszName, record);
        // An optional field's failure is only logged; a required field's failure returns 0 at
        // once.
        if (field.bOptional)
            ZORVLOG_CHECK_ERROR(nRetCode);
        else
            ZORVLOG_PROCESS_ERROR(nRetCode);
    }
    return 1;
}

// Writes the fields in order; 0 at the first that cannot be written.
template <typename T, size_t N>
int SaveFields(XMLElement* pElement, const T& record, const XmlField<T> (&fields)[N])
{
    // Fields written before a failure stay in pElement; the section savers drop the whole element
    // through FinishSection.
    for (const XmlField<T>& field : fields) {
        if (!field.Save(pElement, field.pszName, record))
            return 0;
    }
    return 1;
}

// Both sizes as unsigned 64-bit decimal attributes.
const XmlField<MemoryProcess> kMemoryProcessFields[] = {
    XML_ATTRIBUTE_NUMBER(MemoryProcess, PagefileUsage, "%" PRIu64, "%" SCNu64),
    XML_ATTRIBUTE_NUMBER(MemoryProcess, WorkingSetSize, "%" PRIu64, "%" SCNu64),
};

const XmlField<Memory> kMemoryFields[] = {
    XML_ATTRIBUTE_NUMBER(Memory, TotalMemory, "%" PRIu64, "%" SCNu64),
    XML_ATTRIBUTE_NUMBER(Memory, AvailMemory, "%" PRIu64, "%" SCNu64),
};

// Row order sets the order of the written elements; reading finds each element by name, so order
// in the file does not matter there.
const XmlField<Exception> kExceptionFields[] = {
    XML_TEXT(Exception, ExceptionModuleName),
    XML_NUMBER(Exception, ExceptionCode, "0x%x", "0x%x"),
    XML_TEXT(Exception, ExceptionDescription),
    {"ExceptionAddress",
     [](const XMLElement* e, const char* n, Exception& r) {
         // Written out by hand because the address needs the pointer width as an extra format
         // argument, which the macros do not pass.
         return XmlGetChildTextF(e, n, ADDRESS_SCAN, &r.ExceptionAddress);
     },
     [](XMLElement* e, const char* n, const Exception& r) {
         // The width comes first, to fill the '*' in ADDRESS_FORMAT.
         return XmlAddTextChildF(e, n, ADDRESS_FORMAT, (int)(2 * sizeof(void*)), r.ExceptionAddress);
     },
     false},
    XML_TEXT(Exception, DumpFileName),
    XML_TEXT(Exception, DumpKey),
    XML_TEXT(Exception, DumpGuid),
    XML_NUMBER(Exception, ExceptionTime, "%" PRId64, "%" SCNd64),
    XML_NUMBER(Exception, TimeToFailure, "%" PRId64, "%" SCNd64),
    XML_TEXT(Exception, ProcessName),
    XML_NUMBER(Exception, ProcessInstance, "%u", "%u"),
    XML_MEMORY(Exception, ProcessMemUsed),
    XML_MEMORY(Exception, ProcessMemPeak),
};

// Thread and bit type may be absent; the other three are required.
const XmlField<Product> kProductFields[] = {
    XML_TEXT(Product, ProductName),
    XML_TEXT(Product, ProductVersion),
    XML_TEXT(Product, ProductVersionEx),
    XML_OPTIONAL_TEXT(Product, ProductThreadType),
    XML_OPTIONAL_TEXT(Product, ProductBitType),
};

const XmlField<VideoCard> kVideoCardFields[] = {
    XML_TEXT(VideoCard, VideoCardDescription),
    XML_TEXT(VideoCard, VideoCardDriver),
    XML_TEXT(VideoCard, VideoDriverVersion),
    XML_MEMORY(VideoCard, VideoCardMemory),
};

// The video card row hands its parent element to LoadVideoCard and SaveVideoCard, which find or
// create VideoCardInfo themselves, so its name column is unused.
const XmlField<Machine> kMachineFields[] = {
    XML_TEXT(Machine, IP),
    XML_TEXT(Machine, UUID),
    XML_TEXT(Machine, NewUUID),
    XML_TEXT(Machine, OS),
    XML_TEXT(Machine, Processor),
    XML_MEMORY(Machine, PhysMemory),
    XML_MEMORY(Machine, Pagefile),
    // A section of its own inside the machine's.
    {"VideoCardInfo", [](const XMLElement* e, const char*, Machine& r) { return r.VideoCardInfo.LoadVideoCard(e); },
     [](XMLElement* e, const char*, const Machine& r) { return r.VideoCardInfo.SaveVideoCard(e); }, false},
};

// A module keeps every field as an attribute of one element.
const XmlField<Module> kModuleFields[] = {
    XML_ATTRIBUTE(Module, FullPath),
    XML_ATTRIBUTE_NUMBER(Module, BaseOfImage, "0x%" PRIx64, "0x%" SCNx64),
    XML_ATTRIBUTE_NUMBER(Module, SizeOfImage, "0x%x", "0x%x"),
    XML_ATTRIBUTE_NUMBER(Module, TimeDateStamp, "%u", "%u"),
    XML_ATTRIBUTE(Module, FileVersion),
    XML_ATTRIBUTE(Module, ProductVersion),
};

#undef XML_FIELD
#undef XML_TEXT
#undef XML_OPTIONAL_TEXT
#undef XML_NUMBER
#undef XML_ATTRIBUTE
#undef XML_ATTRIBUTE_NUMBER
#undef XML_MEMORY

// Links pSection under pParent when bOk, else throws it away.
int FinishSection(XMLElement* pParent, XMLElement* pSection, int bOk)
{
    // The unlinked element is deleted through its document, so a half-written section never
    // appears in the output.
    if (!bOk) {
        pParent->GetDocument()->DeleteNode(pSection);
        return 0;
    }
    pParent->InsertEndChild(pSection);
    return 1;
}

}  // namespace

int MemoryProcess::LoadMemory(const XMLElement* pElement)
{
    // A missing memory element fails the enclosing record's field.
    ZORVLOG_PROCESS_ERROR(pElement);
    return LoadFields(pElement, *this, kMemoryProcessFields, "MemoryProcess::LoadMemory");
}

int MemoryProcess::SaveMemory(XMLElement* pElement) const
{
    SaveFields(pElement, *this, kMemoryProcessFields);
    return 1;
}

int Memory::LoadMemory(const XMLElement* pElement)
{
    ZORVLOG_PROCESS_ERROR(pElement);
    return LoadFields(pElement, *this, kMemoryFields, "Memory::LoadMemory");
}

int Memory::SaveMemory(XMLElement* pElement) const
{
    SaveFields(pElement, *this, kMemoryFields);
    return 1;
}

int Exception::LoadException(const XMLElement* pParent)
{
    // Only the first Exception under the root is read.
    const XMLElement* pElement = pParent->FirstChildElement("Exception");
    ZORVLOG_PROCESS_ERROR(pElement);
    return LoadFields(pElement, *this, kExceptionFields, "Exception::LoadException");
}

int Exception::SaveException(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("Exception");
    ZORVLOG_PROCESS_ERROR(pElement);
    // SaveFields's result decides whether the element is linked or dropped.
    int nRetCode = FinishSection(pParent, pElement, SaveFields(pElement, *this, kExceptionFields));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Product::LoadProduct(const XMLElement* pParent)
{
    const XMLElement* pElement = pParent->FirstChildElement("Product");
    ZORVLOG_PROCESS_ERROR(pElement);
    return LoadFields(pElement, *this, kProductFields, "Product::LoadProduct");
}

int Product::SaveProduct(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("Product");
    ZORVLOG_PROCESS_ERROR(pElement);
    int nRetCode = FinishSection(pParent, pElement, SaveFields(pElement, *this, kProductFields));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int VideoCard::LoadVideoCard(const XMLElement* pParent)
{
    const XMLElement* pElement = pParent->FirstChildElement("VideoCardInfo");
    ZORVLOG_PROCESS_ERROR(pElement);
    return LoadFields(pElement, *this, kVideoCardFields, "VideoCard::LoadVideoCard");
}

int VideoCard::SaveVideoCard(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("VideoCardInfo");
    ZORVLOG_PROCESS_ERROR(pElement);
    int nRetCode = FinishSection(pParent, pElement, SaveFields(pElement, *this, kVideoCardFields));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Machine::LoadMachine(const XMLElement* pParent)
{
    const XMLElement* pElement = pParent->FirstChildElement("Machine");
    ZORVLOG_PROCESS_ERROR(pElement);
    return LoadFields(pElement, *this, kMachineFields, "Machine::LoadMachine");
}

int Machine::SaveMachine(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("Machine");
    ZORVLOG_PROCESS_ERROR(pElement);
    int nRetCode = FinishSection(pParent, pElement, SaveFields(pElement, *this, kMachineFields));
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}

int Module::SaveModule(XMLElement* pParent) const
{
    XMLElement* pElement = pParent->GetDocument()->NewElement("Module");
    ZORVLOG_PROCESS_ERROR(pElement);
    SaveFields(pElement, *this, kModuleFields);
    pParent->InsertEndChild(pElement);
    return 1;
}

// ---------------------------------------------------------------------------
// The report

int CrashReporter::LoadModule(const XMLElement* pElement, std::vector<Module>& vecModules)
{
    Module module;
    // The checks of a module have always been logged under this name.
    int nRetCode = LoadFields(pElement, module, kModuleFields, "Module::LoadMachine");
    // A module with a missing or unreadable attribute fails the whole Modules list.
    if (!nRetCode)
        return 0;
    vecModules.push_back(module);
    return 1;
}

int CrashReporter::LoadStringA(const XMLElement* pElement, std::vector<std::string>& vecTexts)
{
    // Takes the first child's value, so an empty <CustomFile/> adds an empty entry.
    vecTexts.push_back(FirstChildValue(pElement));
    return 1;
}

int CrashReporter::LoadVectorData(const XMLElement* pRoot)
{
    int nRetCode = 0;
    // Modules and Custom are both required; empty lists inside them are accepted.
    const XMLElement* pElement = pRoot->FirstChildElement("Modules");
    ZORVLOG_PROCESS_ERROR(pElement);
    nRetCode = XmlForEachChild<Module>(pElement, "Module", &CrashReporter::LoadModule, m_vecModules);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    pElement = pRoot->FirstChildElement("Custom");
    ZORVLOG_PROCESS_ERROR(pElement);
    // CustomFile and CustomInfo entries are gathered separately from the same Custom element, each
    // in file order.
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
        // A read failure is kept in nRetCode and reported after the parse step.
        nRetCode = ReadWholeFile(strFileName, strBytes);
        std::string strText;
        // A GB-declared file is converted to UTF-8 before parsing; a failed conversion parses the
        // bytes as they are.
        if (!IsDeclaredGb(strBytes) || !faultsend::ReportBytesToUtf8(strBytes, strText))
            strText = strBytes;  // UTF-8 (the parser skips a mark) or not what it declares
        // The && skips parsing after a failed read.
        nRetCode = nRetCode && doc.Parse(strText.data(), strText.size()) == tinyxml2::XML_SUCCESS;
    }
    ZORVLOG_PROCESS_ERROR(nRetCode);

    // The root must be CrashReporter and must carry a Project attribute.
    const XMLElement* pElement = doc.FirstChildElement("CrashReporter");
    ZORVLOG_PROCESS_ERROR(pElement);
    nRetCode = XmlGetAttribute(pElement, "Project", m_strProject);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    // The first failing section ends Load; sections read before it stay filled.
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
        // The first module that cannot be saved stops the loop, and the whole Modules element is
        // dropped.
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
    // The declaration matches the conversion below, so Load sees the file as GB and converts it
    // back.
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"gb2312\""));
    XMLElement* pRoot = doc.NewElement("CrashReporter");
    ZORVLOG_PROCESS_ERROR(pRoot);
    // The root stays unlinked until every section succeeds; an early return leaves it to the
    // document, which owns every node it created.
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
    // CStrSize counts the terminating NUL, hence the -1.
    nRetCode = faultsend::Utf8ToReportBytes(std::string(printer.CStr(), printer.CStrSize() - 1), strBytes);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    // "wb" truncates an existing report; a failed conversion above returns before the old file is
    // touched.
    FILE* pFile = fopen(strFileName.c_str(), "wb");
    nRetCode = pFile != nullptr;
    if (pFile) {
        nRetCode = fwrite(strBytes.data(), 1, strBytes.size(), pFile) == strBytes.size();
        // fclose is checked too, since buffered bytes may fail to reach the file only when it is
        // closed.
        nRetCode = (fclose(pFile) == 0) && nRetCode;
    }
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}
