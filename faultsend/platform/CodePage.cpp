/*
 * Converts whole strings with iconv, gathering output in 4 KB pieces. It also fixes GB18030 as the
 * report file's encoding, converted to and from the program's UTF-8.
 */
#include "platform/CodePage.h"

#include <cerrno>
#include <iconv.h>

namespace faultsend {

bool ConvertEncoding(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out)
{
    out.clear();
    iconv_t cd = iconv_open(pszTo, pszFrom);
    if (cd == (iconv_t)-1)
        return false;

    std::string result;
    char* pIn = const_cast<char*>(in.data());
    size_t nIn = in.size();
    char buffer[4096];
    bool bOk = true;
    bool bFlushed = false;
    // E2BIG only means the buffer filled: its part is appended and iconv is called again. Once the
    // input is used up, a call with null input writes any shift-reset bytes and ends the loop; an
    // empty input goes straight to it.
    while (bOk && !bFlushed) {
        char* pOut = buffer;
        size_t nOut = sizeof(buffer);
        size_t r;
        if (nIn > 0) {
            r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
        } else {
            r = iconv(cd, nullptr, nullptr, &pOut, &nOut);  // shift state back to initial
            bFlushed = (r != (size_t)-1);
        }
        result.append(buffer, pOut - buffer);
        if (r == (size_t)-1 && errno != E2BIG)
            bOk = false;  // EILSEQ, EINVAL: not valid in the source or not representable
    }
    iconv_close(cd);
    // out is replaced only on success, so a failed conversion leaves it empty from the clear
    // above.
    if (bOk)
        out.swap(result);
    return bOk;
}

bool ReportBytesToUtf8(const std::string& bytes, std::string& out)
{
    return ConvertEncoding("GB18030", "UTF-8", bytes, out);
}

bool Utf8ToReportBytes(const std::string& text, std::string& out)
{
    return ConvertEncoding("UTF-8", "GB18030", text, out);
}

}  // namespace faultsend
