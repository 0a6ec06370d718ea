/*
 * Routes Qt's diagnostic messages into a process-wide asynchronous spdlog file logger, and can
 * start that logger late. deferLogger records the path and makes qtMessageHandler keep each line
 * with its time in a mutex-guarded buffer. startDeferredLogger builds the logger through
 * initLogger, replays the buffer in order and only then publishes g_logger, all under the same
 * lock, so no line from another thread falls between the replay and the switch. Once g_logger is
 * set, the handler writes straight through it without taking the lock.
 */
#include "component/applog.h"

#include <QFile>

#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<spdlog::logger> g_logger;

namespace {

const char kLoggerName[] = "app";
// Each file grows to 5 MiB before the sink rotates it.
constexpr size_t kMaxFileBytes = 5242880;
constexpr size_t kMaxFiles = 3;
// Capacity of the shared thread pool's queue. With the block overflow policy, a full queue makes
// the writing thread wait rather than drop lines.
constexpr size_t kQueueSize = 8192;

struct KeptLine
{
    spdlog::log_clock::time_point time;
    spdlog::level::level_enum level;
    std::string text;
};

// The deferred logger's path and the lines kept until it starts.
struct Deferred
{
    std::mutex lock;
    bool active = false;
    QString path;
    std::vector<KeptLine> lines;
};

// A function-local static, so the state exists on first use whatever the order of static
// initialisation across files.
Deferred& deferred()
{
    static Deferred d;
    return d;
}

}  // namespace

void deferLogger(const QString& path)
{
    Deferred& d = deferred();
    std::lock_guard<std::mutex> guard(d.lock);
    d.active = true;
    d.path = path;
}

void startDeferredLogger()
{
    Deferred& d = deferred();
    std::vector<KeptLine> lines;
    QString path;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        // Without a prior deferLogger this does nothing. A second call after a start also returns
        // here, because active was reset.
        if (!d.active)
            return;
        path = d.path;
    }
    // The logger is built outside the lock, so creating the file does not hold up threads that are
    // queuing lines.
    std::shared_ptr<spdlog::logger> logger = initLogger(path);
    {
        // Lines from other threads keep coming in here until g_logger is set.
        std::lock_guard<std::mutex> guard(d.lock);
        for (const KeptLine& line : d.lines)
            logger->log(line.time, spdlog::source_loc{}, line.level, line.text);
        d.lines.clear();
        d.lines.shrink_to_fit();
        // g_logger is published only after the replay, so a new line cannot reach the file ahead
        // of older kept ones.
        g_logger = logger;
        d.active = false;
    }
}

std::shared_ptr<spdlog::logger> initLogger(const QString& path)
{
    std::printf("%s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
    // The log names the player, the servers and the play times: this
    // account's only, also where its folder is open to others.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    try {
        // The updater and installer call this too; a second call in one
        // process replaces the earlier logger of the same name.
        spdlog::drop(kLoggerName);
        // The pool is shared by every async logger of the process. It is made once, with one
        // worker thread, and a later initLogger reuses it.
        if (!spdlog::thread_pool())
            spdlog::init_thread_pool(kQueueSize, 1);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            std::string(QFile::encodeName(path).constData()), kMaxFileBytes, kMaxFiles);
        auto logger = std::make_shared<spdlog::async_logger>(kLoggerName, sink, spdlog::thread_pool(),
                                                             spdlog::async_overflow_policy::block);
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "[%Y/%m/%d %H:%M:%S.%e]  %v", spdlog::pattern_time_type::local, std::string("\r\n")));
        logger->set_level(spdlog::level::debug);
        // Debug is the lowest level set, so every line is flushed; a crash loses at most what is
        // still in the queue.
        logger->flush_on(spdlog::level::debug);
        spdlog::register_logger(logger);
        logger->info("log: \"{}\"", path.toStdString());
        return logger;
    } catch (const spdlog::spdlog_ex& ex) {
        spdlog::default_logger()->error("spdlog init failed: {}", ex.what());
        return spdlog::default_logger();
    }
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    Q_UNUSED(context);
    // Two kinds of noisy message are dropped before any logging or buffering.
    if (msg.startsWith(QLatin1String("QWidget::")) || msg.startsWith(QLatin1String("libpng warning: iCCP:")))
        return;
    std::shared_ptr<spdlog::logger> logger = g_logger;
    QString text = msg;
    // The unlocked read is checked again under the lock, because startDeferredLogger may have set
    // g_logger in the meantime.
    if (!logger) {
        Deferred& d = deferred();
        std::lock_guard<std::mutex> guard(d.lock);
        logger = g_logger;
        if (!logger) {
            // With neither a logger nor a deferral active, the line is dropped.
            if (!d.active)
                return;
            text.remove(QString::fromUtf8("未知的错误"));
            d.lines.push_back({spdlog::log_clock::now(),
                               type == QtDebugMsg ? spdlog::level::info : spdlog::level::critical,
                               text.toStdString()});
            return;
        }
    }
    text.remove(QString::fromUtf8("未知的错误"));
    const std::string line = text.toStdString();
    if (type == QtDebugMsg)
        logger->info(line);
    else
        logger->critical(line);
}
