// Reading values from INI files the way the settings and collector steps
// expect: section and key names match without regard to case, values are
// trimmed and lose one pair of surrounding quotes, and a value is cut to
// what fits a buffer of the caller's size.
#pragma once

#include <string>

namespace faultsend {

// The value of [section] key in the file at path, or def when the file,
// the section or the key is missing. At most bufferSize - 1 bytes are kept.
std::string ProfileGetString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& path,
                             size_t bufferSize = 1024);

// The leading decimal number of the value (an optional sign, then digits);
// def when the key is missing, 0 when the value does not start with one.
int ProfileGetInt(const std::string& section, const std::string& key, int def,
                  const std::string& path);

}  // namespace faultsend
