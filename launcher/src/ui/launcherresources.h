#pragma once

// Registers the launcher's resources (style sheet, pictures, agreement text).
// The launcher library is static, so nothing would pull them in otherwise.
// Safe to call any number of times.
void initLauncherResources();

class QIcon;
class QImage;

// The launcher's icon for its windows and the tray: the application's icon
// once one is set, so the picture is decoded once; otherwise read from the
// resources.
QIcon launcherIcon();

// The sign-in window's background, the largest picture on the first window,
// decoded and converted for drawing. startLoginBackground() decodes it on a
// thread of its own while the program builds its window; loginBackground()
// (GUI thread) waits for that, or decodes it there when nothing was started.
void startLoginBackground();
const QImage& loginBackground();
