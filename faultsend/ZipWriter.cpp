/*
 * Writes a ZIP archive in one pass, with no ZIP64 records. ZipCreate opens the file. Each ZipAdd
 * writes a local header and streams one regular file after it, stored or raw-deflated, counting
 * CRC, sizes and text bytes along the way; it then rewrites the header in place with the final
 * values. ZipClose appends the central directory and end record from the entries kept in the
 * ZipHandle. The handle's offset marks the end of the last complete entry, and a failed ZipAdd
 * truncates the file back to it. CreateZipFile packs a crash report, its dump and any custom files
 * this way.
 */
#include "ZipWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "CrashReporter.h"
#include "Helpers.h"
#include "ZorvLog.h"
#include "system/byteorder.h"

namespace {

// Record signatures, written little-endian like every other field.
const uint32_t kLocalHeaderSignature = 0x04034b50;
const uint32_t kCentralHeaderSignature = 0x02014b50;
const uint32_t kEndRecordSignature = 0x06054b50;
const uint16_t kVersionMadeBy = 0x0B17;
const uint16_t kVersionNeeded = 20;
const uint16_t kMethodStored = 0;
const uint16_t kMethodDeflated = 8;
// Flag value written on deflated entries only.
const uint16_t kFlagMaximumCompression = 2;
const uint16_t kExtraTimestampTag = 0x5455;
// The fixed part of a local header. The rewrite after the data relies on the header never changing
// size.
const size_t kLocalHeaderSize = 30;
// 4 bytes of tag and length, plus a flag byte and three 4-byte times. The central copy carries
// only the modification time, 9 bytes.
const size_t kLocalExtraSize = 17;
const size_t kCentralExtraSize = 9;
// Size of both the read buffer and the deflate output buffer.
const size_t kReadChunk = 16 * 1024;
// The largest value a 32-bit size or offset field can hold; anything beyond is refused, since no
// ZIP64 records are written.
const uint64_t kMax32 = 0xFFFFFFFFu;

// Names of entries that hold compressed data already.
const char* const kStoredExtensions[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};

// What the central directory needs for one entry, gathered by ZipAdd and written out by ZipClose.
struct ZipEntry
{
    std::string strName;
    uint16_t nFlags = 0;
    uint16_t nMethod = 0;
    uint16_t nDosTime = 0;
    uint16_t nDosDate = 0;
    uint32_t nCrc = 0;
    uint32_t nCompressed = 0;
    uint32_t nUncompressed = 0;
    uint16_t nInternal = 0;
    uint32_t nExternal = 0;
    // Where this entry's local header starts in the archive.
    uint32_t nOffset = 0;
    // Seconds since the epoch, truncated to 32 bits, for the timestamp extra field.
    uint32_t nModified = 0;
};

// Builds records in memory, with every multi-byte value little-endian.
class ByteWriter
{
public:
    void U16(uint16_t v)
    {
        char b[2];
        byteorder::putLe16(b, v);
        m_bytes.append(b, sizeof(b));
    }
    void U32(uint32_t v)
    {
        char b[4];
        byteorder::putLe32(b, v);
        m_bytes.append(b, sizeof(b));
    }
    void U8(uint8_t v) { m_bytes.push_back((char)v); }
    void Bytes(const std::string& s) { m_bytes += s; }
    const std::string& Data() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Compares everything from the last dot, ignoring case. "a.tar.GZ" matches ".gz" and is stored;
// "dump" has no dot and is deflated. A dot only in a directory part, as in "x.zip/y", gives
// ".zip/y", which matches nothing.
bool IsStoredName(const std::string& strName)
{
    size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos)
        return false;
    const char* pszExtension = strName.c_str() + nDot;
    for (const char* pszStored : kStoredExtensions) {
        if (strcasecmp(pszExtension, pszStored) == 0)
            return true;
    }
    return false;
}

// MS-DOS date and time of a UTC time (seconds halved; 1980 at the earliest).
void ToDosTime(time_t t, uint16_t& nTime, uint16_t& nDate)
{
    struct tm tmUtc;
    // Years before 1980 cannot be encoded. They, and a failed conversion, become the earliest DOS
    // date (year offset 0, month 1, day 1) at midnight.
    if (!gmtime_r(&t, &tmUtc) || tmUtc.tm_year < 80) {
        nTime = 0;
        nDate = (1 << 5) | 1;
        return;
    }
    nDate = (uint16_t)(((tmUtc.tm_year - 80) << 9) | ((tmUtc.tm_mon + 1) << 5) | tmUtc.tm_mday);
    // Example: 14:30:45 gives (14 << 11) | (30 << 5) | 22 = 29654; odd seconds lose their last
    // bit.
    nTime = (uint16_t)((tmUtc.tm_hour << 11) | (tmUtc.tm_min << 5) | (tmUtc.tm_sec / 2));
}

// The creation time where the file system keeps one, else the status change.
time_t CreationTime(int nFile, const struct stat& st)
{
    struct statx stx;
    // AT_EMPTY_PATH with an empty path makes statx describe the open descriptor itself. The mask
    // check catches file systems that do not report a birth time.
    if (statx(nFile, "", AT_EMPTY_PATH, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
        return (time_t)stx.stx_btime.tv_sec;
    return st.st_ctime;
}

bool WriteAll(int nFile, const char* pData, size_t nSize)
{
    while (nSize > 0) {
        ssize_t n = write(nFile, pData, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        pData += n;
        nSize -= (size_t)n;
    }
    return true;
}

bool PWriteAll(int nFile, const std::string& data, off_t nOffset)
{
    const char* p = data.data();
    size_t nSize = data.size();
    while (nSize > 0) {
        // pwrite leaves the file offset alone, so rewriting a header does not move the point where
        // the next entry is appended.
        ssize_t n = pwrite(nFile, p, nSize, nOffset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        nSize -= (size_t)n;
        nOffset += n;
    }
    return true;
}

ssize_t ReadSome(int nFile, char* pBuffer, size_t nSize)
{
    ssize_t n;
    do
        n = read(nFile, pBuffer, nSize);
    while (n < 0 && errno == EINTR);
    return n;
}

// Called twice per entry with the same name and extra field, so the placeholder and the final
// header have the same length.
std::string LocalHeader(const ZipEntry& entry, uint32_t nAccessed, uint32_t nCreated)
{
    ByteWriter w;
    w.U32(kLocalHeaderSignature);
    w.U16(kVersionNeeded);
    w.U16(entry.nFlags);
    w.U16(entry.nMethod);
    w.U16(entry.nDosTime);
    w.U16(entry.nDosDate);
    w.U32(entry.nCrc);
    w.U32(entry.nCompressed);
    w.U32(entry.nUncompressed);
    w.U16((uint16_t)entry.strName.size());
    w.U16((uint16_t)kLocalExtraSize);
    w.Bytes(entry.strName);
    w.U16(kExtraTimestampTag);
    // 13 = the flag byte plus the modification, access and creation times; flag 7 marks all three
    // as present.
    w.U16(13);
    w.U8(7);
    w.U32(entry.nModified);
    w.U32(nAccessed);
    w.U32(nCreated);
    return w.Data();
}

struct Counts
{
    // Uncompressed bytes read and bytes written to the archive; the two are equal for stored
    // entries.
    uint64_t nIn = 0;
    uint64_t nOut = 0;
    uint64_t nText = 0;  // bytes 7..127
    uint64_t nOther = 0;
    uint32_t nCrc = 0;
};

void CountInput(Counts& counts, const char* pData, size_t nSize)
{
    // The CRC covers the uncompressed input chunk by chunk; zlib's crc32 continues from the
    // previous value, starting at 0.
    counts.nCrc = (uint32_t)crc32(counts.nCrc, (const Bytef*)pData, (uInt)nSize);
    counts.nIn += nSize;
    for (size_t i = 0; i < nSize; ++i) {
        unsigned char c = (unsigned char)pData[i];
        if (c >= 7 && c <= 127)
            counts.nText++;
        else
            counts.nOther++;
    }
}

int CopyStored(int nSource, int nZip, Counts& counts)
{
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        ssize_t n = ReadSome(nSource, buffer.data(), buffer.size());
        if (n < 0)
            return ZIP_ERR_READ;
        if (n == 0)
            return ZIP_OK;
        CountInput(counts, buffer.data(), (size_t)n);
        if (!WriteAll(nZip, buffer.data(), (size_t)n))
            return ZIP_ERR_WRITE;
        counts.nOut += (uint64_t)n;
        // Checked after writing, so up to one chunk beyond the limit may already be in the file;
        // ZipAdd truncates it away on this error.
        if (counts.nIn > kMax32)
            return ZIP_ERR_TOO_BIG;
    }
}

int CopyDeflated(int nSource, int nZip, Counts& counts)
{
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    // Level 8 with its usual table entry, a 32 KiB window, raw output.
    if (deflateInit2(&zs, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return ZIP_ERR_DEFLATE;
    deflateTune(&zs, 32, 128, 258, 1024);

    std::vector<char> input(kReadChunk);
    std::vector<char> output(kReadChunk);
    int nResult = ZIP_OK;
    bool bDone = false;
    while (!bDone && nResult == ZIP_OK) {
        ssize_t n = ReadSome(nSource, input.data(), input.size());
        if (n < 0) {
            nResult = ZIP_ERR_READ;
            break;
        }
        CountInput(counts, input.data(), (size_t)n);
        if (counts.nIn > kMax32) {
            nResult = ZIP_ERR_TOO_BIG;
            break;
        }
        // A zero-byte read means end of input; the same pass then finishes the stream with empty
        // input.
        int nFlush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = (Bytef*)input.data();
        zs.avail_in = (uInt)n;
        // Keeps calling deflate until it leaves room in the output buffer, the sign that it has
        // nothing more to give for this input.
        do {
            zs.next_out = (Bytef*)output.data();
            zs.avail_out = (uInt)output.size();
            int z = deflate(&zs, nFlush);
            if (z == Z_STREAM_ERROR) {
                nResult = ZIP_ERR_DEFLATE;
                break;
            }
            size_t nHave = output.size() - zs.avail_out;
            if (!WriteAll(nZip, output.data(), nHave)) {
                nResult = ZIP_ERR_WRITE;
                break;
            }
            counts.nOut += nHave;
            // Z_STREAM_END comes only after Z_FINISH, and it ends the outer loop.
            if (z == Z_STREAM_END)
                bDone = true;
        } while (zs.avail_out == 0);
    }
    // Frees the zlib state on every path after a successful init.
    deflateEnd(&zs);
    // Input size is checked per chunk; compressed size is checked only here, at the end.
    if (nResult == ZIP_OK && counts.nOut > kMax32)
        nResult = ZIP_ERR_TOO_BIG;
    return nResult;
}

}  // namespace

// nOffset is the archive's logical end: where the next local header goes, and in the end where the
// central directory starts.
struct ZipHandle
{
    int nFile = -1;
    uint64_t nOffset = 0;
    std::vector<ZipEntry> vecEntries;
};

ZipHandle* ZipCreate(const std::string& strZipPath)
{
    // Any existing file is truncated; the mode 0644 is still subject to the umask.
    int nFile = open(strZipPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFile < 0)
        return nullptr;
    ZipHandle* hZip = new ZipHandle;
    hZip->nFile = nFile;
    return hZip;
}

int ZipAdd(ZipHandle* hZip, const std::string& strName, const std::string& strSourcePath)
{
    // Name length and entry count must fit the 16-bit header and end-record fields.
    if (!hZip || strName.empty() || strName.size() > 0xFFFF || hZip->vecEntries.size() >= 0xFFFF)
        return ZIP_ERR_PARAM;

    // Only regular files: a device or pipe named by a report could block or
    // never end.
    int nSource = open(strSourcePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The open above uses O_NONBLOCK so that opening a FIFO does not wait for a writer before
    // fstat can reject it; it has no effect on reads from a regular file.
    if (nSource < 0)
        return ZIP_ERR_OPEN;
    struct stat st;
    if (fstat(nSource, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(nSource);
        return ZIP_ERR_OPEN;
    }

    ZipEntry entry;
    entry.strName = strName;
    // Names inside the archive use forward slashes.
    for (char& c : entry.strName) {
        if (c == '\\')
            c = '/';
    }
    entry.nMethod = IsStoredName(entry.strName) ? kMethodStored : kMethodDeflated;
    entry.nFlags = entry.nMethod == kMethodDeflated ? kFlagMaximumCompression : 0;
    ToDosTime(st.st_mtime, entry.nDosTime, entry.nDosDate);
    entry.nModified = (uint32_t)st.st_mtime;
    bool bReadOnly = (st.st_mode & S_IWUSR) == 0;
    // The Unix mode goes in the upper 16 bits: a regular file readable by the owner, plus owner
    // write when the source had it. The low byte 0x01 is the DOS read-only bit.
    uint32_t nUnixMode = 0100400 | (bReadOnly ? 0 : 0200);
    entry.nExternal = (nUnixMode << 16) | (bReadOnly ? 0x01 : 0x00);
    uint32_t nAccessed = (uint32_t)st.st_atime;
    uint32_t nCreated = (uint32_t)CreationTime(nSource, st);

    uint64_t nStart = hZip->nOffset;
    // An archive already past 32 bits cannot take another entry, whose offset must fit in 32 bits.
    int nResult = nStart > kMax32 ? ZIP_ERR_TOO_BIG : ZIP_OK;
    entry.nOffset = (uint32_t)nStart;
    Counts counts;
    if (nResult == ZIP_OK) {
        // The first header has zero CRC and sizes; the real values are known only after copying.
        std::string strHeader = LocalHeader(entry, nAccessed, nCreated);
        if (!WriteAll(hZip->nFile, strHeader.data(), strHeader.size()))
            nResult = ZIP_ERR_WRITE;
    }
    if (nResult == ZIP_OK) {
        nResult = entry.nMethod == kMethodStored ? CopyStored(nSource, hZip->nFile, counts)
                                                 : CopyDeflated(nSource, hZip->nFile, counts);
    }
    close(nSource);

    if (nResult == ZIP_OK) {
        entry.nCrc = counts.nCrc;
        entry.nCompressed = (uint32_t)counts.nOut;
        entry.nUncompressed = (uint32_t)counts.nIn;
        if (entry.nMethod == kMethodDeflated)
            entry.nInternal = counts.nText >= 4 * counts.nOther ? 1 : 0;
        if (!PWriteAll(hZip->nFile, LocalHeader(entry, nAccessed, nCreated), (off_t)nStart))
            nResult = ZIP_ERR_WRITE;
    }
    // 30 + name + 17 + compressed bytes: where the file offset stands after a successful copy.
    uint64_t nEnd = nStart + kLocalHeaderSize + entry.strName.size() + kLocalExtraSize + counts.nOut;
    if (nResult != ZIP_OK) {
        // Cut the half-written entry off so the archive stays readable.
        if (ftruncate(hZip->nFile, (off_t)nStart) != 0 || lseek(hZip->nFile, (off_t)nStart, SEEK_SET) < 0)
            return ZIP_ERR_WRITE;
        // The handle's offset and entry list are untouched, so the next ZipAdd starts where this
        // one did. A failed truncate above reports ZIP_ERR_WRITE in place of the entry's own
        // error.
        return nResult;
    }
    hZip->nOffset = nEnd;
    hZip->vecEntries.push_back(entry);
    return ZIP_OK;
}

// Always closes the file and deletes the handle, even on error, so the handle must not be used
// afterwards.
int ZipClose(ZipHandle* hZip)
{
    if (!hZip)
        return ZIP_ERR_PARAM;

    ByteWriter w;
    for (const ZipEntry& entry : hZip->vecEntries) {
        w.U32(kCentralHeaderSignature);
        w.U16(kVersionMadeBy);
        w.U16(kVersionNeeded);
        w.U16(entry.nFlags);
        w.U16(entry.nMethod);
        w.U16(entry.nDosTime);
        w.U16(entry.nDosDate);
        w.U32(entry.nCrc);
        w.U32(entry.nCompressed);
        w.U32(entry.nUncompressed);
        w.U16((uint16_t)entry.strName.size());
        w.U16((uint16_t)kCentralExtraSize);
        w.U16(0);  // comment
        w.U16(0);  // disk
        w.U16(entry.nInternal);
        w.U32(entry.nExternal);
        w.U32(entry.nOffset);
        w.Bytes(entry.strName);
        w.U16(kExtraTimestampTag);
        w.U16(5);
        w.U8(7);
        w.U32(entry.nModified);
    }
    // Measured before the end record is appended to the same buffer.
    uint64_t nDirectorySize = w.Data().size();
    int nResult = ZIP_OK;
    // On overflow nothing more is written, but the file is still closed and the handle freed.
    if (hZip->nOffset > kMax32 || nDirectorySize > kMax32)
        nResult = ZIP_ERR_TOO_BIG;

    w.U32(kEndRecordSignature);
    w.U16(0);
    w.U16(0);
    // Entries on this disk and in total, which are the same for a single-disk archive.
    w.U16((uint16_t)hZip->vecEntries.size());
    w.U16((uint16_t)hZip->vecEntries.size());
    w.U32((uint32_t)nDirectorySize);
    // The directory starts at the handle's offset, right after the last entry.
    w.U32((uint32_t)hZip->nOffset);
    w.U16(0);

    if (nResult == ZIP_OK && !WriteAll(hZip->nFile, w.Data().data(), w.Data().size()))
        nResult = ZIP_ERR_WRITE;
    // A close error can mean buffered data never reached the disk.
    if (close(hZip->nFile) != 0 && nResult == ZIP_OK)
        nResult = ZIP_ERR_WRITE;
    delete hZip;
    return nResult;
}

// The report XML goes in under a fixed name, then the dump and each custom file under the name
// PathFileName returns for its path.
int CreateZipFile(const std::string& strReportPath, const CrashReporter& report, const std::string& strZipPath)
{
    int nRetCode = 0;
    ZipHandle* hZip = ZipCreate(strZipPath);
    ZORVLOG_PROCESS_ERROR(hZip);

    nRetCode = ZipAdd(hZip, "CrashReport.xml", strReportPath) == ZIP_OK;
    // A file that fails to add leaves no partial entry behind, because ZipAdd truncates it.
    ZORVLOG_CHECK_ERROR(nRetCode);

    const std::string& strDump = report.m_Exception.DumpFileName;
    nRetCode = ZipAdd(hZip, PathFileName(strDump), strDump) == ZIP_OK;
    ZORVLOG_CHECK_ERROR(nRetCode);

    for (const std::string& strFile : report.m_vecCustomFiles) {
        nRetCode = ZipAdd(hZip, PathFileName(strFile), strFile) == ZIP_OK;
        ZORVLOG_CHECK_ERROR(nRetCode);
    }

    // A directory that did not reach the disk leaves no archive to send.
    nRetCode = ZipClose(hZip) == ZIP_OK;
    ZORVLOG_PROCESS_ERROR(nRetCode);
    return 1;
}
