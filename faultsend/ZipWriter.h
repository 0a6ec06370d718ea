// The crash zip: the saved report, the dump and the collected files in one
// flat ZIP archive (Deflate through zlib, stored for names that are
// archives already), uploaded by SendDumpFile.
#pragma once

#include <string>

class CrashReporter;

// Packs strReportPath as "CrashReport.xml", the report's dump file and its
// custom files, in that order, into a new archive at strZipPath. Sources
// that cannot be added are left out with a check line. 0 only when the
// archive itself cannot be created.
int CreateZipFile(const std::string& strReportPath, const CrashReporter& report,
                  const std::string& strZipPath);

// The writer underneath.
enum {
    ZIP_OK = 0,
    ZIP_ERR_PARAM = -1,
    ZIP_ERR_OPEN = -2,  // the source cannot be opened or is no regular file
    ZIP_ERR_READ = -3,
    ZIP_ERR_WRITE = -4,
    ZIP_ERR_DEFLATE = -5,
    ZIP_ERR_TOO_BIG = -6,  // the entry or archive does not fit 32-bit fields
};

struct ZipHandle;

// Creates (or replaces) the archive; nullptr on failure.
ZipHandle* ZipCreate(const std::string& strZipPath);

// Adds the source file under strName ("\" becomes "/"). On failure the
// archive is left as it was before the call.
int ZipAdd(ZipHandle* hZip, const std::string& strName, const std::string& strSourcePath);

// Writes the central directory and the end record, then releases hZip.
int ZipClose(ZipHandle* hZip);
