// Files for tests: a private temporary folder removed with everything in
// it, a temporary folder made the working folder for a while, whole-file
// reads and writes, stand-in shell programs, and waiting for a file that
// another process writes.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace support {

// "/tmp/<prefix>-XXXXXX", made at once; ok() says whether it could be.
class TempFolder {
public:
	explicit TempFolder(const std::string &prefix = "nc-test")
	{
		std::string pattern = "/tmp/" + prefix + "-XXXXXX";
		if (mkdtemp(&pattern[0]) != nullptr) _path = pattern;
	}
	~TempFolder()
	{
		std::error_code ec;
		if (!_path.empty()) std::filesystem::remove_all(_path, ec);
	}
	TempFolder(const TempFolder &) = delete;
	TempFolder &operator=(const TempFolder &) = delete;

	bool ok() const { return !_path.empty(); }
	const std::string &path() const { return _path; }
	std::string file(const std::string &name) const { return _path + "/" + name; }

private:
	std::string _path;
};

// A temporary folder that is the working folder while this exists; the
// previous working folder comes back before the folder is removed.
class ScopedWorkFolder {
public:
	explicit ScopedWorkFolder(const std::string &prefix = "pw-engine")
		: _folder(prefix)
	{
		char cwd[4096];
		if (getcwd(cwd, sizeof(cwd)) != nullptr) _previous = cwd;
		if (_folder.ok() && chdir(_folder.path().c_str()) == 0) _entered = true;
	}
	~ScopedWorkFolder()
	{
		if (!_previous.empty() && chdir(_previous.c_str()) != 0) perror("chdir");
	}
	ScopedWorkFolder(const ScopedWorkFolder &) = delete;
	ScopedWorkFolder &operator=(const ScopedWorkFolder &) = delete;

	bool ok() const { return _entered; }
	const std::string &path() const { return _folder.path(); }

private:
	std::string _previous;
	TempFolder _folder;
	bool _entered = false;
};

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

// Writes text over the file, making its folders first.
inline void WriteFile(const std::filesystem::path &path, const std::string &text)
{
	std::error_code ec;
	if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A shell program with the given body that only its owner may run.
inline void WriteScript(const std::filesystem::path &path, const std::string &body)
{
	WriteFile(path, "#!/bin/sh\n" + body);
	std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Every regular file below folder, one after another (none: empty).
inline std::string ReadTree(const std::filesystem::path &folder)
{
	std::string all;
	std::error_code ec;
	for (auto &entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
		if (entry.is_regular_file()) all += ReadFile(entry.path());
	}
	return all;
}

// Waits (bounded) for a file that another process writes.
inline bool WaitForFile(const std::filesystem::path &path, int limitMs = 10000)
{
	for (int waited = 0; waited < limitMs && !std::filesystem::exists(path); waited += 50) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return std::filesystem::exists(path);
}

}  // namespace support

#endif
