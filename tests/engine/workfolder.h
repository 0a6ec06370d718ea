// Test helpers: a private temporary folder made the working folder for the
// test's lifetime, and whole-file reads.
#ifndef TESTS_ENGINE_WORKFOLDER_H
#define TESTS_ENGINE_WORKFOLDER_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// Construction saves the current folder, makes a fresh folder from the mkdtemp pattern and enters
// it, and ok() is false if either step fails. Destruction goes back to the saved folder and then
// deletes the temporary tree.
class ScopedWorkFolder {
public:
	ScopedWorkFolder() {
		char cwd[4096];
		if (getcwd(cwd, sizeof(cwd)) != NULL) _previous = cwd;
		char pattern[] = "/tmp/pw-engine-XXXXXX";
		if (mkdtemp(pattern) != NULL) {
			_path = pattern;
			// Clearing the path on a failed chdir makes ok() report false, and the destructor then
			// leaves that folder where it is.
			if (chdir(_path.c_str()) != 0) _path.clear();
		}
	}
	~ScopedWorkFolder() {
		if (!_previous.empty() && chdir(_previous.c_str()) != 0) perror("chdir");
		// FTW_DEPTH visits a folder's contents before the folder itself, so each folder is already
		// empty when remove reaches it. FTW_PHYS removes symbolic links without following them.
		if (!_path.empty()) nftw(_path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
	}
	ScopedWorkFolder(const ScopedWorkFolder &) = delete;
	ScopedWorkFolder &operator=(const ScopedWorkFolder &) = delete;

	bool ok() const { return !_path.empty(); }
	const std::string &path() const { return _path; }

private:
	static int removeOne(const char *path, const struct stat *, int, struct FTW *) {
		remove(path);
		return 0;
	}
	std::string _previous;
	std::string _path;
};

inline std::string readWholeFile(const std::string &path)
{
	// Binary mode keeps the bytes as they are.
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

inline void writeWholeFile(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

#endif
