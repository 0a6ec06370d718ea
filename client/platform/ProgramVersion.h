// File versions of the product's programs: each carries its version in the
// ELF section ".fileversion" as two little-endian 32-bit words (major,
// minor), each holding two 16-bit parts, high part first.
#ifndef PLAYWIRE_PROGRAMVERSION_H
#define PLAYWIRE_PROGRAMVERSION_H

#include <string>

// "%d.%d.%d.%d" of the program at path; empty when it has none.
std::string readProgramVersion(const std::string &path);

#endif
