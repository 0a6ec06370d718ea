#pragma once

#include <QByteArray>
#include <QObject>

// Block cipher on Qt byte arrays: AES-128/192/256 with ECB, CBC, CFB or OFB
// chaining and three padding schemes. The launcher itself only uses
// AES-128 / CBC / PKCS#7 (see payloadcipher.h).
class QAESEncryption : public QObject
{
    Q_OBJECT
public:
    enum Aes {
        AES_128 = 0,
        AES_192 = 1,
        AES_256 = 2
    };
    enum Mode {
        ECB = 0,
        CBC = 1,
        CFB = 2,
        OFB = 3
    };
    enum Padding {
        ZERO = 0,
        PKCS7 = 1,
        ISO = 2
    };

    // Out-of-range choices: key size falls back to AES-128, mode to ECB,
    // padding to zero bytes.
    QAESEncryption(int level, int mode, int padding = ISO);

    // Pads, then enciphers. Returns an empty array when the mode chains
    // blocks and the vector is not exactly 16 bytes, or the key is shorter
    // than the key size needs.
    QByteArray encode(const QByteArray& rawText, const QByteArray& key,
                      const QByteArray& iv = QByteArray());
    // Deciphers; the padding is left in place (see removePadding). Input
    // that is not a whole number of blocks gives an empty array for ECB and
    // CBC (CFB and OFB need no whole blocks).
    QByteArray decode(const QByteArray& rawText, const QByteArray& key,
                      const QByteArray& iv = QByteArray());
    // Strips the padding of this object's scheme. A malformed PKCS#7 count
    // (0, above 16 or above the length) leaves the data unchanged.
    QByteArray removePadding(const QByteArray& rawText) const;

    // AES key schedule on the first 4/6/8 key words; empty when the key is
    // too short.
    QByteArray expandKey(const QByteArray& key) const;

    int blockLen() const { return m_blocklen; }
    int rounds() const { return m_nr; }
    int expandedKeyLen() const { return m_expandedKey; }

private:
    QByteArray padding(int rawLength) const;
    void cipherBlock(const quint8* expKey, const quint8* in, quint8* out) const;
    void invCipherBlock(const quint8* expKey, const quint8* in, quint8* out) const;

    int m_nb = 4;         // block length in words
    int m_blocklen = 16;  // block length in bytes
    int m_level;
    int m_mode;
    int m_padding;
    int m_nk;           // key length in words
    int m_keyLen;       // key length in bytes
    int m_nr;           // rounds
    int m_expandedKey;  // expanded key length in bytes
};
