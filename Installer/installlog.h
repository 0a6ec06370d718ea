#pragma once

#include <QtGlobal>

// A critical log line of the Installer and the uninstaller, after the
// source file (from the project's folder), the line and the function.
#define INSTALLER_CRITICAL(fmt, ...) qCritical("%s:%d %s: " fmt, __FILE__, __LINE__, Q_FUNC_INFO, ##__VA_ARGS__)
