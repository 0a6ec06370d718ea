/*
 * Reads INI values by scanning the file line by line on each lookup. FindValue tracks whether the
 * latest section header matches the wanted section, case-insensitively, and returns the first
 * matching key found in any such section; CR line ends are dropped and lines starting with ';' are
 * skipped. ProfileGetString applies the default and then the buffer limit, and ProfileGetInt
 * parses a decimal number from the raw value.
 */
#include "platform/ProfileIni.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <strings.h>

namespace faultsend {
namespace {

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && isspace((unsigned char)s[b])) ++b;
    while (e > b && isspace((unsigned char)s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b)
{
    // Comparing sizes first lets strncasecmp over a.size() bytes compare the whole strings, so
    // "Key" equals "key" but not "Keys".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Finds the raw (trimmed, unquoted) value; false when absent.
bool FindValue(const std::string& section, const std::string& key, const std::string& path,
               std::string* value)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // A header without ']' is ignored, and the previous section state carries on.
            if (close == std::string::npos) continue;
            // "[ Main ]" matches section "main"; a later header with the same name is searched
            // again.
            inSection = SameName(Trim(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (!SameName(Trim(t.substr(0, eq)), key)) continue;
        std::string v = Trim(t.substr(eq + 1));
        // Quotes are removed only when both ends carry the same kind: 'abc' gives abc, while "abc'
        // stays as written.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        *value = v;
        return true;
    }
    return false;
}

}  // namespace

std::string ProfileGetString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& path, size_t bufferSize)
{
    std::string v;
    if (!FindValue(section, key, path, &v)) v = def;
    // A zero-size buffer gives an empty string, even when the default is used.
    if (bufferSize == 0) return std::string();
    // With bufferSize 4, the value "hello" becomes "hel", which is the bytes a C buffer of 4 could
    // hold with its terminator.
    if (v.size() > bufferSize - 1) v.resize(bufferSize - 1);
    return v;
}

int ProfileGetInt(const std::string& section, const std::string& key, int def,
                  const std::string& path)
{
    std::string v;
    if (!FindValue(section, key, path, &v)) return def;
    // Base 10 only: "42x" gives 42, "abc" and "0x10" give 0.
    return (int)strtol(v.c_str(), nullptr, 10);
}

}  // namespace faultsend
