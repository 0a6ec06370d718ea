// File versions of the product's programs. A program carries its version
// in the ELF section ".fileversion" as two little-endian 32-bit words
// (major, minor), each holding two 16-bit parts, high part first, as
// NC_EMBED_FILE_VERSION places them in the program's entry file.
#ifndef PLATFORM_LINUX_FILEVERSION_H
#define PLATFORM_LINUX_FILEVERSION_H

#include <cstdint>
#include <string>

#define NC_EMBED_FILE_VERSION(a, b, c, d)                                    \
    extern "C" __attribute__((section(".fileversion"), used)) const uint32_t \
        nc_file_version[2] = {((uint32_t)(a) << 16) | (uint32_t)(b),         \
                              ((uint32_t)(c) << 16) | (uint32_t)(d)}

namespace platform {

enum class FileVersionResult {
    Found,
    CannotOpen,
    NoVersion
};

// "%d.%d.%d.%d" of the program at path; empty when it cannot be opened or
// has no version (result, when given, tells which).
std::string readFileVersion(const std::string& path, FileVersionResult* result = nullptr);

}  // namespace platform

#endif  // PLATFORM_LINUX_FILEVERSION_H
