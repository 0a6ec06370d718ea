// Path, file and text helpers shared by the crash sender's steps. Narrow
// texts are the program's own encoding (UTF-8 on this platform); the
// report file's "gb2312" bytes are converted where the file is read and
// written (platform/CodePage.h).
#pragma once

#include <cstdarg>
#include <string>

// Full path of the running program, read once and kept.
const std::string& GetProgramPath();

// The program path up to and including its last separator, kept.
const std::string& GetProgramFolder();

// The process's working folder (at most 260 characters; empty on failure).
std::string GetCurrentFolder();

// folder joined with a relative path, after one trailing "/" of the folder
// is removed.
std::string PathJoin(const std::string& strFolder, const std::string& strRelative);

// The part after the last "/" or "\" (empty when the path ends in one).
std::string PathFileName(const std::string& strPath);

// The path up to and including its last separator (empty when it has none).
std::string PathFolder(const std::string& strPath);

// The path made absolute against the working folder (at most 260
// characters; empty on failure). Nothing is resolved or checked.
std::string PathAbsolute(const std::string& strPath);

// The path names an existing entry that is not a folder.
bool IsFileExist(const std::string& strPath);

// The path names an existing folder.
bool IsFolderExist(const std::string& strPath);

// The whole content of a file; false when it cannot be opened or read
// (a folder included).
bool ReadWholeFile(const std::string& strPath, std::string& strContent);

// Conversions between the narrow encoding and UTF-16, and UTF-16 to UTF-8;
// an empty result when the text cannot be converted.
std::u16string AnsiToUtf16(const std::string& strText);
std::string Utf16ToAnsi(const std::u16string& strText);
std::string Utf16ToUtf8(const std::u16string& strText);
std::u16string Utf8ToUtf16(const std::string& strText);

// printf into a text of any length.
std::string FormatText(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* pszFormat, va_list args);
