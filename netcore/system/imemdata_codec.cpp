// Base64 (standard alphabet), base32 and base16 codecs of RFC 4648, and
// RC4 on a bare state box.
#include "system/imemdata.h"

#include <string.h>

//---------------------------------------------------------------------
// Base64
//---------------------------------------------------------------------
static const char ibase64_alphabet[] =
	"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup for the base64 alphabet, indexed by byte value. Alphabet bytes map to their
// position 0..63 and '=' maps to 0. Every other byte is -1, so the decoder can skip it.
struct ibase64_table {
	signed char value[256];
	ibase64_table()
	{
		memset(value, -1, sizeof(value));
		for (int i = 0; i < 64; i++) value[(unsigned char)ibase64_alphabet[i]] = (signed char)i;
		value[(unsigned char)'='] = 0;
	}
};

static const signed char *ibase64_decode_table(void)
{
	// A function-local static, built on the first call, so the table is filled before any decode
	// reads it.
	static const ibase64_table table;
	return table.value;
}

// Encodes size bytes as padded base64 into dst, adds a NUL, and returns the character count
// without the NUL. With a NULL src or dst it only returns a buffer size: the 4-per-3 output, plus
// one byte per 76 characters, plus one for the NUL. For example, size 10 gives m 16, and 16 +
// 15/76 + 1 = 17.
ilong ibase64_encode(const void *src, ilong size, char *dst)
{
	if (size <= 0) return 0;
	ilong m = 4 * ((size + 2) / 3);
	if (src == NULL || dst == NULL) return m + (m - 1) / 76 + 1;
	const unsigned char *s = (const unsigned char *)src;
	ilong k = 0, i = 0;
	for (; i + 3 <= size; i += 3) {
		IUINT32 word = ((IUINT32)s[i] << 16) | ((IUINT32)s[i + 1] << 8) | s[i + 2];
		dst[k++] = ibase64_alphabet[(word >> 18) & 63];
		dst[k++] = ibase64_alphabet[(word >> 12) & 63];
		dst[k++] = ibase64_alphabet[(word >> 6) & 63];
		dst[k++] = ibase64_alphabet[word & 63];
	}
	// One or two leftover bytes become a final four-character group padded with '='. For example,
	// size 4 leaves rest 1, which gives two alphabet characters and "==".
	ilong rest = size - i;
	if (rest > 0) {
		IUINT32 word = (IUINT32)s[i] << 16;
		if (rest == 2) word |= (IUINT32)s[i + 1] << 8;
		dst[k++] = ibase64_alphabet[(word >> 18) & 63];
		dst[k++] = ibase64_alphabet[(word >> 12) & 63];
		dst[k++] = (rest == 2) ? ibase64_alphabet[(word >> 6) & 63] : '=';
		dst[k++] = '=';
	}
	dst[k] = 0;
	return k;
}

// Decodes base64, skipping any byte outside the alphabet such as line breaks, and returns the
// count of bytes written. A negative size means src is NUL-terminated. With a NULL src or dst it
// returns an upper bound instead: size 8 gives ((8 + 7) / 4) * 3 = 9.
ilong ibase64_decode(const char *src, ilong size, void *dst)
{
	if (size == 0) return 0;
	if (size < 0) size = src ? (ilong)strlen(src) : 0;
	if (src == NULL || dst == NULL) return ((size + 7) / 4) * 3;
	const signed char *table = ibase64_decode_table();
	const unsigned char *s = (const unsigned char *)src;
	unsigned char *d = (unsigned char *)dst;
	int quad[4];
	int n = 0;
	ilong k = 0;
	for (ilong i = 0; i < size; i++) {
		int c = s[i];
		int value = table[c];
		if (value < 0) continue;
		// '=' after two sextets ends with a one-byte tail, and after three with a two-byte tail.
		// Decoding stops there, so anything after the padding is ignored.
		if (c == '=' && n == 2) {
			d[k++] = (unsigned char)((quad[0] << 2) | (quad[1] >> 4));
			return k;
		}
		if (c == '=' && n == 3) {
			d[k++] = (unsigned char)((quad[0] << 2) | (quad[1] >> 4));
			d[k++] = (unsigned char)(((quad[1] & 15) << 4) | (quad[2] >> 2));
			return k;
		}
		quad[n++] = value;
		// Four sextets hold 24 bits, which are unpacked as three bytes from the high end.
		if (n == 4) {
			d[k++] = (unsigned char)((quad[0] << 2) | (quad[1] >> 4));
			d[k++] = (unsigned char)(((quad[1] & 15) << 4) | (quad[2] >> 2));
			d[k++] = (unsigned char)(((quad[2] & 3) << 6) | quad[3]);
			n = 0;
		}
	}
	// A trailing group that is neither complete nor ended by '=' is dropped.
	return k;
}

//---------------------------------------------------------------------
// Base32
//---------------------------------------------------------------------
static const char ibase32_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Same contract as ibase64_encode, with 8 characters per 5 bytes. When only sizing, size 6 gives m
// 16 and a bound of 17.
ilong ibase32_encode(const void *src, ilong size, char *dst)
{
	if (size <= 0) return 0;
	ilong m = 8 * ((size + 4) / 5);
	if (src == NULL || dst == NULL) return m + (m - 1) / 76 + 1;
	const unsigned char *s = (const unsigned char *)src;
	IUINT32 buffer = 0;
	int bits = 0;
	ilong k = 0;
	for (ilong i = 0; i < size; i++) {
		// At most 12 bits are pending here (4 left over plus 8 new), so the 16-bit mask drops only
		// bits that were already written out.
		buffer = ((buffer << 8) | s[i]) & 0xFFFF;
		bits += 8;
		while (bits >= 5) {
			IUINT32 word = (buffer >> (bits - 5)) & 31;
			IASSERT(word < 32);
			dst[k++] = ibase32_alphabet[word];
			bits -= 5;
		}
	}
	// The last 1..4 pending bits are shifted left and padded with zero bits to make a full 5-bit
	// group.
	if (bits > 0) {
		IUINT32 word = (buffer << (5 - bits)) & 31;
		IASSERT(word < 32);
		dst[k++] = ibase32_alphabet[word];
	}
	while (k % 8 != 0) dst[k++] = '=';
	dst[k] = 0;
	return k;
}

// Maps base32 characters to 0..31 and accepts lower case too. -1 marks bytes the decoder skips,
// '=' among them.
static int ibase32_value(int c)
{
	if (c >= 'A' && c <= 'Z') return c - 'A';
	if (c >= 'a' && c <= 'z') return c - 'a';
	if (c >= '2' && c <= '7') return c - '2' + 26;
	return -1;
}

ilong ibase32_decode(const char *src, ilong size, void *dst)
{
	if (size == 0) return 0;
	if (size < 0) size = src ? (ilong)strlen(src) : 0;
	// Sizing only: 5 bytes per 8 characters, rounded up with slack.
	if (src == NULL || dst == NULL) return ((size + 15) / 8) * 5;
	const unsigned char *s = (const unsigned char *)src;
	unsigned char *d = (unsigned char *)dst;
	IUINT32 buffer = 0;
	int bits = 0;
	ilong k = 0;
	for (ilong i = 0; i < size; i++) {
		int value = ibase32_value(s[i]);
		if (value < 0) continue;
		// 13 bits are enough, since at most 7 bits are pending before the 5 new ones.
		buffer = ((buffer << 5) | (IUINT32)value) & 0x1FFF;
		bits += 5;
		if (bits >= 8) {
			d[k++] = (unsigned char)(buffer >> (bits - 8));
			bits -= 8;
		}
	}
	// leftover bits of an unfinished byte are dropped, not stored past
	// the bytes reported
	return k;
}

//---------------------------------------------------------------------
// Base16
//---------------------------------------------------------------------
ilong ibase16_encode(const void *src, ilong size, char *dst)
{
	static const char hex[] = "0123456789ABCDEF";
	// Writes uppercase hex with no NUL terminator. It returns 2 * size, both when writing and when
	// only sizing with a NULL pointer.
	if (size < 1) return 0;
	if (src == NULL || dst == NULL) return 2 * size;
	const unsigned char *s = (const unsigned char *)src;
	for (ilong i = 0; i < size; i++) {
		dst[2 * i] = hex[s[i] >> 4];
		dst[2 * i + 1] = hex[s[i] & 15];
	}
	return 2 * size;
}

static int ibase16_value(int c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	return -1;
}

ilong ibase16_decode(const char *src, ilong size, void *dst)
{
	if (size == 0) return 0;
	if (size < 0) size = src ? (ilong)strlen(src) : 0;
	if (src == NULL || dst == NULL) return size / 2;
	const unsigned char *s = (const unsigned char *)src;
	unsigned char *d = (unsigned char *)dst;
	// high holds a first nibble until its partner arrives, and -1 means none is waiting. A lone
	// last digit is therefore dropped.
	int high = -1;
	ilong k = 0;
	for (ilong i = 0; i < size; i++) {
		int value = ibase16_value(s[i]);
		// Non-hex bytes are skipped without breaking a pair, so "4 1" decodes like "41".
		if (value < 0) continue;
		if (high < 0) {
			high = value;
		} else {
			d[k++] = (unsigned char)((high << 4) | value);
			high = -1;
		}
	}
	return k;
}

//---------------------------------------------------------------------
// RC4 on a bare box
//---------------------------------------------------------------------
void icrypt_rc4_init(unsigned char *box, int *x, int *y, const unsigned char *key, ilong keylen)
{
	// A missing or empty key marks the state with x and y of -1, which icrypt_rc4_crypt treats as
	// a plain copy.
	if (key == NULL || keylen <= 0) {
		*x = -1;
		*y = -1;
		return;
	}
	for (int i = 0; i < 256; i++) box[i] = (unsigned char)i;
	int j = 0;
	// Key schedule: each of the 256 steps swaps box[i] with box[j], taking key bytes in turn by i
	// % keylen.
	for (int i = 0; i < 256; i++) {
		j = (j + box[i] + key[i % keylen]) & 255;
		unsigned char t = box[i];
		box[i] = box[j];
		box[j] = t;
	}
	*x = 0;
	*y = 0;
}

// The same XOR serves to encrypt and to decrypt. The keystream continues from the saved x and y,
// which are stored back, so consecutive calls act as one stream.
void icrypt_rc4_crypt(unsigned char *box, int *x, int *y, const unsigned char *src,
	unsigned char *dst, ilong size)
{
	if (size <= 0) return;
	if (*x < 0 || *y < 0) {
		// memmove rather than memcpy, because src and dst may overlap.
		if (src != dst) memmove(dst, src, (size_t)size);
		return;
	}
	int a = *x, b = *y;
	for (ilong i = 0; i < size; i++) {
		a = (a + 1) & 255;
		b = (b + box[a]) & 255;
		unsigned char t = box[a];
		box[a] = box[b];
		box[b] = t;
		dst[i] = (unsigned char)(src[i] ^ box[(box[a] + box[b]) & 255]);
	}
	*x = a;
	*y = b;
}
