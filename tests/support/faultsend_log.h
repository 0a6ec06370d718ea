// The crash sender's log for a test: in files below a folder as the program
// writes them, or on stderr where a test can capture it, and quiet again
// afterwards.
#ifndef TESTS_SUPPORT_FAULTSEND_LOG_H
#define TESTS_SUPPORT_FAULTSEND_LOG_H

#include <stdio.h>

#include <filesystem>
#include <string>

#include "ZorvLog.h"
#include "support/files.h"

namespace support {

inline ZorvLogSetting LogSetting(const std::string &root, const std::string &name, int options, int maxLine)
{
	ZorvLogSetting setting{};
	snprintf(setting.szRoot, sizeof(setting.szRoot), "%s", root.c_str());
	snprintf(setting.szName, sizeof(setting.szName), "%s", name.c_str());
	setting.nOptions = options;
	setting.nMaxLine = maxLine;
	return setting;
}

// Log files below root/logs, as faultsend keeps them; ZorvLog_Init's answer.
inline int StartFileLog(const std::filesystem::path &root)
{
	return ZorvLog_Init(LogSetting((root / "logs").string(), "faultsend", ZORVLOG_OPTION_FILE, 160000));
}

// The log on stderr only.
inline void StartStderrLog()
{
	ZorvLog_Init(LogSetting("logs", "faultsend", ZORVLOG_OPTION_STDERR, 1000));
}

// No output at all.
inline void QuietLog()
{
	ZorvLog_Init(LogSetting("logs", "faultsend", 0, 0));
}

// What the file log below root/logs holds, every file one after another.
inline std::string FileLogText(const std::filesystem::path &root)
{
	return ReadTree(root / "logs");
}

}  // namespace support

#endif
