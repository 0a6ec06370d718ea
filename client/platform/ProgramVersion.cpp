/*
 * Reads a program's version from the section named .fileversion of a 64-bit ELF file. The header
 * locates the section table, the section-name table resolves each name, and the first eight bytes
 * of the first match are formatted as four numbers.
 */
#include "platform/ProgramVersion.h"

#include <elf.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <vector>

namespace {

// False unless the whole length was read at that offset.
bool ReadAt(std::ifstream &in, uint64_t offset, void *buffer, size_t length)
{
	in.seekg((std::streamoff)offset);
	return in && in.read((char *)buffer, (std::streamsize)length) && (size_t)in.gcount() == length;
}

// Assembles the bytes as little-endian whatever the host's order.
uint32_t Le32(const unsigned char *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

std::string readProgramVersion(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) return std::string();
	in.seekg(0, std::ios::end);
	const uint64_t fileSize = (uint64_t)in.tellg();

	Elf64_Ehdr header;
	if (!ReadAt(in, 0, &header, sizeof(header))) return std::string();
	if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return std::string();
	if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum)
		return std::string();
	// Sizes are compared against fileSize minus the offset, so an offset plus a size cannot wrap
	// around and pass the check.
	if (header.e_shoff > fileSize || (uint64_t)header.e_shnum * sizeof(Elf64_Shdr) > fileSize - header.e_shoff)
		return std::string();

	std::vector<Elf64_Shdr> sections(header.e_shnum);
	if (!ReadAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return std::string();
	const Elf64_Shdr &names = sections[header.e_shstrndx];
	if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset) return std::string();
	// One extra zero byte ends the last name even when the table lacks its own terminator.
	std::vector<char> text(names.sh_size + 1, 0);
	if (!ReadAt(in, names.sh_offset, text.data(), names.sh_size)) return std::string();

	for (const Elf64_Shdr &section : sections) {
		if (section.sh_name >= names.sh_size || strcmp(&text[section.sh_name], ".fileversion") != 0) continue;
		// The first section with this name decides: one that is too short or reaches past the file
		// gives empty, and later sections are not searched.
		if (section.sh_size < 8 || fileSize < 8 || section.sh_offset > fileSize - 8) return std::string();
		unsigned char raw[8];
		if (!ReadAt(in, section.sh_offset, raw, sizeof(raw))) return std::string();
		const uint32_t major = Le32(raw), minor = Le32(raw + 4);
		char version[64];
		snprintf(version, sizeof(version), "%d.%d.%d.%d", (int)(major >> 16), (int)(major & 0xFFFF),
			(int)(minor >> 16), (int)(minor & 0xFFFF));
		return version;
	}
	return std::string();
}
