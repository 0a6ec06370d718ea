#include "desktopopen.h"

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace platform {
namespace {

const char* const FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
const char* const FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
// A file manager being started by the bus needs a moment; a caller waiting
// longer than this is better served by the plain folder.
const int SHOW_ITEMS_TIMEOUT_MS = 3000;

// The executable file that name runs, looked up in PATH when it has no "/";
// empty when there is none.
std::string findProgram(const std::string& name)
{
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* env = getenv("PATH");
    const std::string paths = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos)
            end = paths.size();
        const std::string folder = end > start ? paths.substr(start, end - start) : std::string(".");
        const std::string candidate = folder + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

std::vector<char*> cArgv(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const std::string& arg : argv)
        out.push_back(const_cast<char*>(arg.c_str()));
    out.push_back(nullptr);
    return out;
}

int waitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts argv (argv[0] looked up in PATH) without waiting for it. A child
// forks the program and leaves at once, so the program is re-parented and
// never lingers as our zombie. The program gets /dev/null for its standard
// descriptors, nothing else of ours, and a session of its own. True once
// the program's exec succeeded.
bool startDetached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    const std::string program = findProgram(argv[0]);
    if (program.empty())
        return false;
    std::vector<char*> args = cArgv(argv);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent may have threads.
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            const int error = errno;
            (void)!write(fds[1], &error, sizeof(error));
            _exit(127);
        }
        if (grandchild > 0)
            _exit(0);
        setsid();
        // The report pipe must survive the standard descriptors being replaced.
        const int report = fds[1] >= 3 ? fds[1] : fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
        if (report < 0)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (report > 3)
            close_range(3, (unsigned)report - 1, 0);
        close_range((unsigned)report + 1, ~0U, 0);
        execv(program.c_str(), args.data());
        const int error = errno;
        (void)!write(report, &error, sizeof(error));
        _exit(127);
    }
    close(fds[1]);
    waitExit(child);
    // Nothing comes through the pipe when the exec worked (it closed the pipe).
    int error = 0;
    ssize_t got;
    do {
        got = read(fds[0], &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    return got == 0;
}

// Runs argv to its end with its standard output captured (input and errors
// on /dev/null). The exit status, or -1 when it could not run or was killed.
int runCaptured(const std::string& program, const std::vector<std::string>& argv, std::string* output)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args = cArgv(argv);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n > 0)
            output->append(buffer, (size_t)n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    return waitExit(pid);
}

// libdbus, loaded the first time a file is shown: a program that never
// asks for the file manager does not pay for the library at its start.
// The header gives the types; every call goes through these pointers,
// named as the library's functions without their "dbus_".
#define NC_DBUS_CALLS(X)                    \
    X(address_escape_value)                 \
    X(free)                                 \
    X(threads_init_default)                 \
    X(error_init)                           \
    X(error_free)                           \
    X(connection_open_private)              \
    X(connection_set_exit_on_disconnect)    \
    X(connection_send_with_reply_and_block) \
    X(connection_close)                     \
    X(connection_unref)                     \
    X(bus_register)                         \
    X(message_new_method_call)              \
    X(message_iter_init_append)             \
    X(message_iter_open_container)          \
    X(message_iter_append_basic)            \
    X(message_iter_close_container)         \
    X(message_unref)

struct DBusCalls
{
#define NC_DBUS_POINTER(name) decltype(&::dbus_##name) name = nullptr;
    NC_DBUS_CALLS(NC_DBUS_POINTER)
#undef NC_DBUS_POINTER
};

// The calls, or null when the library or one of its calls is missing.
const DBusCalls* dbusCalls()
{
    static const DBusCalls* const calls = []() -> const DBusCalls* {
        void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        // The library stays loaded: connections it made may outlive a call.
        static DBusCalls loaded;
        bool complete = true;
#define NC_DBUS_RESOLVE(name)                                                             \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(library, "dbus_" #name)); \
    complete = complete && loaded.name != nullptr;
        NC_DBUS_CALLS(NC_DBUS_RESOLVE)
#undef NC_DBUS_RESOLVE
        return complete ? &loaded : nullptr;
    }();
    return calls;
}
#undef NC_DBUS_CALLS

// The session bus from the environment, or the per-user socket; empty when
// neither is there (libdbus would otherwise start a bus of its own).
std::string sessionBusAddress(const DBusCalls& dbus)
{
    const char* env = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && *env)
        return env;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::string();
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st;
    if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return std::string();
    char* escaped = dbus.address_escape_value(socket.c_str());
    if (!escaped)
        return std::string();
    const std::string address = std::string("unix:path=") + escaped;
    dbus.free(escaped);
    return address;
}

// Asks the session's file manager to show uri selected. False when there is
// no bus, nobody owns the name (and the bus cannot start anyone) or the call fails.
bool callShowItems(const std::string& uri)
{
    const DBusCalls* calls = dbusCalls();
    if (!calls)
        return false;
    const DBusCalls& dbus = *calls;
    const std::string address = sessionBusAddress(dbus);
    if (address.empty())
        return false;
    dbus.threads_init_default();
    DBusError error;
    dbus.error_init(&error);
    DBusConnection* connection = dbus.connection_open_private(address.c_str(), &error);
    if (!connection) {
        dbus.error_free(&error);
        return false;
    }
    dbus.connection_set_exit_on_disconnect(connection, FALSE);
    bool shown = false;
    if (dbus.bus_register(connection, &error)) {
        DBusMessage* call =
            dbus.message_new_method_call(FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowItems");
        DBusMessageIter args, uris;
        const char* item = uri.c_str();
        const char* startupId = "";
        bool built = call != nullptr;
        if (built) {
            dbus.message_iter_init_append(call, &args);
            built = dbus.message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &uris) &&
                    dbus.message_iter_append_basic(&uris, DBUS_TYPE_STRING, &item) &&
                    dbus.message_iter_close_container(&args, &uris) &&
                    dbus.message_iter_append_basic(&args, DBUS_TYPE_STRING, &startupId);
        }
        if (built) {
            DBusMessage* reply =
                dbus.connection_send_with_reply_and_block(connection, call, SHOW_ITEMS_TIMEOUT_MS, &error);
            if (reply) {
                shown = true;
                dbus.message_unref(reply);
            }
        }
        if (call)
            dbus.message_unref(call);
    }
    dbus.error_free(&error);
    dbus.connection_close(connection);
    dbus.connection_unref(connection);
    return shown;
}

bool haveDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One Windows pattern as a zenity one: "*.*" means every file there, even
// one without a dot, and letters match in either case.
std::string zenityPattern(const std::string& pattern)
{
    if (pattern == "*.*" || pattern == "*")
        return "*";
    std::string out;
    for (char c : pattern) {
        if (isAsciiLetter(c)) {
            out += '[';
            out += (char)(c | 0x20);
            out += (char)(c & ~0x20);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// "--file-filter=NAME | PATTERN PATTERN"; empty when the filter has no pattern.
std::string zenityFilter(const std::string& description, const std::string& patterns)
{
    std::string list;
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos)
            end = patterns.size();
        std::string one = patterns.substr(start, end - start);
        // zenity separates the patterns with blanks, so a pattern cannot hold one.
        std::string trimmed;
        for (char c : one) {
            if (c != ' ' && c != '\t')
                trimmed += c;
        }
        if (!trimmed.empty())
            list += (list.empty() ? "" : " ") + zenityPattern(trimmed);
        start = end + 1;
    }
    if (list.empty())
        return std::string();
    std::string name;
    for (char c : description) {
        if (c != '|')
            name += c;
    }
    return "--file-filter=" + name + " | " + list;
}

DialogAnswer runZenity(std::vector<std::string> argv, const DialogFilters& filters, std::string* path)
{
    path->clear();
    if (!haveDisplay())
        return DialogAnswer::unavailable;
    const std::string zenity = findProgram("zenity");
    if (zenity.empty())
        return DialogAnswer::unavailable;
    for (const auto& filter : filters) {
        const std::string argument = zenityFilter(filter.first, filter.second);
        if (!argument.empty())
            argv.push_back(argument);
    }
    std::string output;
    const int status = runCaptured(zenity, argv, &output);
    // zenity answers 1 for Cancel and for closing the window.
    if (status == 1)
        return DialogAnswer::cancelled;
    if (status != 0)
        return DialogAnswer::unavailable;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    if (output.empty())
        return DialogAnswer::cancelled;
    *path = output;
    return DialogAnswer::chosen;
}

}  // namespace

bool openWithDesktop(const std::string& target)
{
    if (target.empty())
        return false;
    return startDetached({"xdg-open", target});
}

std::string fileUri(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) != nullptr) {
            const std::string base = cwd;
            absolute = absolute.empty() ? base : base + (base == "/" ? "" : "/") + absolute;
        }
    }
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char c : absolute) {
        const unsigned char b = (unsigned char)c;
        if (isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += c;
        } else {
            uri += '%';
            uri += HEX[b >> 4];
            uri += HEX[b & 15];
        }
    }
    return uri;
}

bool showInFileManager(const std::string& path)
{
    if (path.empty())
        return false;
    if (callShowItems(fileUri(path)))
        return true;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos)
        folder = ".";
    else
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    return openWithDesktop(folder);
}

DialogAnswer zenityOpenFile(const std::string& title, const DialogFilters& filters, std::string* path)
{
    return runZenity({"zenity", "--file-selection", "--title=" + title}, filters, path);
}

DialogAnswer zenitySaveFile(const std::string& title, const std::string& proposedName, const DialogFilters& filters,
                            std::string* path)
{
    return runZenity({"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=" + title,
                      "--filename=" + proposedName},
                     filters, path);
}

}  // namespace platform
