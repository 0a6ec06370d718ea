// Shared libraries loaded by name at run time (the crash dumper, the
// performance module, the voice SDK): looked for beside the program first,
// then wherever the dynamic loader searches.
#ifndef PLAYWIRE_MODULELOADER_H
#define PLAYWIRE_MODULELOADER_H

#include <string>

bool fileExists(const std::string &path);

// The module `fileName` ("libDumper.so"), or null with the loader's reason
// in *error. A name with a "/" is loaded as given.
void *loadModule(const std::string &fileName, std::string *error = nullptr);
void *moduleSymbol(void *module, const char *name);
void unloadModule(void *module);

#endif
