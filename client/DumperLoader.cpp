/*
 * Loads the crash-dump library into the process once and keeps its handle in s_module, which
 * start, release and DumperLoaded share under s_lock. DumperStartFrom looks for the library beside
 * the program, then one folder up, and hands its InitDumperEx the launcher's version.
 * DumperRelease calls UnInitDumper before unloading and clears the handle, so a later start loads
 * it anew.
 */
#include "DumperLoader.h"

#include <mutex>

#include "CXLog.h"
#include "platform/ModuleLoader.h"
#include "linux/appfolders.h"
#include "linux/fileversion.h"

namespace {

std::mutex s_lock;
void *s_module = nullptr;

}  // namespace

std::string dumperLauncherVersion(const std::string &launcherPath)
{
	std::string version = platform::readFileVersion(launcherPath);
	return version.empty() ? std::string(DUMPER_DEFAULT_LAUNCHER_VERSION) : version;
}

int DumperStartFrom(const std::string &path)
{
	const std::string version = dumperLauncherVersion(DUMPER_LAUNCHER_PATH);
	CXLogInfo("[Dumper] launcher version: %s", version.c_str());

	const size_t slash = path.rfind('/');
	// A bare name such as "client" has no folder part, so nothing is loaded.
	if (slash == std::string::npos) return DUMPER_E_FAIL;
	const std::string folder = path.substr(0, slash);

	std::lock_guard<std::mutex> guard(s_lock);
	// A library that is already loaded is kept, and InitDumperEx is called on it again.
	if (!s_module) {
		std::string error;
		s_module = loadModule(folder + "/" DUMPER_MODULE_FILE, &error);
		if (!s_module) s_module = loadModule(folder + "/../" DUMPER_MODULE_FILE, &error);
		if (!s_module) {
			CXLogInfo("[Dumper] %s not loaded: %s", DUMPER_MODULE_FILE, error.c_str());
			return 1;
		}
	}
	InitDumperExFn init = (InitDumperExFn)moduleSymbol(s_module, "InitDumperEx");
	if (init) init(DUMPER_PROJECT_CODE, DUMPER_EDITION_CODE, version.c_str());
	return 1;
}

int DumperStart(void)
{
	return DumperStartFrom(platform::programPath());
}

int DumperRelease(void)
{
	std::lock_guard<std::mutex> guard(s_lock);
	if (s_module) {
		UnInitDumperFn uninit = (UnInitDumperFn)moduleSymbol(s_module, "UnInitDumper");
		if (uninit) uninit();
		unloadModule(s_module);
		s_module = nullptr;
	}
	return 1;
}

bool DumperLoaded(void)
{
	std::lock_guard<std::mutex> guard(s_lock);
	return s_module != nullptr;
}
