#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace spdlog {
class logger;
}

// The process-wide logger that qtMessageHandler writes through; empty when
// the console keeps the diagnostic output.
extern std::shared_ptr<spdlog::logger> g_logger;

// An asynchronous rotating file logger named "app" on the path (5 MiB a
// file, 3 rotated files, lines ended CR LF). When the file logger cannot
// be made, the logging library's default logger is returned instead.
std::shared_ptr<spdlog::logger> initLogger(const QString& path);

// Routes Qt's messages into g_logger.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

// Start-up without the file logger's cost before the first window: from
// deferLogger on, qtMessageHandler keeps the lines (with their times) in
// memory; startDeferredLogger then makes g_logger with initLogger on the
// path and writes the kept lines through it, in order and with their times.
void deferLogger(const QString& path);
void startDeferredLogger();

// Critical lines carry where they were written, because the handler
// ignores the message context.
#define APP_LOG_CRITICAL() qCritical() << __LINE__ << __FILE__ << Q_FUNC_INFO
