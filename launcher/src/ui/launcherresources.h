#pragma once

// Registers the launcher's resources (style sheet, pictures, agreement text).
// The launcher library is static, so nothing would pull them in otherwise.
// Safe to call any number of times.
void initLauncherResources();

class QIcon;

// The launcher's icon for its windows and the tray: the application's icon
// once one is set, so the picture is decoded once; otherwise read from the
// resources.
QIcon launcherIcon();
