// The questionnaire link encoder: keystream order, bounded Base64 output
// and the truncation of long sources.
#include "component/inimanager.h"
#include "component/questionnaireencoder.h"
#include "platform/osutil.h"

#include "support/launcher_app.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// scrambleTable reports its length through n, and the index wraps modulo n, so any 64-bit counter
// selects an entry. For example, i = n + 3 selects t[3].
quint32 tableAt(quint64 i)
{
    int n = 0;
    const quint32* t = scrambleTable(&n);
    return t[i % quint64(n)];
}

// The buffer is capacity bytes plus 8 spare, all filled with '#', and a negative capacity is
// treated as 0 for sizing. On success the text is read up to the first zero, so it relies on the
// encoder writing one. On failure an empty string is returned.
std::string encode(const std::string& src, unsigned seed, int capacity, int* result)
{
    std::vector<char> out(size_t(capacity > 0 ? capacity : 0) + 8, '#');
    *result = scrambleToBase64(out.data(), capacity, src.c_str(), seed);
    return *result ? std::string(out.data()) : std::string();
}

}  // namespace

TEST(XorScramble, KeystreamPerWordAndTail)
{
    const unsigned seed = 7;
    // Short buffers see only the tail step: bytes of seed ^ table[R].
    for (unsigned len = 1; len <= 3; ++len) {
        SCOPED_TRACE(len);
        unsigned char buf[3] = {0, 0, 0};
        xorScramble(len, buf, seed);
        // With no full word, the key is seed XOR table[len], and byte i takes bits 8i to 8i+7. For
        // len = 2, the two bytes are the low two bytes of 7 ^ tableAt(2).
        const quint32 k = seed ^ tableAt(len);
        for (unsigned i = 0; i < len; ++i)
            EXPECT_EQ(buf[i], quint8(k >> (8 * i)));
    }
    // Two words and one tail byte: the word counter runs downwards, so the
    // first word draws at seed + 1 and the second at key1 + 0.
    unsigned char buf[9] = {};
    xorScramble(9, buf, seed);
    // Nine bytes give two words and a one-byte tail. Each word key feeds the next lookup, and the
    // tail XORs the last word key with table[1], where 1 is the tail length. Words are stored low
    // byte first.
    const quint32 k1 = tableAt(seed + 1) + kScrambleAddend;
    const quint32 k2 = tableAt(k1) + kScrambleAddend;
    const quint32 tail = k2 ^ tableAt(1);
    const quint8 expected[9] = {quint8(k1), quint8(k1 >> 8), quint8(k1 >> 16), quint8(k1 >> 24),
                                quint8(k2), quint8(k2 >> 8), quint8(k2 >> 16), quint8(k2 >> 24),
                                quint8(tail)};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(buf[i], expected[i]) << i;
}

TEST(XorScramble, SecondPassRestoresEveryLength)
{
    // Lengths 0 to 13 cover the empty case, tail-only buffers, exact words (4, 8, 12) and words
    // with a tail. Only lengths of 4 or more must change on the first pass, since a short tail's
    // key bytes could be zero.
    for (unsigned len = 0; len <= 13; ++len) {
        QByteArray data = QByteArray("questionnaire text").left(int(len));
        const QByteArray original = data;
        xorScramble(len, reinterpret_cast<unsigned char*>(data.data()), 0xDEADBEEFu);
        if (len >= 4) {
            EXPECT_NE(data, original) << len;
        }
        xorScramble(len, reinterpret_cast<unsigned char*>(data.data()), 0xDEADBEEFu);
        EXPECT_EQ(data, original) << len;
    }
}

TEST(EncodeBase64Bounded, CapacityAndTermination)
{
    // Source bytes 'f', 'o', 'o', 'b'. Three bytes make 4 characters: capacity 3 fails, capacity 4
    // fits the text with no zero after it, and capacity 5 adds the zero. Four bytes make 8
    // characters with padding, so capacity 7 fails. Length 0 with capacity 0 succeeds and writes
    // nothing.
    const unsigned char src[] = {'f', 'o', 'o', 'b'};
    struct Case
    {
        int length;
        int capacity;
        int ok;
        const char* text;
        bool terminated;
    } cases[] = {
        {0, 0, 1, "", false},
        {3, 3, 0, nullptr, false},
        {3, 4, 1, "Zm9v", false},
        {3, 5, 1, "Zm9v", true},
        {4, 8, 1, "Zm9vYg==", false},
        {4, 7, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << "/" << c.capacity);
        char out[16];
        std::fill(out, out + 16, '#');
        int written = -1;
        ASSERT_EQ(encodeBase64Bounded(src, c.length, out, c.capacity, &written), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(std::string(out, size_t(written)), c.text);
        // The byte just after the text shows whether a terminating zero was written: '\0' if so,
        // or the untouched '#' fill.
        EXPECT_EQ(out[written], c.terminated ? '\0' : '#');
    }
    int written = 0;
    char out[8];
    // A null source or a null output fails even when the lengths would fit.
    EXPECT_EQ(encodeBase64Bounded(nullptr, 0, out, 8, &written), 0);
    EXPECT_EQ(encodeBase64Bounded(src, 3, nullptr, 8, &written), 0);
}

TEST(ScrambleToBase64, NeedsRoomForTheTerminatingZero)
{
    int ok = 0;
    // An empty source still needs one byte for the zero, so capacity 1 succeeds and capacity 0
    // fails.
    EXPECT_EQ(encode("", 1, 1, &ok), "");
    EXPECT_EQ(ok, 1);
    encode("", 1, 0, &ok);
    EXPECT_EQ(ok, 0);

    // Six bytes encode to exactly 8 characters.
    encode("abcdef", 1, 8, &ok);
    // Six bytes are two 3-byte groups, which make 8 characters. Capacity 8 leaves no room for the
    // zero, while capacity 9 does.
    EXPECT_EQ(ok, 0);
    const std::string text = encode("abcdef", 1, 9, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(text.size(), 8u);

    // Decoding and scrambling again gives the source back.
    QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(text));
    // xorScramble undoes itself with the same seed, so decoding and scrambling once more with seed
    // 1 gives the plain text back. This shows scrambleToBase64 scrambles first and then encodes.
    xorScramble(unsigned(raw.size()), reinterpret_cast<unsigned char*>(raw.data()), 1);
    EXPECT_EQ(raw, "abcdef");
}

TEST(ScrambleToBase64, LongSourceIsCutTo1023Bytes)
{
    std::string longText(1500, 'q');
    for (size_t i = 0; i < longText.size(); ++i)
        longText[i] = char('a' + i % 26);
    int ok = 0;
    const std::string whole = encode(longText, 42, 4096, &ok);
    ASSERT_EQ(ok, 1);
    // The 1500-byte source and its first 1023 bytes encode the same, so everything past byte 1023
    // is dropped.
    EXPECT_EQ(whole, encode(longText.substr(0, 1023), 42, 4096, &ok));
    // 1023 = 3 × 341, so the cut source makes 341 full groups, which is 1364 characters with no
    // padding.
    EXPECT_EQ(whole.size(), 4u * 341);
}

TEST(ScrambleToBase64, FixedOutputForTheQuestionnaireSite)
{
    // The site undoes this with the same table and addend: a change of
    // either breaks every link already handed out.
    int ok = 0;
    const std::string text =
        encode("alice|Intel(R)Core(TM)i7|GeForceGTX1060,|15.5G", kDefaultQuestionnaireSeed, 256, &ok);
    ASSERT_EQ(ok, 1);
    // The pinned text also depends on kDefaultQuestionnaireSeed, so changing the default seed
    // changes it as well.
    EXPECT_EQ(text, "fVjvicvK+9mIqrftc3uUmWj9EUP/GO6UgIi+g91D5MYHlw1K/+gRLc4Aso34JA==");
}

TEST(QuestionnaireSeed, SettingOverridesTheBuiltInSeed)
{
    launcherTestApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME and the program folder both point into a fresh temporary folder, which holds
    // no saved seed at the start, so the first check sees the built-in value.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    OSUtil::overrideAppDirForTesting(dir.path());

    EXPECT_EQ(questionnaireSeed(), kDefaultQuestionnaireSeed);
    IniManager::CommInstance()->setValue("questionnaire/seed", "0x1234");
    // The setting is parsed with a 0x prefix as hexadecimal. Text that is not a number falls back
    // to the built-in seed rather than to 0.
    EXPECT_EQ(questionnaireSeed(), 0x1234u);
    IniManager::CommInstance()->setValue("questionnaire/seed", "not a number");
    EXPECT_EQ(questionnaireSeed(), kDefaultQuestionnaireSeed);

    OSUtil::overrideAppDirForTesting(QString());
    // An unset variable is unset again rather than set to an empty value, which keeps the two
    // cases apart.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}
