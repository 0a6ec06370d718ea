/*
 * Loads shared libraries by name through dlopen. A bare file name is tried in the program's folder
 * first and then through the loader's normal search. A name containing a slash goes straight to
 * dlopen.
 */
#include "platform/ModuleLoader.h"

#include "linux/appfolders.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

bool fileExists(const std::string &path)
{
	struct stat st;
	return !path.empty() && stat(path.c_str(), &st) == 0;
}

void *loadModule(const std::string &fileName, std::string *error)
{
	void *module = nullptr;
	if (fileName.find('/') == std::string::npos) {
		const std::string folder = platform::programFolder();
		if (!folder.empty() && fileExists(folder + "/" + fileName))
			module = dlopen((folder + "/" + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
	}
	if (!module) module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!module && error) {
		// dlerror reports only the last dlopen, which is the plain-name attempt.
		const char *reason = dlerror();
		*error = reason ? reason : "not found";
	}
	return module;
}

void *moduleSymbol(void *module, const char *name)
{
	return module ? dlsym(module, name) : nullptr;
}

void unloadModule(void *module)
{
	if (module) dlclose(module);
}
