// Text encodings at the program's boundaries, through iconv. Inside, narrow
// texts are UTF-8; the crash report file declares "gb2312" and is written
// and read in GB18030 (its superset, so no text is lost).
#pragma once

#include <string>

namespace faultsend {

// Converts bytes between two iconv encodings; false (and out empty) when
// the input is not valid in the source encoding or cannot be represented.
bool ConvertEncoding(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out);

// The report file's bytes to the program's UTF-8 and back.
bool ReportBytesToUtf8(const std::string& bytes, std::string& out);
bool Utf8ToReportBytes(const std::string& text, std::string& out);

}  // namespace faultsend
