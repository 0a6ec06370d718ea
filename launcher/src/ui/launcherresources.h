#pragma once

// Registers the launcher's resources (style sheet, pictures, agreement text).
// The launcher library is static, so nothing would pull them in otherwise.
// Safe to call any number of times.
void initLauncherResources();
