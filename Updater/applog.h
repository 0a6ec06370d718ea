#pragma once

#include <QString>
#include <QtGlobal>

// Process-wide log file "app": one line per Qt message, with the pattern
// "[yyyy/MM/dd HH:mm:ss.zzz]  text" and CR LF line ends, rotated at 5 MiB
// over three files (name.1.ext, name.2.ext hold the older lines).
void initLogger(const QString& path);
// Closes the log file; later messages are dropped.
void shutdownLogger();
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

// "Updater/<file>:<line> <function>" for critical log lines.
QString sourceTag(const char* file, int line, const char* function);

#define UPDATER_CRITICAL() qCritical().noquote() << sourceTag(__FILE__, __LINE__, Q_FUNC_INFO)
