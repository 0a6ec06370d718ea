/*
 * Helpers for starting other programs: splitting a command line into arguments, showing a path in
 * the file manager, and describing the last errno.
 */
#include "platform/ProcessLauncher.h"

#include <cerrno>
#include <cstring>

#include "linux/desktopopen.h"

namespace faultsend {

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> out;
    std::string cur;
    bool inQuotes = false, any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // For a run of n backslashes followed by a quote, n/2 backslashes are kept; an odd n then
        // adds a literal quote and an even n toggles quoting. For example, three backslashes and a
        // quote give one backslash and a quote.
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
                // Steps back so that the loop's ++i does not skip the character after the run. In
                // the quote case, i stays on the quote, and the ++i consumes it.
                --i;
            }
            any = true;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            // Setting any here makes an empty pair of quotes an argument of its own, so 'a "" b'
            // gives three arguments with an empty one in the middle.
            any = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            // Runs of white space outside quotes produce no empty arguments, because an argument
            // is pushed only when something was seen.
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
    if (path.empty()) {
        // Sets ENOENT so that a caller using LastSystemErrorText gets a message for the empty
        // path.
        errno = ENOENT;
        return false;
    }
    return platform::showInFileManager(path);
}

std::string LastSystemErrorText()
{
    char buf[256];
    // errno is copied before any other call can change it.
    int e = errno;
    return std::string(strerror_r(e, buf, sizeof(buf)));
}

}  // namespace faultsend
