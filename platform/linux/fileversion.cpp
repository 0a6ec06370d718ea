/*
 * Reads a program's embedded version without running it: the ELF64 header leads to the section
 * headers, their name table identifies ".fileversion", and that section's first eight bytes become
 * a dotted four-part string. Each offset taken from the file is checked against the file's length
 * before it is read.
 */
#include "fileversion.h"

#include "system/byteorder.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

namespace platform {

namespace {

bool readAt(std::ifstream& in, uint64_t offset, void* buf, size_t len)
{
    in.seekg(std::streamoff(offset));
    // A read that runs into the file's end returns fewer bytes than len, so the gcount check fails
    // it.
    return in && in.read(static_cast<char*>(buf), std::streamsize(len)) && size_t(in.gcount()) == len;
}

// The 8 bytes of the ".fileversion" section; false when there is none.
bool versionWords(std::ifstream& in, unsigned char raw[8])
{
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = uint64_t(in.tellg());

    Elf64_Ehdr eh;
    if (!readAt(in, 0, &eh, sizeof(eh)))
        return false;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return false;
    // Subtracting from fileSize rather than adding to e_shoff keeps the bound from overflowing on
    // huge values.
    if (eh.e_shoff > fileSize || uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > fileSize - eh.e_shoff)
        return false;

    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!readAt(in, eh.e_shoff, sh.data(), sh.size() * sizeof(Elf64_Shdr)))
        return false;
    const Elf64_Shdr& strSec = sh[eh.e_shstrndx];
    if (strSec.sh_offset > fileSize || strSec.sh_size > fileSize - strSec.sh_offset)
        return false;
    // The extra zero ends the last name even when the table itself lacks a terminator, so strcmp
    // stays inside the buffer.
    std::vector<char> names(strSec.sh_size + 1, 0);
    if (!readAt(in, strSec.sh_offset, names.data(), strSec.sh_size))
        return false;

    for (const Elf64_Shdr& s : sh) {
        if (s.sh_name >= strSec.sh_size || std::strcmp(&names[s.sh_name], ".fileversion") != 0)
            continue;
        // Only the first section with this name counts; a short or out-of-range one gives no
        // version.
        if (s.sh_size < 8 || fileSize < 8 || s.sh_offset > fileSize - 8)
            return false;
        return readAt(in, s.sh_offset, raw, 8);
    }
    return false;
}

}  // namespace

std::string readFileVersion(const std::string& path, FileVersionResult* result)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (result)
            *result = FileVersionResult::CannotOpen;
        return std::string();
    }
    unsigned char raw[8];
    if (!versionWords(in, raw)) {
        if (result)
            *result = FileVersionResult::NoVersion;
        return std::string();
    }
    const uint32_t ms = byteorder::getLe32(raw), ls = byteorder::getLe32(raw + 4);
    char text[64];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", int(ms >> 16), int(ms & 0xFFFF), int(ls >> 16),
                  int(ls & 0xFFFF));
    if (result)
        *result = FileVersionResult::Found;
    return text;
}

}  // namespace platform
