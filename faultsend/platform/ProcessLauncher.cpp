#include "platform/ProcessLauncher.h"

#include <cerrno>
#include <cstring>

namespace faultsend {

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> out;
    std::string cur;
    bool inQuotes = false, any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                cur.append(n / 2, '\\');
                if (n % 2) {
                    cur += '"';
                } else {
                    inQuotes = !inQuotes;
                }
            } else {
                cur.append(n, '\\');
                --i;
            }
            any = true;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

bool ShowInFileManager(const std::string& path)
{
    std::string folder = path;
    size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos) folder = slash == 0 ? "/" : folder.substr(0, slash);
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    return StartDetachedProcess("xdg-open", {"xdg-open", folder}) > 0;
}

std::string LastSystemErrorText()
{
    char buf[256];
    int e = errno;
    return std::string(strerror_r(e, buf, sizeof(buf)));
}

}  // namespace faultsend
