/*
 * Reads the version stamped into a 64-bit ELF program. It finds the section named ".fileversion"
 * through the section header table and its name table, then prints the section's first eight bytes
 * as four dot-separated numbers. Every size and offset taken from the file is checked against the
 * file's length before it is read, and any failure gives an empty string.
 */
#include "platform/FileVersion.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

namespace faultsend {
namespace {

bool ReadAt(std::ifstream& in, uint64_t offset, void* buf, size_t len)
{
    in.seekg((std::streamoff)offset);
    // False on a failed seek, a failed read or a short read.
    return in && in.read((char*)buf, (std::streamsize)len) && (size_t)in.gcount() == len;
}

uint32_t Le32(const unsigned char* p)
{
    // Assembles little-endian bytes whatever the host's byte order.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

std::string ReadFileVersion(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    in.seekg(0, std::ios::end);
    uint64_t fileSize = (uint64_t)in.tellg();

    Elf64_Ehdr eh;
    if (!ReadAt(in, 0, &eh, sizeof(eh))) return std::string();
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return std::string();
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return std::string();
    // Subtracting from fileSize instead of adding to the offset keeps the comparison from
    // overflowing.
    if (eh.e_shoff > fileSize || (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr) > fileSize - eh.e_shoff)
        return std::string();

    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!ReadAt(in, eh.e_shoff, sh.data(), sh.size() * sizeof(Elf64_Shdr))) return std::string();
    const Elf64_Shdr& strSec = sh[eh.e_shstrndx];
    if (strSec.sh_offset > fileSize || strSec.sh_size > fileSize - strSec.sh_offset)
        return std::string();
    // One extra zero byte ends the last name even when the table has no terminator.
    std::vector<char> names(strSec.sh_size + 1, 0);
    if (!ReadAt(in, strSec.sh_offset, names.data(), strSec.sh_size)) return std::string();

    for (const Elf64_Shdr& s : sh) {
        if (s.sh_name >= strSec.sh_size || strcmp(&names[s.sh_name], ".fileversion") != 0) continue;
        // The first section with this name decides; one shorter than 8 bytes or starting less than
        // 8 bytes before the end gives an empty string.
        if (s.sh_size < 8 || s.sh_offset > fileSize - 8) return std::string();
        unsigned char raw[8];
        if (!ReadAt(in, s.sh_offset, raw, sizeof(raw))) return std::string();
        uint32_t ms = Le32(raw), ls = Le32(raw + 4);
        char text[64];
        snprintf(text, sizeof(text), "%d.%d.%d.%d", (int)(ms >> 16), (int)(ms & 0xFFFF),
                 (int)(ls >> 16), (int)(ls & 0xFFFF));
        return text;
    }
    return std::string();
}

}  // namespace faultsend
