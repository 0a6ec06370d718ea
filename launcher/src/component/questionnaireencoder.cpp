/*
 * Scrambles a short C string for the questionnaire link. scrambleToBase64 copies at most 1023
 * bytes into a stack buffer, and xorScramble XORs it in place with a keystream built from kTable,
 * kScrambleAddend and the seed. encodeBase64Bounded then writes the Base64 text into the caller's
 * buffer. questionnaireSeed supplies the seed from "comm.ini" or the built-in default.
 */
#include "component/questionnaireencoder.h"

#include "component/inimanager.h"

#include <QByteArray>

#include <cstring>

namespace {

const quint32 kTable[] = {
    0x3C6EF372u,
    0xA54FF53Au,
    0x510E527Fu,
    0x9B05688Cu,
    0x1F83D9ABu,
    0x5BE0CD19u,
    0x6A09E667u,
    0xBB67AE85u,
    0xCBBB9D5Du,
    0x629A292Au,
    0x9159015Au,
    0x152FECD8u,
    0x67332667u,
    0x8EB44A87u,
    0xDB0C2E0Du,
    0x47B5481Du,
};
// Sixteen entries, so table indexes are taken mod 16.
constexpr unsigned kTableSize = sizeof(kTable) / sizeof(kTable[0]);
// One byte is kept for the terminating zero, so at most 1023 characters are copied.
constexpr int kWorkSize = 1024;

}  // namespace

const quint32* scrambleTable(int* count)
{
    if (count)
        *count = int(kTableSize);
    return kTable;
}

void xorScramble(unsigned length, unsigned char* buffer, unsigned seed)
{
    if (!buffer)
        return;
    quint32 key = seed;
    const unsigned words = length / 4;
    const unsigned rest = length % 4;
    for (unsigned i = 0; i < words; ++i) {
        // n counts down from words - 1 to 0, so each word key depends on the previous key and on
        // the distance from the end. Example: seed 0 with 2 words first gives kTable[1] + addend.
        const unsigned n = words - 1 - i;
        // The addition wraps mod 2^32.
        key = kTable[(key + n) % kTableSize] + kScrambleAddend;
        unsigned char* p = buffer + 4 * i;
        // The key's low byte goes to the first buffer byte, whatever the host's byte order.
        for (int b = 0; b < 4; ++b)
            p[b] ^= quint8(key >> (8 * b));
    }
    // When length is under 4, key is still the seed. Example: length 6 has 1 word and rest 2, so
    // the last two bytes take the low two bytes of k.
    const quint32 k = key ^ kTable[rest % kTableSize];
    unsigned char* tail = buffer + 4 * words;
    for (unsigned b = 0; b < rest; ++b)
        tail[b] ^= quint8(k >> (8 * b));
}

int encodeBase64Bounded(const unsigned char* src, int length, char* dst, int capacity,
                        int* written)
{
    if (!src || !dst || length < 0)
        return 0;
    // 4 * ceil(n / 3): 5 bytes need 8 characters. The 64-bit sum cannot overflow for lengths near
    // the int limit.
    const qint64 needed = 4 * ((qint64(length) + 2) / 3);
    if (capacity < needed)
        return 0;
    const QByteArray text =
        QByteArray::fromRawData(reinterpret_cast<const char*>(src), length).toBase64();
    std::memcpy(dst, text.constData(), size_t(text.size()));
    if (written)
        *written = text.size();
    // A zero is added only when room is left, so callers cannot rely on termination.
    if (text.size() < capacity)
        dst[text.size()] = '\0';
    return 1;
}

int scrambleToBase64(char* dst, int capacity, const char* src, unsigned seed)
{
    if (!src)
        return 0;
    unsigned char work[kWorkSize];
    // Longer input is cut at 1023 bytes without notice.
    const size_t len = strnlen(src, kWorkSize - 1);
    std::memcpy(work, src, len);
    work[len] = 0;

    xorScramble(unsigned(len), work, seed);
    int written = 0;
    if (!encodeBase64Bounded(work, int(len), dst, capacity, &written))
        return 0;
    // The terminating zero must fit as well: 3 input bytes give 4 characters and need a capacity
    // of 5.
    if (written >= capacity)
        return 0;
    dst[written] = '\0';
    return 1;
}

unsigned questionnaireSeed()
{
    QSettings* comm = IniManager::CommInstance();
    if (comm->contains("questionnaire/seed")) {
        bool ok = false;
        // Base 0 reads "0x" as hex, a leading 0 as octal and anything else as decimal. Text that
        // does not parse falls back to the default.
        const unsigned seed = comm->value("questionnaire/seed").toString().toUInt(&ok, 0);
        if (ok)
            return seed;
    }
    return kDefaultQuestionnaireSeed;
}
