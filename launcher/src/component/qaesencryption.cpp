/*
 * Implements AES in plain C++. The substitution tables are computed once into a function-local
 * static. expandKey builds the round keys, and cipherBlock and invCipherBlock transform one
 * 16-byte block with them. encode and decode chain those blocks according to the mode. encode adds
 * padding itself, while after decode the caller strips it with removePadding. Level, mode and
 * padding are fixed in the constructor, and calls share no state other than the read-only tables.
 */
#include "component/qaesencryption.h"

#include <cstring>

namespace {

// Multiplies by x in GF(2^8): shift left, and when the top bit falls out, reduce with 0x1b.
// Example: 0x80 gives 0x00 ^ 0x1b = 0x1b.
quint8 xtime(quint8 x)
{
    return quint8((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// Shift-and-add multiplication: for each set bit of b, XOR in the current multiple of a, then
// double a. Example gmul(3, 3): p = 3, a = 6, then p = 3 ^ 6 = 5.
quint8 gmul(quint8 a, quint8 b)
{
    quint8 p = 0;
    while (b) {
        if (b & 1)
            p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

// Callers pass s from 1 to 4 only, so neither shift reaches 8.
quint8 rotl8(quint8 x, int s)
{
    return quint8((x << s) | (x >> (8 - s)));
}

// The substitution box, its inverse and the round constants, derived once
// from their definitions (inverse in GF(2^8), then the affine map).
struct AesTables
{
    quint8 sbox[256];
    quint8 rsbox[256];
    quint8 rcon[11];

    AesTables()
    {
        for (int x = 0; x < 256; ++x) {
            quint8 inv = 0;
            if (x) {
                // x^254 is the multiplicative inverse.
                quint8 r = 1, base = quint8(x);
                // Square-and-multiply over the bits of 254, which takes eight squarings.
                for (int e = 254; e; e >>= 1) {
                    if (e & 1)
                        r = gmul(r, base);
                    base = gmul(base, base);
                }
                inv = r;
            }
            // Zero has no inverse and keeps inv = 0, so sbox[0] comes out as 0x63.
            const quint8 s = quint8(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
            sbox[x] = s;
            // The S-box is a bijection, so writing at index s fills every slot of the inverse
            // table exactly once.
            rsbox[s] = quint8(x);
        }
        rcon[0] = 0x8d;
        quint8 r = 1;
        // rcon[i] is x^(i-1): 1, 2, 4 and so on up to 0x80, then 0x1b and 0x36. expandKey reads
        // only indexes 1 to 10, through i / m_nk.
        for (int i = 1; i < 11; ++i) {
            rcon[i] = r;
            r = xtime(r);
        }
    }
};

const AesTables& tables()
{
    // A static local is initialised once, even when several threads make the first call together.
    static const AesTables t;
    return t;
}

}  // namespace

QAESEncryption::QAESEncryption(int level, int mode, int padding)
    : QObject(nullptr)
    , m_level(level)
    , m_mode(mode)
    , m_padding(padding)
{
    switch (level) {
    case AES_192:
        m_nk = 6;
        m_nr = 12;
        break;
    case AES_256:
        m_nk = 8;
        m_nr = 14;
        break;
    default:
        m_level = AES_128;
        m_nk = 4;
        m_nr = 10;
        break;
    }
    if (m_mode < ECB || m_mode > OFB)
        m_mode = ECB;
    if (m_padding < ZERO || m_padding > ISO)
        m_padding = ZERO;
    // Example for AES-128: 4 words give a 16-byte key, and 16 * 11 = 176 bytes of expanded key.
    m_keyLen = m_nk * 4;
    m_expandedKey = m_blocklen * (m_nr + 1);
    // Builds the tables here, so the first encode or decode does not pay for them.
    tables();
}

QByteArray QAESEncryption::expandKey(const QByteArray& key) const
{
    // Only the first m_keyLen bytes are used; a 19-byte key under AES-128 loses its last 3.
    if (key.size() < m_keyLen)
        return QByteArray();
    const AesTables& t = tables();
    QByteArray out(m_expandedKey, '\0');
    quint8* w = reinterpret_cast<quint8*>(out.data());
    std::memcpy(w, key.constData(), size_t(m_keyLen));
    const int words = m_nb * (m_nr + 1);
    for (int i = m_nk; i < words; ++i) {
        quint8 tmp[4];
        std::memcpy(tmp, w + (i - 1) * 4, 4);
        // Every nk-th word is rotated one byte left, substituted, and its first byte is XORed with
        // the round constant; the rotation is folded into the indexes.
        if (i % m_nk == 0) {
            const quint8 first = tmp[0];
            tmp[0] = quint8(t.sbox[tmp[1]] ^ t.rcon[i / m_nk]);
            tmp[1] = t.sbox[tmp[2]];
            tmp[2] = t.sbox[tmp[3]];
            tmp[3] = t.sbox[first];
        } else if (m_nk > 6 && i % m_nk == 4) {
            // This extra substitution happens only for AES-256 (nk = 8), at words where i % 8 ==
            // 4.
            for (quint8& b : tmp)
                b = t.sbox[b];
        }
        // Each new word is the word nk places back XORed with the transformed previous word.
        for (int j = 0; j < 4; ++j)
            w[i * 4 + j] = quint8(w[(i - m_nk) * 4 + j] ^ tmp[j]);
    }
    return out;
}

void QAESEncryption::cipherBlock(const quint8* expKey, const quint8* in, quint8* out) const
{
    const AesTables& t = tables();
    quint8 s[16];
    // Round key 0 is applied before the first round.
    for (int i = 0; i < 16; ++i)
        s[i] = quint8(in[i] ^ expKey[i]);
    for (int round = 1; round <= m_nr; ++round) {
        for (quint8& b : s)
            b = t.sbox[b];
        // State is column-major: byte (row r, column c) at s[4c + r].
        quint8 r[16];
        // Row r is rotated left by r: column c takes row r from column c + r. For example, r[1]
        // comes from s[5].
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row)
                r[4 * c + row] = s[4 * ((c + row) % 4) + row];
        // The last round leaves out the column mixing, as AES requires.
        if (round != m_nr) {
            for (int c = 0; c < 4; ++c) {
                quint8* col = r + 4 * c;
                const quint8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                // Multiplying by 2 is xtime(a), and by 3 is xtime(a) ^ a, which gives the matrix
                // rows 2 3 1 1 rotated.
                col[0] = quint8(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
                col[1] = quint8(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
                col[2] = quint8(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
                col[3] = quint8((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
            }
        }
        const quint8* rk = expKey + round * 16;
        for (int i = 0; i < 16; ++i)
            s[i] = quint8(r[i] ^ rk[i]);
    }
    std::memcpy(out, s, 16);
}

void QAESEncryption::invCipherBlock(const quint8* expKey, const quint8* in, quint8* out) const
{
    const AesTables& t = tables();
    quint8 s[16];
    for (int i = 0; i < 16; ++i)
        s[i] = quint8(in[i] ^ expKey[m_nr * 16 + i]);
    for (int round = m_nr - 1; round >= 0; --round) {
        quint8 r[16];
        // Scatters each byte back to the column it came from, which undoes the row rotation of
        // cipherBlock.
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row)
                r[4 * ((c + row) % 4) + row] = s[4 * c + row];
        for (quint8& b : r)
            b = t.rsbox[b];
        const quint8* rk = expKey + round * 16;
        for (int i = 0; i < 16; ++i)
            s[i] = quint8(r[i] ^ rk[i]);
        // Inverse mixing uses the factors 14, 11, 13 and 9. Round 0 leaves it out to mirror the
        // final encryption round.
        if (round != 0) {
            for (int c = 0; c < 4; ++c) {
                quint8* col = s + 4 * c;
                const quint8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = quint8(gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9));
                col[1] = quint8(gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13));
                col[2] = quint8(gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11));
                col[3] = quint8(gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14));
            }
        }
    }
    std::memcpy(out, s, 16);
}

QByteArray QAESEncryption::padding(int rawLength) const
{
    // PKCS#7 always adds padding: 20 bytes give rem 4 and twelve 0x0c bytes, and 16 bytes give a
    // whole block of 0x10. ISO also always adds 0x80 and then zeros. Zero padding adds nothing to
    // aligned data.
    const int rem = rawLength % m_blocklen;
    switch (m_padding) {
    case PKCS7: {
        const int n = m_blocklen - rem;
        return QByteArray(n, char(n));
    }
    case ISO: {
        QByteArray pad(m_blocklen - rem, '\0');
        pad[0] = char(0x80);
        return pad;
    }
    default:
        return rem ? QByteArray(m_blocklen - rem, '\0') : QByteArray();
    }
}

QByteArray QAESEncryption::encode(const QByteArray& rawText, const QByteArray& key,
                                  const QByteArray& iv)
{
    // The vector is checked before the key is expanded, and ECB ignores it.
    if (m_mode != ECB && iv.size() != m_blocklen)
        return QByteArray();
    const QByteArray expKey = expandKey(key);
    if (expKey.isEmpty())
        return QByteArray();
    const quint8* ek = reinterpret_cast<const quint8*>(expKey.constData());

    // Every scheme leaves a multiple of 16 bytes, so the loop below always works on whole blocks.
    const QByteArray plain = rawText + padding(rawText.size());
    QByteArray out(plain.size(), '\0');
    const quint8* in = reinterpret_cast<const quint8*>(plain.constData());
    quint8* o = reinterpret_cast<quint8*>(out.data());
    quint8 chain[16] = {};
    if (m_mode != ECB)
        std::memcpy(chain, iv.constData(), 16);

    for (int off = 0; off < plain.size(); off += 16) {
        quint8 block[16];
        switch (m_mode) {
        case CBC:
            for (int i = 0; i < 16; ++i)
                block[i] = quint8(in[off + i] ^ chain[i]);
            cipherBlock(ek, block, o + off);
            // CBC chains with the ciphertext block it just wrote.
            std::memcpy(chain, o + off, 16);
            break;
        case CFB:
            cipherBlock(ek, chain, block);
            for (int i = 0; i < 16; ++i)
                o[off + i] = quint8(in[off + i] ^ block[i]);
            std::memcpy(chain, o + off, 16);
            break;
        case OFB:
            // cipherBlock copies its input before writing its output, so OFB can encrypt the chain
            // in place.
            cipherBlock(ek, chain, chain);
            for (int i = 0; i < 16; ++i)
                o[off + i] = quint8(in[off + i] ^ chain[i]);
            break;
        default:
            cipherBlock(ek, in + off, o + off);
            break;
        }
    }
    return out;
}

QByteArray QAESEncryption::decode(const QByteArray& rawText, const QByteArray& key,
                                  const QByteArray& iv)
{
    if (m_mode != ECB && iv.size() != m_blocklen)
        return QByteArray();
    // Block modes cannot decipher a partial block; never read past the data.
    if ((m_mode == ECB || m_mode == CBC) && rawText.size() % m_blocklen != 0)
        return QByteArray();
    const QByteArray expKey = expandKey(key);
    if (expKey.isEmpty())
        return QByteArray();
    const quint8* ek = reinterpret_cast<const quint8*>(expKey.constData());

    QByteArray out(rawText.size(), '\0');
    const quint8* in = reinterpret_cast<const quint8*>(rawText.constData());
    quint8* o = reinterpret_cast<quint8*>(out.data());
    quint8 chain[16] = {};
    if (m_mode != ECB)
        std::memcpy(chain, iv.constData(), 16);

    for (int off = 0; off < rawText.size(); off += 16) {
        // Only CFB and OFB get past the length check with a short final block; n limits their XOR
        // to the bytes that exist.
        const int n = qMin(16, rawText.size() - off);
        quint8 block[16];
        switch (m_mode) {
        case CBC:
            invCipherBlock(ek, in + off, block);
            for (int i = 0; i < 16; ++i)
                o[off + i] = quint8(block[i] ^ chain[i]);
            // The chain must come from the input ciphertext, not from the deciphered output.
            std::memcpy(chain, in + off, 16);
            break;
        case CFB:
            cipherBlock(ek, chain, block);
            for (int i = 0; i < n; ++i)
                o[off + i] = quint8(in[off + i] ^ block[i]);
            // A short block can only be the last one, so its chain is never needed.
            if (n == 16)
                std::memcpy(chain, in + off, 16);
            break;
        case OFB:
            // OFB decryption is the same keystream XOR as encryption.
            cipherBlock(ek, chain, chain);
            for (int i = 0; i < n; ++i)
                o[off + i] = quint8(in[off + i] ^ chain[i]);
            break;
        default:
            invCipherBlock(ek, in + off, o + off);
            break;
        }
    }
    return out;
}

QByteArray QAESEncryption::removePadding(const QByteArray& rawText) const
{
    if (rawText.isEmpty())
        return rawText;
    switch (m_padding) {
    case PKCS7: {
        // Only the last byte is read; the other pad bytes are not compared. Example: a final 0x0c
        // drops 12 bytes.
        const int v = quint8(rawText.at(rawText.size() - 1));
        // A count outside 1..16 or past the data means a wrong key or
        // damaged data: keep everything rather than cut at random.
        if (v < 1 || v > m_blocklen || v > rawText.size())
            return rawText;
        return rawText.left(rawText.size() - v);
    }
    case ISO: {
        // Skips trailing zeros back to the 0x80 marker; without the marker, the data comes back
        // unchanged.
        int i = rawText.size() - 1;
        while (i >= 0 && rawText.at(i) == '\0')
            --i;
        if (i >= 0 && quint8(rawText.at(i)) == 0x80)
            return rawText.left(i);
        return rawText;
    }
    default: {
        // Zero bytes that ended the data itself are removed as well.
        int n = rawText.size();
        while (n > 0 && rawText.at(n - 1) == '\0')
            --n;
        return rawText.left(n);
    }
    }
}
