/*
 * Implements path, file and text helpers on POSIX calls. The program path and folder are computed
 * once in function-local statics and then returned by reference. Paths are capped at kMaxPath
 * characters. UTF-8 and UTF-16 conversions go through faultsend::ConvertEncoding using UTF-16LE
 * byte strings, which are unpacked into or packed from char16_t units in little-endian order.
 * FormatText forwards its arguments to FormatTextV, which sizes the output before writing it.
 */
#include "Helpers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/CodePage.h"

#include "linux/appfolders.h"
#include "system/byteorder.h"

namespace {

// Shared length cap: the getcwd buffer holds this many characters plus the terminator, and
// PathAbsolute returns empty for longer results.
const size_t kMaxPath = 260;

}  // namespace

const std::string& GetProgramPath()
{
    // The static is initialized once on the first call, which C++11 makes thread-safe, and every
    // later call returns the same string.
    static const std::string strPath = platform::programPath();
    return strPath;
}

const std::string& GetProgramFolder()
{
    // For example, "/opt/app/faultsend" gives "/opt/app/", with the separator kept.
    static const std::string strFolder = PathFolder(GetProgramPath());
    return strFolder;
}

std::string GetCurrentFolder()
{
    char szFolder[kMaxPath + 1];
    // getcwd fails when the folder does not fit in the buffer, so too long a folder also gives an
    // empty string.
    if (!getcwd(szFolder, sizeof(szFolder)))
        return std::string();
    return szFolder;
}

std::string PathJoin(const std::string& strFolder, const std::string& strRelative)
{
    // Only one trailing "/" is removed: "a//" joined with "b" gives "a//b". Other cases: "a/" and
    // "b.txt" give "a/b.txt"; "" and "x" give "x"; "a" and "" give "a/".
    std::string strBase = strFolder;
    if (!strBase.empty() && strBase.back() == '/')
        strBase.pop_back();
    if (strBase.empty())
        return strRelative;
    if (strRelative.empty())
        return strBase + "/";
    if (strRelative[0] == '/')
        return strRelative;  // an absolute second part stands alone
    return strBase + "/" + strRelative;
}

std::string PathFileName(const std::string& strPath)
{
    // Both separators are accepted, so "C:\x\y.dmp" gives "y.dmp" on this platform too.
    size_t nPos = strPath.find_last_of("/\\");
    return nPos == std::string::npos ? strPath : strPath.substr(nPos + 1);
}

std::string PathFolder(const std::string& strPath)
{
    size_t nPos = strPath.find_last_of("/\\");
    // "a/b/c" gives "a/b/" and "c" gives "".
    return nPos == std::string::npos ? std::string() : strPath.substr(0, nPos + 1);
}

std::string PathAbsolute(const std::string& strPath)
{
    if (strPath.empty())
        return std::string();
    std::string strResult;
    if (strPath[0] == '/') {
        strResult = strPath;
    } else {
        std::string strCurrent = GetCurrentFolder();
        if (strCurrent.empty())
            return std::string();
        strResult = PathJoin(strCurrent, strPath);
    }
    // The cap also applies to paths that were already absolute; "." and ".." segments are kept as
    // they are.
    return strResult.size() > kMaxPath ? std::string() : strResult;
}

bool IsFileExist(const std::string& strPath)
{
    struct stat st;
    // stat follows symbolic links, so a link to a file counts as a file.
    return !strPath.empty() && stat(strPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFolderExist(const std::string& strPath)
{
    struct stat st;
    return !strPath.empty() && stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string& strPath, std::string& strContent)
{
    strContent.clear();
    // O_CLOEXEC keeps the descriptor out of programs that this process executes.
    int nFile = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFile < 0)
        return false;
    char buffer[65536];
    bool bOk = true;
    for (;;) {
        ssize_t n = read(nFile, buffer, sizeof(buffer));
        // A read interrupted by a signal is retried rather than taken as end of file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            bOk = false;
        // Zero means end of file. On an error, the bytes read so far stay in strContent, but the
        // result is false.
        if (n <= 0)
            break;
        strContent.append(buffer, (size_t)n);
    }
    close(nFile);
    return bOk;
}

std::u16string Utf8ToUtf16(const std::string& strText)
{
    std::string bytes;
    if (!faultsend::ConvertEncoding("UTF-8", "UTF-16LE", strText, bytes))
        return std::u16string();
    // Each pair of bytes is decoded as little-endian, so the result does not depend on host byte
    // order; an odd trailing byte would be dropped.
    std::u16string result(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = (char16_t)byteorder::getLe16(bytes.data() + 2 * i);
    return result;
}

std::string Utf16ToUtf8(const std::u16string& strText)
{
    std::string bytes(strText.size() * 2, '\0');
    for (size_t i = 0; i < strText.size(); ++i)
        byteorder::putLe16(&bytes[2 * i], (uint16_t)strText[i]);
    std::string result;
    if (!faultsend::ConvertEncoding("UTF-16LE", "UTF-8", bytes, result))
        return std::string();
    return result;
}

// The narrow encoding is UTF-8 here.
std::u16string AnsiToUtf16(const std::string& strText)
{
    return Utf8ToUtf16(strText);
}

std::string Utf16ToAnsi(const std::u16string& strText)
{
    return Utf16ToUtf8(strText);
}

std::string FormatTextV(const char* pszFormat, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The first call, made on a copy of args, only measures the length. A va_list can be consumed
    // once, so the real call needs the original. An empty output or an encoding error gives an
    // empty string.
    int n = vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::vector<char> buffer(n + 1);
    vsnprintf(buffer.data(), buffer.size(), pszFormat, args);
    return std::string(buffer.data(), n);
}

std::string FormatText(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    std::string result = FormatTextV(pszFormat, args);
    va_end(args);
    return result;
}
