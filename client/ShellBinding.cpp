// The dispatcher's wiring: binds the file services, the voice bridge and
// the desktop into the shell's table of services.
#include "ShellServices.h"

#include <string.h>

#include <SDL.h>

#include "CXLog.h"
#include "FileServices.h"
#include "VoiceBridge.h"
#include "platform/DesktopShell.h"

namespace {

// Each worker takes its own shared copy of the message and passes its bytes and size on; the
// window argument goes unused.
void bindFileServices(ShellServices &s)
{
	s.exportFile = ClientProcessExportFileMsg;
	s.saveToLocal = ClientProcessSaveToLocalRequest;
	s.importFileWorker = [](SDL_Window *, MessageCopy m) { ClientProcessImportFile(m->data(), (int)m->size()); };
	s.savePictureWorker = [](MessageCopy m, SDL_Window *) { ClientProcessSavePicture(m->data(), (int)m->size()); };
	s.saveFileWorker = [](MessageCopy m) { ClientProcessSaveFile(m->data(), (int)m->size()); };
}

void bindVoice(ShellServices &s)
{
	// The bridge is looked up at each call, so binding does not need it to exist yet.
	s.startVoice = []() { VoiceBridge::instance().start(); };
	s.queueVoiceCommand = [](const char *message, size_t length) {
		return VoiceBridge::instance().enqueueCommand(message, length);
	};
}

void bindPlatform(ShellServices &s)
{
	s.setClipboardText = desktopSetClipboardText;
	s.warpMouse = desktopWarpMouse;
	s.openUrl = [](const std::string &url) { desktopOpenUrl(url); };
	// The folder to open, chosen by select, must lie inside one of the export roots. The first
	// root that holds it is used, and a failed open is logged. A folder under no root is refused
	// and logged.
	s.openFolder = [](const std::string &path, bool select) {
		const std::string folder = desktopFolderToOpen(path, select);
		for (const std::string &root : exportFolderPaths()) {
			if (!desktopFolderInside(folder, root)) continue;
			if (!desktopOpenFolder(path, select, root))
				CXLogError("%s failed path:%s", "desktopOpenFolder", path.c_str());
			return;
		}
		CXLogError("%s refused path:%s", "desktopOpenFolder", path.c_str());
	};
}

}  // namespace

void shellBindServices(void)
{
	// Each binder overwrites only its own slots of the one shared table.
	ShellServices &s = shellServices();
	bindFileServices(s);
	bindVoice(s);
	bindPlatform(s);
}
