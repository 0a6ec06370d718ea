// Tagged values, the string operations on them, string lists and their
// CSV row form.
#include "system/imemdata.h"

#include <string.h>

//---------------------------------------------------------------------
// Storage
//---------------------------------------------------------------------
static iulong it_blocksize(iulong need)
{
	// Smallest power of two not below need, and at least 8; for example, need 21 gives 32.
	iulong size = 8;
	while (size < need) size <<= 1;
	return size;
}

int it_sresize(IVALUE *v, iulong size)
{
	// Sets the length to size, keeps the first min(old, new) bytes and always writes a NUL at
	// size. Short strings live in place, with tu.p pointing at param. Longer ones use a heap block
	// whose capacity is kept in param.
	IASSERT(it_type(v) == ITYPE_STR);
	iulong need = size + 1;
	if (it_inplace(v)) {
		// Leaving the in-place buffer copies the current bytes into a new power-of-two block.
		if (need > IT_INPLACE) {
			iulong blocksize = it_blocksize(need);
			char *block = (char *)ikmem_malloc((size_t)blocksize);
			if (block) memcpy(block, v->tu.p, (size_t)v->size);
			v->tu.p = block;
			IASSERT(it_ptr(v));
			v->param = (ilong)blocksize;
		}
	} else {
		// a borrowed string has no block to resize
		IASSERT(v->param > 0);
		iulong capacity = (iulong)v->param;
		// The kept bytes pass through keep, because the block is freed before param becomes the
		// storage again.
		if (need <= IT_INPLACE) {
			char keep[IT_INPLACE];
			iulong n = v->size < size ? v->size : size;
			memcpy(keep, v->tu.p, (size_t)n);
			ikmem_free(v->tu.p);
			v->tu.p = &v->param;
			memcpy(v->tu.p, keep, (size_t)n);
		} else if (need > capacity || need <= capacity / 2) {
			iulong blocksize = it_blocksize(need);
			v->tu.p = ikmem_realloc(v->tu.p, (size_t)blocksize);
			IASSERT(it_ptr(v));
			v->param = (ilong)blocksize;
		}
	}
	it_str(v)[size] = 0;
	v->size = size;
	// Any change of contents drops the cached hash, so the next hash is computed afresh.
	v->rehash = 0;
	return 0;
}

// Turns any value into an empty string, keeping its ref.
static void it_makestr(IVALUE *v)
{
	// Other types are reset to an empty string, with ref saved across it_init.
	if (v->type == ITYPE_STR) return;
	ilong ref = v->ref;
	it_init(v, ITYPE_STR);
	v->ref = ref;
}

static int it_inside(const IVALUE *v, const char *p)
{
	// True when p lies within the string's bytes or at its end, meaning the source aliases dst.
	iulong base = (iulong)it_str(v);
	return (iulong)p >= base && (iulong)p <= base + v->size;
}

// dst = n bytes at p; p may point into dst itself.
static void it_setbytes(IVALUE *dst, const char *p, iulong n)
{
	// An aliased source is moved to the front first, because it_sresize may free or move the block
	// p points into. The resize then keeps those leading n bytes.
	if (n > 0 && it_inside(dst, p)) {
		memmove(it_str(dst), p, (size_t)n);
		it_sresize(dst, n);
		return;
	}
	it_sresize(dst, n);
	if (n > 0) memcpy(it_str(dst), p, (size_t)n);
}

// Appends n bytes at p; p may point into dst itself.
static void it_appendbytes(IVALUE *dst, const char *p, iulong n)
{
	if (n == 0) return;
	iulong old = dst->size;
	if (it_inside(dst, p)) {
		// The offset survives the resize, while the pointer may not.
		iulong offset = (iulong)(p - it_str(dst));
		it_sresize(dst, old + n);
		memmove(it_str(dst) + old, it_str(dst) + offset, (size_t)n);
		return;
	}
	it_sresize(dst, old + n);
	memcpy(it_str(dst) + old, p, (size_t)n);
}

void it_cpy(IVALUE *dst, const IVALUE *src)
{
	// Copying a value onto itself does nothing. A string source is copied byte by byte into dst's
	// own storage. Any other type releases dst's block and takes src's fields, keeping dst's ref.
	if (dst == src) return;
	if (src->type == ITYPE_STR) {
		it_makestr(dst);
		it_setbytes(dst, it_str(src), src->size);
		dst->rehash = 0;
		return;
	}
	ilong ref = dst->ref;
	if (it_hasblock(dst)) ikmem_free(dst->tu.p);
	*dst = *src;
	dst->ref = ref;
}

int it_cmp(const IVALUE *a, const IVALUE *b)
{
	// Tests equality only: 0 when type and contents match, otherwise 1, never an order. Values of
	// any other type are equal whenever their types match. Floats use ==, so a NaN never equals
	// itself.
	if (a->type != b->type) return 1;
	switch (a->type) {
	case ITYPE_INT: return a->tu.l == b->tu.l ? 0 : 1;
	case ITYPE_FLOAT: return a->tu.f == b->tu.f ? 0 : 1;
	case ITYPE_PTR: return a->tu.p == b->tu.p ? 0 : 1;
	case ITYPE_STR:
		if (a->size != b->size) return 1;
		return memcmp(a->tu.p, b->tu.p, (size_t)a->size) == 0 ? 0 : 1;
	default: return 0;
	}
}

void it_strcpyc(IVALUE *v, const char *text, ilong size)
{
	// A negative size means text is NUL-terminated. v becomes a string first, whatever it held
	// before.
	if (size < 0) size = (ilong)strlen(text);
	it_makestr(v);
	it_setbytes(v, text, (iulong)size);
}

void it_strcat(IVALUE *v, const IVALUE *src)
{
	IASSERT(it_type(v) == ITYPE_STR);
	IASSERT(it_type(src) == ITYPE_STR);
	it_appendbytes(v, it_str(src), src->size);
}

void it_strcatc(IVALUE *v, const char *text, ilong size)
{
	IASSERT(it_type(v) == ITYPE_STR);
	if (size < 0) size = (ilong)strlen(text);
	it_appendbytes(v, text, (iulong)size);
}

void it_strcatc2(IVALUE *v, const char *text)
{
	it_strcatc(v, text, -1);
}

//---------------------------------------------------------------------
// String operations
//---------------------------------------------------------------------
static ilong it_index(ilong index, ilong length)
{
	// Negative indexes count from the end and clamp at 0, so -2 with length 5 gives 3. Large
	// indexes pass through unchanged and callers cap them.
	if (index < 0) {
		index += length;
		if (index < 0) index = 0;
	}
	return index;
}

static inline int it_fold(int c)
{
	return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Copies src[start, endup) into dst, and either end may be negative: "hello" with start -3 and
// endup -1 gives "ll". A NULL src or an empty range leaves dst empty.
IVALUE *it_strsub(const IVALUE *src, IVALUE *dst, ilong start, ilong endup)
{
	if (dst == NULL) return NULL;
	IASSERT(it_type(dst) == ITYPE_STR);
	if (src == NULL) {
		it_sresize(dst, 0);
		return dst;
	}
	IASSERT(it_type(src) == ITYPE_STR);
	ilong length = (ilong)src->size;
	start = it_index(start, length);
	endup = it_index(endup, length);
	if (endup > length) endup = length;
	if (start >= endup) {
		it_sresize(dst, 0);
		return dst;
	}
	it_setbytes(dst, it_str(src) + start, (iulong)(endup - start));
	return dst;
}

// Compares src from start with all of str, byte by byte as signed char, so bytes above 0x7F sort
// before ASCII. A proper prefix sorts first. incase folds only a..z.
int it_strcmpx(const IVALUE *src, const IVALUE *str, ilong start, int incase)
{
	IASSERT(it_type(src) == ITYPE_STR);
	IASSERT(it_type(str) == ITYPE_STR);
	ilong length = (ilong)src->size;
	start = it_index(start, length);
	if (start > length) start = length;
	const char *a = it_str(src) + start;
	const char *b = it_str(str);
	ilong na = length - start, nb = (ilong)str->size;
	ilong n = na < nb ? na : nb;
	for (ilong i = 0; i < n; i++) {
		int ca = (signed char)a[i], cb = (signed char)b[i];
		if (incase) {
			ca = it_fold(ca);
			cb = it_fold(cb);
		}
		if (ca != cb) return ca < cb ? -1 : 1;
	}
	if (na == nb) return 0;
	return na > nb ? 1 : -1;
}

int it_strcmp(const IVALUE *src, const IVALUE *str, ilong start)
{
	return it_strcmpx(src, str, start, 0);
}

int it_stricmp(const IVALUE *src, const IVALUE *str, ilong start)
{
	return it_strcmpx(src, str, start, 1);
}

int it_strcmpc(const IVALUE *src, const char *text, ilong start)
{
	IVALUE str;
	it_strref(&str, text, -1);
	return it_strcmpx(src, &str, start, 0);
}

int it_stricmpc(const IVALUE *src, const char *text, ilong start)
{
	IVALUE str;
	it_strref(&str, text, -1);
	return it_strcmpx(src, &str, start, 1);
}

// Matches n bytes at s and t, folding only ASCII letters when incase is set.
static int it_matchat(const char *s, const char *t, ilong n, int incase)
{
	if (!incase) return memcmp(s, t, (size_t)n) == 0;
	for (ilong i = 0; i < n; i++) {
		if (it_fold((unsigned char)s[i]) != it_fold((unsigned char)t[i])) return 0;
	}
	return 1;
}

// Finds str inside src[start, endup) and returns the lowest match position, or the highest with
// reverse, or -1 when none fits. For "abcabc" and "bc" over 0..6, forward gives 1 and reverse
// gives 4.
ilong it_strfindx(const IVALUE *src, const IVALUE *str, ilong start, ilong endup,
	int incase, int reverse)
{
	IASSERT(it_type(src) == ITYPE_STR);
	IASSERT(it_type(str) == ITYPE_STR);
	ilong length = (ilong)src->size;
	ilong n = (ilong)str->size;
	start = it_index(start, length);
	endup = it_index(endup, length);
	if (endup > length) endup = length;
	if (length < start + n || start >= endup) return -1;
	// last is the final start where a full match still ends within endup.
	ilong last = endup - n;
	const char *s = it_str(src), *t = it_str(str);
	if (!reverse) {
		for (ilong p = start; p <= last; p++) {
			if (it_matchat(s + p, t, n, incase)) return p;
		}
	} else {
		for (ilong p = last; p >= start; p--) {
			if (it_matchat(s + p, t, n, incase)) return p;
		}
	}
	return -1;
}

ilong it_strfind(const IVALUE *src, const IVALUE *str, ilong start, ilong endup)
{
	return it_strfindx(src, str, start, endup, 0, 0);
}

ilong it_strfindi(const IVALUE *src, const IVALUE *str, ilong start, ilong endup)
{
	return it_strfindx(src, str, start, endup, 1, 0);
}

ilong it_strfindr(const IVALUE *src, const IVALUE *str, ilong start, ilong endup)
{
	return it_strfindx(src, str, start, endup, 0, 1);
}

ilong it_strfindri(const IVALUE *src, const IVALUE *str, ilong start, ilong endup)
{
	return it_strfindx(src, str, start, endup, 1, 1);
}

ilong it_strfind2(const IVALUE *src, const IVALUE *str, ilong start)
{
	return it_strfindx(src, str, start, (ilong)it_size(src), 0, 0);
}

ilong it_strfindi2(const IVALUE *src, const IVALUE *str, ilong start)
{
	return it_strfindx(src, str, start, (ilong)it_size(src), 1, 0);
}

ilong it_strfindc(const IVALUE *src, const char *text, ilong start, ilong endup)
{
	IVALUE str;
	it_strref(&str, text, -1);
	return it_strfindx(src, &str, start, endup, 0, 0);
}

ilong it_strfindic(const IVALUE *src, const char *text, ilong start, ilong endup)
{
	IVALUE str;
	it_strref(&str, text, -1);
	return it_strfindx(src, &str, start, endup, 1, 0);
}

ilong it_strfindc2(const IVALUE *src, const char *text, ilong start)
{
	return it_strfindc(src, text, start, (ilong)it_size(src));
}

ilong it_strfindic2(const IVALUE *src, const char *text, ilong start)
{
	return it_strfindic(src, text, start, (ilong)it_size(src));
}

// Cuts one token from src, starting at *pos and ending at the first byte that is in sep, and moves
// *pos past that separator. A NULL pos copies the whole string. For "a,b," and ",", the tokens are
// "a" (pos 2), "b" (pos 4), "" (pos 5), then -3 because 5 > 4.
int it_strsep(const IVALUE *src, ilong *pos, IVALUE *dst, const IVALUE *sep)
{
	if (src == NULL || dst == NULL) return -1;
	if (it_type(src) != ITYPE_STR || it_type(dst) != ITYPE_STR) return -2;
	if (pos == NULL) {
		it_cpy(dst, src);
		return 0;
	}
	IASSERT(it_type(sep) == ITYPE_STR);
	ilong length = (ilong)src->size;
	ilong start = it_index(*pos, length);
	// A *pos equal to the length still yields one empty token; only a *pos past it ends the scan.
	if (start > length) {
		it_sresize(dst, 0);
		return -3;
	}
	const char *s = it_str(src);
	ilong end = start;
	while (end < length && memchr(it_str(sep), s[end], (size_t)sep->size) == NULL) end++;
	*pos = end + 1;
	it_setbytes(dst, s + start, (iulong)(end - start));
	return 0;
}

int it_strsepc(const IVALUE *src, ilong *pos, IVALUE *dst, const char *sep)
{
	IVALUE set;
	it_strref(&set, sep, -1);
	return it_strsep(src, pos, dst, &set);
}

// Removes leading and trailing bytes that appear in delim, so " x " with " " gives "x". A
// non-string is returned untouched.
IVALUE *it_strstrip(IVALUE *str, const IVALUE *delim)
{
	if (it_type(str) != ITYPE_STR) return str;
	IASSERT(it_type(delim) == ITYPE_STR);
	const char *set = it_str(delim);
	size_t setsize = (size_t)delim->size;
	char *s = it_str(str);
	iulong start = 0, end = str->size;
	while (start < end && memchr(set, s[start], setsize) != NULL) start++;
	while (end > start && memchr(set, s[end - 1], setsize) != NULL) end--;
	if (start > 0) memmove(s, s + start, (size_t)(end - start));
	it_sresize(str, end - start);
	return str;
}

IVALUE *it_strstripc(IVALUE *str, const char *delim)
{
	IVALUE set;
	it_strref(&set, delim, -1);
	return it_strstrip(str, &set);
}

// A nonzero change lowercases ASCII letters and zero uppercases them. Other bytes stay as they
// are.
IVALUE *it_strcase(IVALUE *src, int change)
{
	IASSERT(it_type(src) == ITYPE_STR);
	char *s = it_str(src);
	for (iulong i = 0; i < src->size; i++) {
		char c = s[i];
		if (change && c >= 'A' && c <= 'Z') s[i] = (char)(c - 'A' + 'a');
		else if (!change && c >= 'a' && c <= 'z') s[i] = (char)(c - 'a' + 'A');
	}
	src->rehash = 0;
	return src;
}

IVALUE *it_strappendl(IVALUE *src, ilong val, int radix)
{
	IASSERT(it_type(src) == ITYPE_STR);
	// 72 bytes is room for 64 binary digits plus a sign and a NUL.
	char digits[72];
	illtoa((IINT64)val, digits, radix);
	it_strcatc(src, digits, -1);
	return src;
}

IVALUE *it_strappendul(IVALUE *src, iulong val, int radix)
{
	IASSERT(it_type(src) == ITYPE_STR);
	char digits[72];
	iulltoa((IUINT64)val, digits, radix);
	it_strcatc(src, digits, -1);
	return src;
}

IVALUE *it_strsetl(IVALUE *src, ilong val, int radix)
{
	IASSERT(it_type(src) == ITYPE_STR);
	it_sresize(src, 0);
	return it_strappendl(src, val, radix);
}

IVALUE *it_strsetul(IVALUE *src, iulong val, int radix)
{
	IASSERT(it_type(src) == ITYPE_STR);
	it_sresize(src, 0);
	return it_strappendul(src, val, radix);
}

// Pads on the right with fill up to width. A string already that long is left alone.
IVALUE *it_strljust(IVALUE *src, iulong width, char fill)
{
	IASSERT(it_type(src) == ITYPE_STR);
	iulong length = src->size;
	if (length < width) {
		it_sresize(src, width);
		memset(it_str(src) + length, fill, (size_t)(width - length));
	}
	return src;
}

IVALUE *it_strrjust(IVALUE *src, iulong width, char fill)
{
	IASSERT(it_type(src) == ITYPE_STR);
	iulong length = src->size;
	if (length < width) {
		it_sresize(src, width);
		char *s = it_str(src);
		// The text moves to the end first, so the fill written at the front does not overwrite it.
		memmove(s + (width - length), s, (size_t)length);
		memset(s, fill, (size_t)(width - length));
	}
	return src;
}

IVALUE *it_strmiddle(IVALUE *src, iulong width, char fill)
{
	IASSERT(it_type(src) == ITYPE_STR);
	iulong length = src->size;
	if (length < width) {
		// Half the padding goes after the text and the rest, including an odd byte, before it.
		// "ab" at width 7 becomes 3 fill bytes, "ab", then 2 fill bytes.
		it_strljust(src, length + (width - length) / 2, fill);
		it_strrjust(src, width, fill);
	}
	return src;
}

// Writes src into out with up to count non-overlapping occurrences of old replaced by news,
// scanning left to right. A negative count replaces all. Returns NULL if any argument is missing
// or not a string.
IVALUE *it_replace(const IVALUE *src, IVALUE *out, const IVALUE *old,
	const IVALUE *news, ilong count)
{
	if (src == NULL || out == NULL || old == NULL || news == NULL) return NULL;
	if (it_type(src) != ITYPE_STR || it_type(out) != ITYPE_STR ||
		it_type(old) != ITYPE_STR || it_type(news) != ITYPE_STR) {
		return NULL;
	}
	if (count == 0 || old->size == 0) {
		// an empty pattern would match forever; leave the text as it is
		it_cpy(out, src);
		return out;
	}
	// For a one-byte pattern and a one-byte replacement, the bytes are swapped in a copy without
	// rebuilding the string.
	if (old->size == 1 && news->size == 1) {
		it_cpy(out, src);
		char from = it_str(old)[0], to = it_str(news)[0];
		char *s = it_str(out);
		ilong done = 0;
		for (iulong i = 0; i < out->size; i++) {
			if (s[i] != from) continue;
			s[i] = to;
			if (count > 0 && ++done >= count) break;
		}
		out->rehash = 0;
		return out;
	}

	// work from copies of whatever `out` is about to overwrite
	IVALUE tsrc, told, tnew;
	it_init(&tsrc, ITYPE_STR);
	it_init(&told, ITYPE_STR);
	it_init(&tnew, ITYPE_STR);
	// out is emptied below, so any argument that is out itself is read from a temporary copy
	// instead.
	if (src == out) {
		it_cpy(&tsrc, src);
		src = &tsrc;
	}
	if (old == out) {
		it_cpy(&told, old);
		old = &told;
	}
	if (news == out) {
		it_cpy(&tnew, news);
		news = &tnew;
	}

	it_sresize(out, 0);
	ilong length = (ilong)src->size;
	ilong p = 0, done = 0;
	while (count < 0 || done < count) {
		ilong at = it_strfind(src, old, p, length);
		if (at < 0) break;
		it_appendbytes(out, it_str(src) + p, (iulong)(at - p));
		it_appendbytes(out, it_str(news), news->size);
		// Resuming after the whole match keeps occurrences from overlapping: "aaa" with pattern
		// "aa" has one replacement.
		p = at + (ilong)old->size;
		done++;
	}
	it_appendbytes(out, it_str(src) + p, (iulong)(length - p));

	it_destroy(&tsrc);
	it_destroy(&told);
	it_destroy(&tnew);
	return out;
}

//---------------------------------------------------------------------
// String lists
//---------------------------------------------------------------------
static IVALUE *istring_list_value_new(void)
{
	IVALUE *v = (IVALUE *)ikmem_malloc(sizeof(IVALUE));
	if (v) it_init(v, ITYPE_NONE);
	return v;
}

static void istring_list_value_free(IVALUE *v)
{
	it_destroy(v);
	ikmem_free(v);
}

static void istring_list_sync(ISTRINGLIST *strings, ilong count)
{
	// shrinking never reallocates, so this cannot fail
	iv_resize(strings->vector, (size_t)count * sizeof(IVALUE *));
	strings->values = (IVALUE **)strings->vector->data;
	strings->count = count;
}

ISTRINGLIST *istring_list_new(void)
{
	ISTRINGLIST *strings = (ISTRINGLIST *)ikmem_malloc(sizeof(ISTRINGLIST));
	if (strings == NULL) return NULL;
	strings->vector = iv_create();
	if (strings->vector == NULL) {
		ikmem_free(strings);
		return NULL;
	}
	strings->values = NULL;
	memset(&strings->none, 0, sizeof(strings->none));
	strings->count = 0;
	return strings;
}

void istring_list_delete(ISTRINGLIST *strings)
{
	if (strings == NULL) return;
	istring_list_clear(strings);
	iv_delete(strings->vector);
	ikmem_free(strings);
}

// Makes room for one new element at `pos` and returns it (type none).
static int istring_list_slot(ISTRINGLIST *strings, ilong pos, IVALUE **slot)
{
	// A negative pos counts from the slot after the end: -1 appends and -2 inserts before the last
	// element. A pos past the end pads the gap with none values; count 2 and pos 5 give none at
	// 2..4, the element at 5, and count 6.
	ilong count = strings->count;
	if (pos < 0) {
		pos = count + 1 + pos;
		if (pos < 0) pos = 0;
	}
	ilong newcount = pos >= count ? pos + 1 : count + 1;
	if (iv_resize(strings->vector, (size_t)newcount * sizeof(IVALUE *)) != 0) return -1;
	IVALUE **values = (IVALUE **)strings->vector->data;
	strings->values = values;
	for (ilong i = count; i < pos; i++) {
		values[i] = istring_list_value_new();
		// Any failed allocation frees the padding made so far and restores the old count. The
		// result is -1 when the vector cannot grow, -2 for padding and -3 for the element.
		if (values[i] == NULL) {
			for (ilong j = count; j < i; j++) istring_list_value_free(values[j]);
			istring_list_sync(strings, count);
			return -2;
		}
	}
	IVALUE *element = istring_list_value_new();
	if (element == NULL) {
		for (ilong j = count; j < pos; j++) istring_list_value_free(values[j]);
		istring_list_sync(strings, count);
		return -3;
	}
	if (pos < count) {
		memmove(values + pos + 1, values + pos, (size_t)(count - pos) * sizeof(IVALUE *));
	}
	values[pos] = element;
	strings->count = newcount;
	*slot = element;
	return 0;
}

int istring_list_insert(ISTRINGLIST *strings, ilong pos, const IVALUE *value)
{
	IVALUE *element = NULL;
	int hr = istring_list_slot(strings, pos, &element);
	if (hr != 0) return hr;
	// Reached only on success; on failure the list is left as it was.
	it_cpy(element, value);
	return 0;
}

int istring_list_insertc(ISTRINGLIST *strings, ilong pos, const char *value, ilong size)
{
	IVALUE *element = NULL;
	int hr = istring_list_slot(strings, pos, &element);
	if (hr != 0) return hr;
	it_strcpyc(element, value, size);
	return 0;
}

int istring_list_push_back(ISTRINGLIST *strings, const IVALUE *value)
{
	return istring_list_insert(strings, -1, value);
}

int istring_list_push_backc(ISTRINGLIST *strings, const char *value, ilong size)
{
	return istring_list_insertc(strings, -1, value, size);
}

void istring_list_remove(ISTRINGLIST *strings, ilong pos)
{
	ilong count = strings->count;
	// Negative pos counts as in insert, so -1 names the slot after the last element and removes
	// nothing, while -2 removes the last one. Positions out of range are ignored.
	if (pos < 0) pos = count + 1 + pos;
	if (pos < 0 || pos >= count) return;
	IVALUE **values = strings->values;
	istring_list_value_free(values[pos]);
	memmove(values + pos, values + pos + 1, (size_t)(count - pos - 1) * sizeof(IVALUE *));
	istring_list_sync(strings, count - 1);
}

void istring_list_clear(ISTRINGLIST *strings)
{
	for (ilong i = 0; i < strings->count; i++) istring_list_value_free(strings->values[i]);
	istring_list_sync(strings, 0);
}

//---------------------------------------------------------------------
// CSV rows
//---------------------------------------------------------------------
const char *istrcsvtok(const char *text, ilong *next, ilong *size)
{
	// Scans one field from *next and returns its raw text, quotes included, with its length in
	// *size. *next moves past the comma, or becomes -1 once the row is used up.
	ilong start = *next;
	if (start < 0) {
		*size = 0;
		return NULL;
	}
	if (text[start] == 0) {
		*size = 0;
		*next = -1;
		// A row ending in a comma yields one more empty field, and an empty row yields none.
		// "a,,b" yields "a", "", "b".
		if (start > 0 && text[start - 1] == ',') return text + start;
		return NULL;
	}
	ilong i = start;
	int quoted = 0;
	for (; text[i] != 0; i++) {
		char c = text[i];
		if (quoted) {
			// Inside quotes a doubled quote stands for one quote and commas do not split.
			if (c == '"') {
				if (text[i + 1] == '"') i++;
				else quoted = 0;
			}
		} else if (c == '"') {
			quoted = 1;
		} else if (c == ',') {
			break;
		}
	}
	*size = i - start;
	*next = (text[i] == ',') ? i + 1 : i;
	return text + start;
}

int istring_list_csv_encode(const ISTRINGLIST *strings, IVALUE *csvrow)
{
	IASSERT(it_type(csvrow) == ITYPE_STR);
	// First pass sizes the row: each field's istrsave length plus 3 for two quotes and a comma,
	// plus 1.
	iulong total = 1;
	for (ilong i = 0; i < strings->count; i++) {
		const IVALUE *v = strings->values[i];
		const char *text = (v->type == ITYPE_STR) ? it_str(v) : "";
		ilong length = (v->type == ITYPE_STR) ? (ilong)v->size : 0;
		total += (iulong)istrsave(text, length, NULL) + 3;
	}
	it_sresize(csvrow, total);
	char *out = it_str(csvrow);
	ilong written = 0;
	for (ilong i = 0; i < strings->count; i++) {
		const IVALUE *v = strings->values[i];
		if (i > 0) out[written++] = ',';
		// Empty and non-string elements write nothing between their commas.
		if (v->type != ITYPE_STR || v->size == 0) continue;
		const char *text = it_str(v);
		size_t length = (size_t)v->size;
		// A field is quoted only when it holds a comma, a quote or a NUL byte.
		int quote = memchr(text, ',', length) || memchr(text, '"', length) ||
			memchr(text, 0, length);
		if (quote) out[written++] = '"';
		written += istrsave(text, (ilong)length, out + written);
		if (quote) out[written++] = '"';
	}
	// Cuts the row to what was written, since the first pass allowed quotes for every field.
	it_sresize(csvrow, (iulong)written);
	return 0;
}

ISTRINGLIST *istring_list_csv_decode(const char *csvrow, ilong size)
{
	// A negative size means the row is NUL-terminated. Trailing newlines are dropped before
	// parsing. Returns NULL on any allocation failure.
	if (size < 0) size = (ilong)strlen(csvrow);
	while (size > 0 && csvrow[size - 1] == '\n') size--;
	ISTRINGLIST *strings = istring_list_new();
	if (strings == NULL) return NULL;
	// a private NUL-terminated copy keeps the tokenizer inside the row
	char *row = (char *)ikmem_malloc((size_t)size * 2 + 2);
	if (row == NULL) {
		istring_list_delete(strings);
		return NULL;
	}
	char *field = row + size + 1;
	memcpy(row, csvrow, (size_t)size);
	row[size] = 0;
	ilong next = 0, length = 0;
	for (;;) {
		const char *text = istrcsvtok(row, &next, &length);
		if (text == NULL) break;
		// Outer quotes are stripped only when the field starts and ends with one and is at least
		// two bytes long.
		if (length > 1 && text[0] == '"' && text[length - 1] == '"') {
			text++;
			length -= 2;
		}
		ilong n = istrload(text, length, field);
		if (istring_list_push_backc(strings, field, n) != 0) {
			istring_list_delete(strings);
			strings = NULL;
			break;
		}
	}
	ikmem_free(row);
	return strings;
}

// Splits at any byte from seps and keeps empty pieces, so "a,,b" gives "a", "", "b". An empty text
// gives one empty piece. Returns NULL on allocation failure.
ISTRINGLIST *istring_list_split(const char *text, ilong len, const char *seps, ilong seplen)
{
	if (len < 0) len = (ilong)strlen(text);
	if (seplen < 0) seplen = (ilong)strlen(seps);
	ISTRINGLIST *strings = istring_list_new();
	if (strings == NULL) return NULL;
	IVALUE src, sep, piece;
	it_strref(&src, text, len);
	it_strref(&sep, seps, seplen);
	it_init(&piece, ITYPE_STR);
	ilong pos = 0;
	while (it_strsep(&src, &pos, &piece, &sep) == 0) {
		if (istring_list_push_back(strings, &piece) != 0) {
			istring_list_delete(strings);
			strings = NULL;
			break;
		}
	}
	it_destroy(&piece);
	return strings;
}

int istring_list_join(const ISTRINGLIST *strings, const char *str, ilong size, IVALUE *output)
{
	IASSERT(it_type(output) == ITYPE_STR);
	if (size < 0) size = (ilong)strlen(str);
	it_sresize(output, 0);
	// Non-string elements add nothing but still get their separators, so positions stay visible in
	// the output.
	for (ilong i = 0; i < strings->count; i++) {
		const IVALUE *v = strings->values[i];
		if (i > 0) it_strcatc(output, str, size);
		if (v->type == ITYPE_STR) it_strcat(output, v);
	}
	return 0;
}
