// The embedded version section: the bytes the macro places, and reading
// them back from this program and from made-up ELF files.
#include "linux/appfolders.h"
#include "linux/fileversion.h"

#include "platform/platform_fixture.h"

#include <cstring>
#include <elf.h>
#include <fstream>

NC_EMBED_FILE_VERSION(3, 1, 4, 15);

namespace {

// Each field changes one thing in the file makeElf builds; the defaults give a well-formed file
// whose version reads 2.7.0.65535.
struct ElfShape {
	const char *sectionName = ".fileversion";
	unsigned char words[8] = {0x07, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00};  // 2.7.0.65535
	uint64_t sectionSize = 8;
	uint64_t sectionOffsetShift = 0;  // added to where the words really lie
	unsigned char elfClass = ELFCLASS64;
	size_t keepBytes = 0;  // cut the file to this size (0: whole)
};

// A minimal ELF64 file: header, section names, the 8 bytes, and a table of
// three sections (null, names, version).
std::string makeElf(const ElfShape &shape)
{
	// Name offsets: index 0 holds the empty name, ".shstrtab" starts at 1, and its nine characters
	// plus a terminator put the section's name at 11, the sh_name values set below.
	std::string names = std::string(1, '\0') + ".shstrtab" + '\0' + shape.sectionName + '\0';
	// Layout with the default name: header at 0 (64 bytes), names at 64 (24 bytes), the words at
	// 88 and the table at 96, giving a 288-byte file of three 64-byte section headers.
	const uint64_t namesAt = sizeof(Elf64_Ehdr);
	const uint64_t wordsAt = namesAt + names.size();
	const uint64_t tableAt = wordsAt + 8;

	Elf64_Ehdr eh = {};
	std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
	eh.e_ident[EI_CLASS] = shape.elfClass;
	eh.e_ident[EI_DATA] = ELFDATA2LSB;
	eh.e_ident[EI_VERSION] = EV_CURRENT;
	eh.e_type = ET_EXEC;
	eh.e_machine = EM_X86_64;
	eh.e_version = EV_CURRENT;
	eh.e_ehsize = sizeof(Elf64_Ehdr);
	eh.e_shoff = tableAt;
	eh.e_shentsize = sizeof(Elf64_Shdr);
	eh.e_shnum = 3;
	eh.e_shstrndx = 1;

	// Entry 0 stays all zeros as the null section; entry 1 is the one e_shstrndx names.
	Elf64_Shdr sh[3] = {};
	sh[1].sh_name = 1;
	sh[1].sh_type = SHT_STRTAB;
	sh[1].sh_offset = namesAt;
	sh[1].sh_size = names.size();
	sh[2].sh_name = 11;
	sh[2].sh_type = SHT_PROGBITS;
	// A shift of 1000 points at byte 1088, past the end of a 288-byte file.
	sh[2].sh_offset = wordsAt + shape.sectionOffsetShift;
	sh[2].sh_size = shape.sectionSize;

	std::string file(reinterpret_cast<const char *>(&eh), sizeof(eh));
	file += names;
	file.append(reinterpret_cast<const char *>(shape.words), 8);
	file.append(reinterpret_cast<const char *>(sh), sizeof(sh));
	// keepBytes of zero keeps the whole file, so a cut to nothing cannot be asked for.
	if (shape.keepBytes)
		file.resize(shape.keepBytes);
	return file;
}

class FileVersionTest : public PlatformTest {
protected:
	std::string write(const char *name, const std::string &bytes)
	{
		const std::string p = path(name);
		// The temporary stream flushes and closes at the end of this statement, so the file is
		// whole before its path is returned.
		std::ofstream(p, std::ios::binary) << bytes;
		return p;
	}
};

}  // namespace

TEST_F(FileVersionTest, MacroPlacesTwoLittleEndianWords)
{
	// Two little-endian 32-bit words, each holding the first number of its pair in the high half:
	// 0x00030001 for 3.1 and 0x0004000F for 4.15.
	const unsigned char expected[8] = {0x01, 0x00, 0x03, 0x00, 0x0F, 0x00, 0x04, 0x00};
	EXPECT_EQ(std::memcmp(nc_file_version, expected, sizeof(expected)), 0);
	platform::FileVersionResult result = platform::FileVersionResult::NoVersion;
	EXPECT_EQ(platform::readFileVersion(platform::programPath(), &result), "3.1.4.15");
	EXPECT_EQ(result, platform::FileVersionResult::Found);
}

TEST_F(FileVersionTest, ReadsMadeUpFilesAndRefusesBrokenOnes)
{
	ElfShape good;
	EXPECT_EQ(platform::readFileVersion(write("good", makeElf(good))), "2.7.0.65535");

	const size_t whole = makeElf(good).size();
	struct Case {
		const char *name;
		ElfShape shape;
	};
	// Each case starts from the good shape and changes one field below.
	Case cases[] = {{"other name", {}}, {"short section", {}}, {"section past the end", {}},
		{"32-bit class", {}}, {"table cut off", {}}, {"header cut off", {}}};
	cases[0].shape.sectionName = ".fileversio";
	cases[1].shape.sectionSize = 4;
	cases[2].shape.sectionOffsetShift = 1000;
	cases[3].shape.elfClass = ELFCLASS32;
	// Ten bytes short of whole cuts into the last section header; 20 bytes is less than the
	// 64-byte file header.
	cases[4].shape.keepBytes = whole - 10;
	cases[5].shape.keepBytes = 20;
	for (const Case &c : cases) {
		// Starts at Found, the opposite of what is expected, so a reader that leaves result
		// untouched fails.
		platform::FileVersionResult result = platform::FileVersionResult::Found;
		EXPECT_EQ(platform::readFileVersion(write("broken", makeElf(c.shape)), &result), "") << c.name;
		EXPECT_EQ(result, platform::FileVersionResult::NoVersion) << c.name;
	}
}

TEST_F(FileVersionTest, TellsAMissingFileFromOneWithoutVersion)
{
	// A missing path must report CannotOpen, while an openable file that is not a program, or a
	// real program expected to lack the section, reports NoVersion.
	const struct
	{
		std::string path;
		platform::FileVersionResult result;
	} cases[] = {
		{path("missing"), platform::FileVersionResult::CannotOpen},
		{write("plain", "not a program"), platform::FileVersionResult::NoVersion},
		{"/bin/sh", platform::FileVersionResult::NoVersion},
	};
	for (const auto &c : cases) {
		platform::FileVersionResult result = platform::FileVersionResult::Found;
		EXPECT_EQ(platform::readFileVersion(c.path, &result), "") << c.path;
		EXPECT_EQ(result, c.result) << c.path;
	}
}
