// The block cipher against the published AES vectors, and the payload
// cipher's text round trips, padding and key settings.
#include "component/payloadcipher.h"
#include "component/qaesencryption.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An empty string gives an empty array, which is how the ECB cases pass "no vector".
QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

// NIST SP 800-38A, F.1 to F.4: the four plaintext blocks shared by every
// mode example.
const char kNistPlain[] =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const char kNistKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kNistIv[] = "000102030405060708090a0b0c0d0e0f";

// level and mode hold QAESEncryption enum values; key, iv, plain and cipher are hex text, with iv
// empty for ECB.
struct VectorCase
{
    const char* name;
    int level;
    int mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

const VectorCase kVectors[] = {
    // FIPS-197 appendix C: one block per key size.
    {"fips197_aes128", QAESEncryption::AES_128, QAESEncryption::ECB,
     "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"fips197_aes192", QAESEncryption::AES_192, QAESEncryption::ECB,
     "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"fips197_aes256", QAESEncryption::AES_256, QAESEncryption::ECB,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // SP 800-38A: four blocks through each chaining mode.
    {"sp800_38a_ecb128", QAESEncryption::AES_128, QAESEncryption::ECB, kNistKey128, "", kNistPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"sp800_38a_cbc128", QAESEncryption::AES_128, QAESEncryption::CBC, kNistKey128, kNistIv,
     kNistPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"sp800_38a_cfb128", QAESEncryption::AES_128, QAESEncryption::CFB, kNistKey128, kNistIv,
     kNistPlain,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"sp800_38a_ofb128", QAESEncryption::AES_128, QAESEncryption::OFB, kNistKey128, kNistIv,
     kNistPlain,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    {"sp800_38a_ecb192", QAESEncryption::AES_192, QAESEncryption::ECB,
     "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "", kNistPlain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"sp800_38a_cbc256", QAESEncryption::AES_256, QAESEncryption::CBC,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kNistIv, kNistPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// Restores the built-in key and vector after a test replaced them.
struct DefaultKeysGuard
{
    ~DefaultKeysGuard() { setPayloadCipherKeys(defaultPayloadKey(), defaultPayloadIv()); }
};

}  // namespace

TEST(AesBlockCipher, MatchesPublishedVectorsBothWays)
{
    for (const VectorCase& c : kVectors) {
        SCOPED_TRACE(c.name);
        // Whole blocks with zero padding add nothing, so the output is the
        // bare cipher text.
        QAESEncryption aes(c.level, c.mode, QAESEncryption::ZERO);
        // Both directions use the same key and vector. toHex() yields lowercase, so the expected
        // hex must be lowercase too.
        EXPECT_EQ(aes.encode(hex(c.plain), hex(c.key), hex(c.iv)).toHex(), QByteArray(c.cipher));
        EXPECT_EQ(aes.decode(hex(c.cipher), hex(c.key), hex(c.iv)).toHex(), QByteArray(c.plain));
    }
}

TEST(AesBlockCipher, KeyScheduleMatchesFips197ExpansionExample)
{
    // FIPS-197 A.1: the last round key of the expansion of 2b7e1516....
    QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::ECB, QAESEncryption::ZERO);
    // AES-128 has 10 rounds and 11 round keys of 16 bytes each, 11 x 16 = 176 bytes, so right(16)
    // is the final round key.
    const QByteArray expanded = aes.expandKey(hex(kNistKey128));
    ASSERT_EQ(expanded.size(), 176);
    EXPECT_EQ(expanded.right(16).toHex(), QByteArray("d014f9a8c9ee2589e13f0cc8b6630ca6"));
    EXPECT_EQ(aes.rounds(), 10);
}

TEST(AesBlockCipher, RejectsBadVectorShortKeyAndPartialBlocks)
{
    QAESEncryption cbc(QAESEncryption::AES_128, QAESEncryption::CBC, QAESEncryption::PKCS7);
    const QByteArray key = hex(kNistKey128);
    // A 15-byte vector is one byte short of a block, so encode returns empty.
    EXPECT_TRUE(cbc.encode("data", key, QByteArray(15, 'x')).isEmpty());
    // A 17-byte vector is one byte too long, so decode returns empty.
    EXPECT_TRUE(cbc.decode(QByteArray(16, 'x'), key, QByteArray(17, 'x')).isEmpty());
    // A 15-byte key is too short for AES-128, so nothing is produced.
    EXPECT_TRUE(cbc.encode("data", key.left(15), hex(kNistIv)).isEmpty());
    // 20 bytes of cipher text is not a whole number of 16-byte blocks, so decode refuses it.
    EXPECT_TRUE(cbc.decode(QByteArray(20, 'x'), key, hex(kNistIv)).isEmpty());
    // ECB needs no vector at all.
    QAESEncryption ecb(QAESEncryption::AES_128, QAESEncryption::ECB, QAESEncryption::PKCS7);
    // The 4 bytes of "data" are PKCS#7-padded to one 16-byte block.
    EXPECT_EQ(ecb.encode("data", key).size(), 16);
}

TEST(AesBlockCipher, PaddingSchemesAddAndRemove)
{
    const QByteArray key = hex(kNistKey128);
    // PKCS#7 and ISO always add at least one byte, so 16 bytes grow to 32 and 0 to 16; ZERO only
    // fills a partial block (5 to 16) and leaves whole blocks alone (32 stays 32).
    struct Case
    {
        int padding;
        int length;
        int padded;
    } cases[] = {
        {QAESEncryption::PKCS7, 0, 16},
        {QAESEncryption::PKCS7, 15, 16},
        {QAESEncryption::PKCS7, 16, 32},
        {QAESEncryption::ISO, 16, 32},
        {QAESEncryption::ISO, 5, 16},
        {QAESEncryption::ZERO, 5, 16},
        {QAESEncryption::ZERO, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "padding " << c.padding << " length " << c.length);
        QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::ECB, c.padding);
        const QByteArray plain(c.length, 'p');
        const QByteArray cipher = aes.encode(plain, key);
        EXPECT_EQ(cipher.size(), c.padded);
        // decode() keeps the padding; removePadding() strips it to give back the original plain
        // text.
        EXPECT_EQ(aes.removePadding(aes.decode(cipher, key)), plain);
    }
    // A PKCS#7 count that cannot be padding leaves the data whole.
    QAESEncryption pkcs(QAESEncryption::AES_128, QAESEncryption::ECB, QAESEncryption::PKCS7);
    // Trailing count 0 means no padding; 0x11 is 17, more than a block; 0x05 claims five bytes of
    // a two-byte array. None of these is cut.
    for (const QByteArray& bad : {QByteArray("abc\x00", 4), QByteArray("abc\x11"), QByteArray("a\x05")})
        EXPECT_EQ(pkcs.removePadding(bad), bad);
}

TEST(PayloadCipher, EmptyTextIsOneBlockOfPadding)
{
    // encryptString returns base64 text, so it is decoded to raw bytes before the size check.
    const QByteArray cipher = QByteArray::fromBase64(encryptString(QString()).toLatin1());
    ASSERT_EQ(cipher.size(), 16);
    // Undo the block cipher alone: the block must be sixteen 0x10 bytes
    // chained with the vector.
    QAESEncryption ecb(QAESEncryption::AES_128, QAESEncryption::ECB, QAESEncryption::ZERO);
    // An ECB decode of one block followed by an XOR with the vector is exactly one CBC block
    // decrypt. Empty text padded with PKCS#7 gives 16 bytes of 0x10.
    QByteArray block = ecb.decode(cipher, defaultPayloadKey());
    const QByteArray iv = defaultPayloadIv();
    for (int i = 0; i < 16; ++i)
        block[i] = char(block[i] ^ iv[i]);
    EXPECT_EQ(block, QByteArray(16, '\x10'));
}

TEST(PayloadCipher, LengthsRoundTripsAndDeterminism)
{
    // base64 turns n bytes into 4 x ceil(n/3) characters: 16 bytes make 24, 32 make 44, 48 make
    // 64. Fifteen chars pad to 16 bytes, sixteen pad to 32. The 38-char JSON pads to 48 bytes,
    // which gives 64.
    struct Case
    {
        QString text;
        int base64Length;
    } cases[] = {
        {"", 24},
        {"a", 24},
        {QString(15, 'x'), 24},
        {QString(16, 'x'), 44},
        {QString(17, 'x'), 44},
        {QString::fromUtf8("你好, Zoë — ünïcödé"), 44},
        {"{\"cmdType\":101,\"data\":{\"token\":\"abc\"}}", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString enc = encryptString(c.text);
        EXPECT_EQ(enc.size(), c.base64Length);
        // The key and vector are fixed and no random vector is used, so equal text always encrypts
        // the same way.
        EXPECT_EQ(enc, encryptString(c.text));
        EXPECT_EQ(decryptString(enc), c.text);
    }
    EXPECT_NE(encryptString("a"), encryptString("b"));
}

TEST(PayloadCipher, DecryptSkipsForeignCharactersAndRejectsPartialBlocks)
{
    const QString enc = encryptString("hello world");
    QString noisy = enc;
    // CR, LF and '*' are not base64 characters; the decoder skips them and the text still
    // decrypts.
    noisy.insert(4, "\r\n*");
    EXPECT_EQ(decryptString(noisy), "hello world");

    // Empty text comes back empty. Twenty 'z' bytes survive base64 as 20 bytes, which is no whole
    // number of blocks, so the result is empty.
    EXPECT_EQ(decryptString(QString()), QString());
    EXPECT_EQ(decryptString(QString::fromLatin1(QByteArray(20, 'z').toBase64())), QString());
}

TEST(PayloadCipher, DecryptStopsAtZeroAndKeepsImplausiblePadding)
{
    // ZERO padding adds nothing to whole blocks, so the test controls every byte, trailing padding
    // included: 16 bytes in, one block out.
    auto encryptRaw = [](const QByteArray& plain) {
        QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::CBC, QAESEncryption::ZERO);
        return QString::fromLatin1(aes.encode(plain, defaultPayloadKey(), defaultPayloadIv()).toBase64());
    };
    // Last byte 0x20 is no padding count: nothing is cut.
    EXPECT_EQ(decryptString(encryptRaw("ABCDEFGHIJKLMNO ")), "ABCDEFGHIJKLMNO ");
    // A zero inside the text ends it.
    EXPECT_EQ(decryptString(encryptRaw(QByteArray("abc\0def", 7) + QByteArray(9, '\x09'))), "abc");
}

TEST(PayloadCipher, KeysComeFromSettingsWithBuiltInDefaults)
{
    // The built-in key and vector are restored at scope end even when an assertion returns early.
    DefaultKeysGuard guard;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString reference = encryptString("secret text");

    {
        // A settings file without cipher keys leaves the built-in key and vector in use, so the
        // output still matches the reference taken at 664.
        QSettings none(dir.filePath("none.ini"), QSettings::IniFormat);
        loadPayloadCipherKeys(none);
        EXPECT_EQ(encryptString("secret text"), reference);
    }
    {
        QSettings other(dir.filePath("other.ini"), QSettings::IniFormat);
        // A 19-character key and a 16-character vector; the test shows only that they change the
        // output and still round-trip.
        other.setValue("cipher/key", "0123456789abcdefXYZ");
        other.setValue("cipher/iv", "fedcba9876543210");
        loadPayloadCipherKeys(other);
        const QString enc = encryptString("secret text");
        EXPECT_NE(enc, reference);
        EXPECT_EQ(decryptString(enc), "secret text");
    }
    // A key too short for AES-128 must not be read past its end.
    setPayloadCipherKeys("short", defaultPayloadIv());
    EXPECT_EQ(encryptString("secret text"), QString());
    EXPECT_EQ(decryptString(reference), QString());
}
