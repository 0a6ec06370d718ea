// File versions of programs. A program carries its version in the ELF
// section ".fileversion" as two little-endian 32-bit words (major, minor),
// each holding two 16-bit parts high word first, as placed by
// FAULTSEND_EMBED_FILE_VERSION in the program's entry file.
#pragma once

#include <cstdint>
#include <string>

#define FAULTSEND_EMBED_FILE_VERSION(a, b, c, d)                                     \
    extern "C" __attribute__((section(".fileversion"), used)) const uint32_t          \
        faultsend_file_version[2] = {((uint32_t)(a) << 16) | (uint32_t)(b),         \
                                     ((uint32_t)(c) << 16) | (uint32_t)(d)}

namespace faultsend {

// "%d.%d.%d.%d" of the program at path; empty when it has no version.
std::string ReadFileVersion(const std::string& path);

}  // namespace faultsend
